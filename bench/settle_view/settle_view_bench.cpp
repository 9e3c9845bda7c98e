// The settlement tools while a player places a building, once per frame on
// a level-7 world: the worst building ghost (a 4 by 12 cell range on steep
// ground, where the pointed cell and all 28 nearby cells are refused) and
// the dock snap at reach 3 where nothing fits (194 tries), each with the
// view built from a decoded state of 1591 tiles, 60 settlements and 400
// buildings, as the engine side runs them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "netclient/settle/state.hpp"
#include "sim/map/hex.hpp"
#include "sim/settle_view/settle.hpp"
#include "sim/settlement/world_ground.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/netclient/wire_builder.hpp"

namespace {

using schema::ChildKind;
using schema::FieldKind;
using settlement::BuildingType;
using wire::Prim;

const std::shared_ptr<const world::WorldGen>& world7() {
  static const std::shared_ptr<const world::WorldGen> w = world::WorldGen::create(0x80012345u, 7);
  return w;
}

std::string hex_at(double x, double z) {
  const auto h = map::hex::world_to_hex(x, z);
  return map::hex::hex_key(h.q, h.r);
}

// Counts the terrain and flow queries that reach the world.
class CountingGround final : public settlement::placement::Ground {
 public:
  explicit CountingGround(std::shared_ptr<const world::WorldGen> w) : inner_(std::move(w)) {}
  double height(double x, double z) const override { return ++queries, inner_.height(x, z); }
  Surface surface(double x, double z) const override { return ++queries, inner_.surface(x, z); }
  double flow(double x, double z) const override { return ++queries, inner_.flow(x, z); }
  mutable long queries = 0;

