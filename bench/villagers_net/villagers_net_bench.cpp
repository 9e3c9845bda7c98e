// What the villagers cost on the engine's main thread per frame as the
// engine class drives them: ten settlements of ten villagers, all within
// sight, read from a decoded state with 500 buildings (the glue read four
// times a second, wall runs and building rectangles indexed), the session's
// collision world built from the same state, a body list of 200 bodies, and
// the snapshot arrays packed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "netclient/views/records.hpp"
#include "netclient/villagers/villagers_net.hpp"
#include "sim/walker/rocks.hpp"
#include "sim/walker/solids.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/netclient/wire_builder.hpp"

namespace {

using schema::ChildKind;
using schema::FieldKind;
using wire::Prim;

constexpr double kDt = 1.0 / 60.0;
constexpr double kTurn = 0.6283185307179586;  // a tenth of a circle

enum Root : uint8_t { kSettlements, kBuildings, kBattles, kTimeOfDay };
enum Settle : uint8_t { kX, kZ, kCitizens };
enum Build : uint8_t { kType, kSettlement, kGx, kGz, kRot, kAngle, kLen, kY };

schema::Types types() {
  const auto num = FieldKind::primitive(Prim::Number);
  const auto text = FieldKind::primitive(Prim::String);
  schema::Types t;
  t[0].fields = {{"settlements", FieldKind::map(ChildKind::reference(1))},
                 {"buildings", FieldKind::map(ChildKind::reference(2))},
                 {"battles", FieldKind::map(ChildKind::reference(3))},
                 {"timeOfDay", num}};
  t[1].fields = {{"x", num}, {"z", num}, {"citizens", num}};
  t[2].fields = {{"type", text}, {"settlement", text}, {"gx", num}, {"gz", num},
                 {"rot", num},   {"angle", num},       {"len", num}, {"y", num}};
  t[3].fields = {{"phase", text}, {"x", num}, {"z", num}};
  return t;
}

struct Setup {
  std::shared_ptr<world::WorldGen> gen = world::WorldGen::create(12345, 0);
  schema::Decoder state = std::move(*schema::Decoder::with_types(types(), 0));
  walker::Solids solids;
  walker::Rocks rocks;
  std::vector<zelk::Body> bodies;
  villagers::Vec3 camera;

  explicit Setup(double time_of_day) {
    // A spot with dry land under all ten home points on a 150 m ring.
    villagers::XZ centre{4096, 4096};
    for (double z = 1000; z < 7000; z += 250) {
      bool ok = false;
      for (double x = 1000; x < 7000 && !ok; x += 250) {
        ok = gen->height_at(x, z) > 3;
        for (int k = 0; k < 10 && ok; ++k)
          ok = gen->height_at(x + 150 * std::cos(kTurn * k), z + 150 * std::sin(kTurn * k)) > 3;
        if (ok) centre = {x, z};
      }
      if (ok) break;
    }
    camera = {centre.x, gen->height_at(centre.x, centre.z) + 20, centre.z};

    testwire::Stream s;
    uint32_t next = 4;
    s.field(128, kSettlements).num(1).field(128, kBuildings).num(2).field(128, kBattles).num(3);
    s.field(128, kTimeOfDay).num(time_of_day);
    uint32_t building = 0;
    for (int k = 0; k < 10; ++k) {
      const std::string id = std::to_string(100 + k);
      const double hx = centre.x + 150 * std::cos(kTurn * k), hz = centre.z + 150 * std::sin(kTurn * k);
      const uint32_t ref = next++;
      s.to(1).byte(128).num(k).str(id).num(ref);
      s.to(ref).field(128, kX).num(hx).field(128, kZ).num(hz).field(128, kCitizens).num(10);
      // 50 buildings: a campfire, 4 farms, 4 wall runs, huts and longhouses
      // on a grid south of the home point.
      const double gx0 = std::floor(hx / 2) - 22, gz0 = std::floor(hz / 2) - 24;
      for (int b = 0; b < 50; ++b) {
        const char* type = b == 0 ? "campfire" : b < 5 ? "farm" : b < 9 ? "wall" : b % 3 ? "hut" : "longhouse";
        const double gx = gx0 + (b % 10) * 5, gz = gz0 + (b / 10) * 5;
        const uint32_t bref = next++;
        s.to(2).byte(128).num(building).str("b" + std::to_string(building)).num(bref);
        ++building;
        s.to(bref).field(128, kType).str(type).field(128, kSettlement).str(id);
        s.field(128, kGx).num(gx).field(128, kGz).num(gz).field(128, kRot).num(0);
        s.field(128, kY).num(gen->height_at(gx * 2, gz * 2));
        if (b >= 5 && b < 9) s.field(128, kAngle).num(0.3 * b).field(128, kLen).num(8);
      }
    }
    state.decode(s.b);

    // The session's collision world over the same buildings.
    const auto ground = [this](double x, double z) { return gen->height_at(x, z); };
    std::vector<std::pair<walker::Building, double>> pairs;
    for (const walker::Building& b : zelk::buildings(state)) pairs.emplace_back(b, walker::Solids::base_of(b, ground));
    solids = walker::Solids::with_bases(std::move(pairs), ground);

    // Players and animals elsewhere: no twins among them.
    for (int i = 0; i < 200; ++i) {
      zelk::Body b;
      b.key = (i % 2 ? "a" : "p") + std::to_string(i);
      b.x = static_cast<float>(centre.x + i);
      b.z = static_cast<float>(centre.z - i);
      bodies.push_back(std::move(b));
    }
  }

