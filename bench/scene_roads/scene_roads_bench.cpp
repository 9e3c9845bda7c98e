// The road worker over a synthetic state of 40 settlements (10 owners of 4),
// 400 buildings, 30 country roads and 5,000 territory tiles on a generated
// world: a cold build (empty plan and road caches), a warm build with
// nothing changed (caches full, every item known), a warm build that makes
// every mesh again (caches full, nothing known, as after `setup`); and the
// once-a-second read of the snapshot from the decoded state with its hash,
// and the conversion of a delivered build into engine values, both of which
// run on the engine's main thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/thread.hpp"
#include "extension/roads.hpp"
#include "netclient/schema.hpp"
#include "scene/roads/build.hpp"
#include "scene/roads/state.hpp"
#include "sim/map/hex.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/harness/harness.hpp"
#include "tests/netclient/wire_builder.hpp"

namespace {

constexpr int kOwners = 10;
constexpr int kPerOwner = 4;  // a home and three roads each: 30 roads
constexpr int kBuildingsPer = 10;
constexpr std::size_t kTiles = 5000;

// Level 4 (water terraces, no drainage model: quick to build).
const std::shared_ptr<const world::WorldGen>& world4() {
  static const std::shared_ptr<const world::WorldGen> gen = world::WorldGen::create(0x80003039u, 4);
  return gen;
}

// Land points for the settlements: each owner's four within 400 m of each
// other, owners 1200 m apart, on ground at least 2 above the sea.
std::vector<roads::Settle> place_settlements() {
  const auto& w = *world4();
  std::vector<roads::Settle> out;
  int owner = 0;
  for (double cz = 600; cz < 7600 && owner < kOwners; cz += 1200) {
    for (double cx = 600; cx < 7600 && owner < kOwners; cx += 1200) {
      std::vector<roads::Settle> group;
      const double offsets[kPerOwner][2] = {{0, 0}, {260, 0}, {0, 260}, {260, 260}};
      for (const auto& o : offsets) {
        const double x = cx + o[0], z = cz + o[1];
        if (w.height_at(x, z) < 2 || w.water_at(x, z) > 0) break;
        group.push_back({std::to_string(owner * 10 + static_cast<int>(group.size()) + 1), "realm" + std::to_string(owner),
                         x, z, 2, false, false});
      }
      if (group.size() != kPerOwner) continue;
      out.insert(out.end(), group.begin(), group.end());
      ++owner;
    }
  }
  return out;
}

roads::Snap synthetic() {
  roads::Snap snap;
  snap.settles = place_settlements();
  for (const roads::Settle& s : snap.settles) {
    // A campfire and nine huts in a ring round the centre.
    for (int i = 0; i < kBuildingsPer; ++i) {
      roads::Bld b;
      b.kind = i == 0 ? 5 : 0;
      b.settlement = s.id;
      b.gx = std::floor(s.x / 2) + (i == 0 ? 0 : 8 * ((i % 3) - 1));
      b.gz = std::floor(s.z / 2) + (i == 0 ? 0 : 8 * ((i / 3) - 1) + 4);
      b.rot = i % 4;
      snap.blds.push_back(b);
    }
  }
  // Each settlement's owner holds the hexes round it; the rest of the 5,000
  // tiles belong to realms far away.
  std::vector<std::string> seen;
  for (const roads::Settle& s : snap.settles) {
    const auto c = map::hex::world_to_hex(s.x, s.z);
    for (int dq = -2; dq <= 2 && snap.tiles.size() < kTiles; ++dq) {
      for (int dr = -2; dr <= 2 && snap.tiles.size() < kTiles; ++dr) {
        if (std::abs(dq + dr) > 2) continue;
        std::string key = map::hex::hex_key(c.q + dq, c.r + dr);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        snap.tiles.emplace_back(std::move(key), s.owner);
      }
    }
  }
  for (int i = 0; snap.tiles.size() < kTiles; ++i) {
    snap.tiles.emplace_back(map::hex::hex_key(200 + i % 100, 200 + i / 100), "far" + std::to_string(i % 7));
  }
  for (int a = 0; a < kOwners; ++a) {
    snap.relations.emplace_back("realm" + std::to_string(a) + ":far" + std::to_string(a % 7), "war");
  }
  return snap;
}

const roads::Snap& snapshot() {
  static const roads::Snap snap = synthetic();
  return snap;
}

void counters(benchmark::State& st, const roads::Built& b) {
  st.counters["settlements"] = static_cast<double>(b.villages);
  st.counters["roads"] = static_cast<double>(b.roads);
  st.counters["items"] = static_cast<double>(b.items.size());
}

void BM_BuildCold(benchmark::State& st) {
  const roads::Snap& snap = snapshot();
  roads::Built last;
  for (auto _ : st) {
    auto shared = roads::Shared::over(world4());
    auto built = roads::rebuild(*shared, snap, {});
    last = std::move(*built);
  }
  counters(st, last);
}

void BM_BuildWarm(benchmark::State& st) {
  const roads::Snap& snap = snapshot();
  auto shared = roads::Shared::over(world4());
  const auto first = roads::rebuild(*shared, snap, {});
  roads::Signatures known;
  for (const auto& [id, sig] : first->live) known[id] = sig;
  roads::Built last;
  for (auto _ : st) last = std::move(*roads::rebuild(*shared, snap, known));
  counters(st, last);
}

void BM_BuildWarmAllMeshes(benchmark::State& st) {
  const roads::Snap& snap = snapshot();
  auto shared = roads::Shared::over(world4());
  roads::rebuild(*shared, snap, {});
  roads::Built last;
  std::size_t vertices = 0;
  for (auto _ : st) last = std::move(*roads::rebuild(*shared, snap, {}));
  for (const auto& item : last.items) vertices += item.ground.vertices.size() + item.bridge.vertices.size();
  counters(st, last);
  st.counters["vertices"] = static_cast<double>(vertices);
}

// The decoded state holding the synthetic snapshot.
schema::Decoder decoded() {
  using schema::ChildKind;
  using schema::FieldKind;
  const auto num = FieldKind::primitive(wire::Prim::Number);
  const auto text = FieldKind::primitive(wire::Prim::String);
  const auto flag = FieldKind::primitive(wire::Prim::Boolean);
  schema::Types t;
  t[0].fields = {{"settlements", FieldKind::map(ChildKind::reference(1))},
                 {"buildings", FieldKind::map(ChildKind::reference(2))},
                 {"tiles", FieldKind::map(ChildKind::reference(3))},
                 {"relations", FieldKind::map(ChildKind::reference(4))}};
  t[1].fields = {{"name", text}, {"owner", text}, {"x", num}, {"z", num}, {"level", num}, {"colony", flag},
                 {"campsite", flag}};
  t[2].fields = {{"type", text}, {"settlement", text}, {"gx", num}, {"gz", num}, {"rot", num},
                 {"angle", num}, {"len", num},       {"form", num}, {"hp", num}, {"y", num}};
  t[3].fields = {{"owner", text}, {"level", num}, {"food", num}};
  t[4].fields = {{"status", text}, {"since", num}};
  schema::Decoder d = std::move(*schema::Decoder::with_types(t, 0));
  const roads::Snap& snap = snapshot();
  testwire::Stream s;
  for (uint8_t m = 0; m < 4; ++m) s.to(0).field(128, m).num(m + 1);
  uint32_t next = 10;
  for (std::size_t i = 0; i < snap.settles.size(); ++i) {
    const roads::Settle& v = snap.settles[i];
    const uint32_t ref = next++;
    s.to(1).byte(128).num(static_cast<double>(i)).str(v.id).num(ref);
    s.to(ref).field(128, 0).str("Town " + v.id).field(128, 1).str(v.owner).field(128, 2).num(v.x);
    s.field(128, 3).num(v.z).field(128, 4).num(v.level);
  }
  for (std::size_t i = 0; i < snap.blds.size(); ++i) {
    const roads::Bld& b = snap.blds[i];
    const uint32_t ref = next++;
    s.to(2).byte(128).num(static_cast<double>(i)).str("b" + std::to_string(i)).num(ref);
    s.to(ref).field(128, 0).str(b.kind == 5 ? "campfire" : "hut").field(128, 1).str(b.settlement);
    s.field(128, 2).num(b.gx).field(128, 3).num(b.gz).field(128, 4).num(b.rot).field(128, 8).num(1);
  }
  for (std::size_t i = 0; i < snap.tiles.size(); ++i) {
    const uint32_t ref = next++;
    s.to(3).byte(128).num(static_cast<double>(i)).str(snap.tiles[i].first).num(ref);
    s.to(ref).field(128, 0).str(snap.tiles[i].second).field(128, 1).num(2).field(128, 2).num(0.5);
  }
  for (std::size_t i = 0; i < snap.relations.size(); ++i) {
    const uint32_t ref = next++;
    s.to(4).byte(128).num(static_cast<double>(i)).str(snap.relations[i].first).num(ref);
    s.to(ref).field(128, 0).str(snap.relations[i].second);
  }
  d.decode(s.b);
  return d;
}

void BM_ReadAndHash(benchmark::State& st) {
  const schema::Decoder d = decoded();
  std::size_t tiles = 0;
  for (auto _ : st) {
    const roads::Snap snap = roads::read_snap(d);
    benchmark::DoNotOptimize(roads::snap_hash(snap));
    tiles = snap.tiles.size();
  }
  st.counters["tiles"] = static_cast<double>(tiles);
}

// What `take` does on the main thread with a build that made every item:
// the items turned into engine Dictionaries of packed arrays.
void BM_TakeConvert(benchmark::State& st) {
  harness::use_host();  // engine values come from the test host
  const roads::Snap& snap = snapshot();
  auto shared = roads::Shared::over(world4());
  const auto built = roads::rebuild(*shared, snap, {});
  for (auto _ : st) {
    engine::Array items;
    for (const roads::Item& item : built->items) items.push_back(engine::Variant(extension::ZelkRoads::item_dict(item)));
    benchmark::DoNotOptimize(items.size());
  }
  st.counters["items"] = static_cast<double>(built->items.size());
}

BENCHMARK(BM_BuildCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildWarmAllMeshes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeConvert)->Unit(benchmark::kMillisecond);

}  // namespace