 private:
  settlement::placement::WorldGround inner_;
};

// A view over plain records where the player "r0" holds the hex under (x, z).
settle::View plain_view(double x, double z, std::shared_ptr<CountingGround>* counter = nullptr) {
  settle::Snapshot snap;
  snap.own = {"r0", "r0", ""};
  snap.tiles = {{hex_at(x, z), "r0", ""}};
  settle::Env env = settle::world_env(world7(), {});
  if (counter != nullptr) {
    *counter = std::make_shared<CountingGround>(world7());
    env.ground = *counter;
  }
  return settle::View(std::move(snap), std::move(env));
}

// A point where a range is refused as too steep with no good cell nearby.
struct Spot {
  double x = 0, z = 0;
};

const Spot& steep_spot() {
  static const Spot s = [] {
    for (double z = 3000; z < 5200; z += 37)
      for (double x = 3000; x < 5200; x += 41) {
        const settle::Ghost g = settle::ghost_in(plain_view(x, z), BuildingType::kRange, 0, x, z, 0);
        if (g.problem.rfind("Too steep", 0) == 0 && !g.snapped) return Spot{x, z};
      }
    std::fprintf(stderr, "no steep spot found\n");
    return Spot{4096, 4096};
  }();
  return s;
}

// A point near water where no dock fits within reach 3, the one of a few
// candidates that asks the world most.
const Spot& dock_spot() {
  static const Spot s = [] {
    Spot best;
    long most = -1;
    int found = 0;
    for (double z = 1000; z < 7200 && found < 40; z += 53)
      for (double x = 1000; x < 7200 && found < 40; x += 59) {
        const auto w = world7()->surface_at(x, z);
        if (!(w.water > w.height - 0.5 && w.water < w.height + 0.5)) continue;  // near the water's edge
        std::shared_ptr<CountingGround> counter;
        if (settle::dock_snap(plain_view(x, z, &counter), x, z, 0, 0, 3)) continue;
        ++found;
        if (counter->queries > most) {
          most = counter->queries;
          best = {x, z};
        }
      }
    if (most < 0) std::fprintf(stderr, "no shore found\n");
    return best;
  }();
  return s;
}

// The root maps and their record types.
schema::Types types() {
  const auto num = FieldKind::primitive(Prim::Number);
  const auto text = FieldKind::primitive(Prim::String);
  schema::Types t;
  t[0].fields = {{"players", FieldKind::map(ChildKind::reference(1))},
                 {"settlements", FieldKind::map(ChildKind::reference(2))},
                 {"buildings", FieldKind::map(ChildKind::reference(3))},
                 {"tiles", FieldKind::map(ChildKind::reference(4))},
                 {"growth", num}};
  t[1].fields = {{"userId", text}, {"realm", text}, {"settlement", text}, {"x", num}, {"z", num}};
  t[2].fields = {{"owner", text}, {"x", num}, {"z", num}, {"level", num}};
  t[3].fields = {{"type", text}, {"settlement", text}, {"gx", num},  {"gz", num},
                 {"rot", num},   {"angle", num},       {"len", num}, {"y", num}};
  t[4].fields = {{"owner", text}, {"settlement", text}};
  return t;
}

// Every hex held by one of 12 realms, the player's realm "r0" holding the
// hex under `own`; 60 settlements away from it with 400 buildings (every
// fourth a 16 m wall run).
schema::Decoder state(const Spot& own) {
  schema::Decoder d = std::move(*schema::Decoder::with_types(types(), 0));
  testwire::Stream s;
  for (uint8_t m = 0; m < 4; ++m) s.to(0).field(128, m).num(m + 1);
  s.to(0).field(0, 4).num(2);
  uint32_t next = 10;
  const uint32_t me = next++;
  s.to(1).byte(128).num(0).str("me").num(me);
  s.to(me).field(128, 0).str("r0").field(128, 1).str("r0");
  const std::string own_key = hex_at(own.x, own.z);
  int i = 0;
  for (const auto& h : map::hex::all_hexes()) {
    const std::string key = map::hex::hex_key(h.q, h.r);
    const uint32_t ref = next++;
    s.to(4).byte(128).num(i).str(key).num(ref);
    s.to(ref).field(128, 0).str(key == own_key ? "r0" : "r" + std::to_string(1 + i % 11));
    s.to(ref).field(128, 1).str("s" + std::to_string(i % 60));
    ++i;
  }
  for (int k = 0; k < 60; ++k) {
    const uint32_t ref = next++;
    s.to(2).byte(128).num(k).str("s" + std::to_string(k)).num(ref);
    s.to(ref).field(128, 0).str("r" + std::to_string(1 + k % 11)).field(128, 1).num(200 + k * 120.0);
    s.to(ref).field(128, 2).num(7000 - k * 90.0).field(128, 3).num(k % 4);
  }
  for (int k = 0; k < 400; ++k) {
    const uint32_t ref = next++;
    const int home = k % 60;
    const double gx = (200 + home * 120.0) / 2 + (k % 7) * 4, gz = (7000 - home * 90.0) / 2 + (k % 5) * 4;
    s.to(3).byte(128).num(k).str("b" + std::to_string(k)).num(ref);
    const bool wall = k % 4 == 3;
    s.to(ref).field(128, 0).str(k % 60 == k ? "campfire" : (wall ? "wall" : "hut"));
    s.to(ref).field(128, 1).str("s" + std::to_string(home)).field(128, 2).num(gx).field(128, 3).num(gz);
    if (wall) s.to(ref).field(128, 5).num(0.3).field(128, 6).num(16);
  }
  d.decode(s.b);
  if (d.failures != 0) std::fprintf(stderr, "state: %s\n", d.last_error.value_or("").c_str());
  return d;
}

// The view as the engine side builds it for one call.
settle::View view_of(const schema::Decoder& d) {
  return settle::View(*settle::net::read_snapshot(d, "me"), settle::world_env(world7(), {}));
}

void BM_View(benchmark::State& st) {
  const schema::Decoder d = state(steep_spot());
  for (auto _ : st) benchmark::DoNotOptimize(view_of(d));
}
BENCHMARK(BM_View)->Unit(benchmark::kMicrosecond);

void ghost_bench(benchmark::State& st, BuildingType kind) {
  const Spot& p = steep_spot();
  const schema::Decoder d = state(p);
  std::shared_ptr<CountingGround> counter;
  const settle::Ghost first = settle::ghost_in(plain_view(p.x, p.z, &counter), kind, 0, p.x, p.z, 0);
  st.counters["queries"] = static_cast<double>(counter->queries);
  st.SetLabel(first.problem.substr(0, 40));
  for (auto _ : st) {
    const settle::View v = view_of(d);
    benchmark::DoNotOptimize(settle::ghost_in(v, kind, 0, p.x, p.z, 0));
  }
}
void BM_GhostRange(benchmark::State& st) { ghost_bench(st, BuildingType::kRange); }
void BM_GhostHut(benchmark::State& st) { ghost_bench(st, BuildingType::kHut); }
BENCHMARK(BM_GhostRange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GhostHut)->Unit(benchmark::kMicrosecond);

void BM_DockSnapReach3(benchmark::State& st) {
  const Spot& p = dock_spot();
  const schema::Decoder d = state(p);
  std::shared_ptr<CountingGround> counter;
  const bool fits = settle::dock_snap(plain_view(p.x, p.z, &counter), p.x, p.z, 0, 0, 3).has_value();
  st.counters["queries"] = static_cast<double>(counter->queries);
  st.SetLabel(fits ? "fits" : "nothing fits");
  for (auto _ : st) {
    const settle::View v = view_of(d);
    benchmark::DoNotOptimize(settle::dock_snap(v, p.x, p.z, 0, 0, 3));
  }
}
BENCHMARK(BM_DockSnapReach3)->Unit(benchmark::kMicrosecond);

}  // namespace