  villagers_net::Sources sources() const { return {&state, gen.get(), &solids, &rocks, bodies}; }
};

// Packs the snapshot arrays as put_villagers hands them to the engine class.
struct Sink {
  size_t n = 0;
  template <class T>
  void operator()(std::string_view, std::span<const T> list) {
    n += list.size();
  }
};

void run(benchmark::State& st, double time_of_day, int warmup) {
  Setup s(time_of_day);
  villagers_net::VillagersNet v;
  for (int i = 0; i < warmup; ++i) v.step(s.sources(), kDt, s.camera);
  size_t shown = 0;
  for (auto _ : st) {
    shown = v.step(s.sources(), kDt, s.camera);
    Sink sink;
    v.put_villagers(sink);
    benchmark::DoNotOptimize(sink.n);
  }
  st.counters["shown"] = static_cast<double>(shown);
  st.counters["rects"] = static_cast<double>(v.glue.blocked.rects().size());
  st.counters["walls"] = static_cast<double>(v.glue.blocked.walls().size());
}

// A day frame after ten minutes of frames, so that the villagers are spread
// over their errands and the scatter chunks are cached.
void villagers_step(benchmark::State& st) { run(st, 0.5, 36000); }
BENCHMARK(villagers_step)->Unit(benchmark::kMicrosecond);

// A night frame with everybody at the campfire (the seat search tests the
// blocked ground up to twelve times a villager).
void villagers_step_night(benchmark::State& st) { run(st, 0.9, 3600); }
BENCHMARK(villagers_step_night)->Unit(benchmark::kMicrosecond);

// One read of the state alone: 10 settlements and 500 buildings into homes,
// rectangles, wall runs and their index (four times a second).
void glue_read(benchmark::State& st) {
  Setup s(0.5);
  villagers_net::Glue g;
  for (auto _ : st) {
    g.read(s.state);
    benchmark::DoNotOptimize(g.homes.data());
  }
}
BENCHMARK(glue_read)->Unit(benchmark::kMicrosecond);

// The blocked-ground test, indexed against the plain scan of every
// rectangle and wall run, at points around the settlements.
void blocked_at(benchmark::State& st, bool indexed) {
  Setup s(0.5);
  villagers_net::Glue g;
  g.read(s.state);
  const auto& rects = g.blocked.rects();
  const auto& walls = g.blocked.walls();
  std::vector<villagers::XZ> points;
  for (const auto& h : g.homes)
    for (int i = 0; i < 100; ++i) points.push_back({h.x - 50 + (i % 10) * 10.3, h.z - 60 + (i / 10) * 9.7});
  const auto scan = [&](double x, double z) {
    for (const auto& r : rects)
      if (r.x0 <= x && x <= r.x1 && r.z0 <= z && z <= r.z1) return true;
    for (const auto& w : walls)
      if (settlement::wall_distance(x, z, w.gx, w.gz, w.angle, w.len) < 0.8) return true;
    return false;
  };
  size_t hits = 0;
  for (auto _ : st) {
    for (const auto& p : points) hits += indexed ? g.blocked.at(p.x, p.z) : scan(p.x, p.z);
    benchmark::DoNotOptimize(hits);
  }
  st.counters["points"] = static_cast<double>(points.size());
}
BENCHMARK_CAPTURE(blocked_at, indexed, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(blocked_at, scan, false)->Unit(benchmark::kMicrosecond);

}  // namespace
