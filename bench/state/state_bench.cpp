// The scripts' reads of the replicated state over a state of 5,000 objects
// (1,000 players, 1,900 animals, 2,000 buildings, 100 settlements): the
// whole state as engine values, its signature, and the building export.
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "bench/netclient/busy_world.hpp"
#include "extension/state_values.hpp"
#include "netclient/schema.hpp"
#include "netclient/state/buildings.hpp"
#include "netclient/state/signature.hpp"
#include "netclient/views/rulers.hpp"
#include "tests/harness/harness.hpp"

namespace {

using busy_world::entries;
using busy_world::kAdd;
using busy_world::Out;
using schema::ChildKind;
using schema::FieldKind;
using wire::Prim;

// make_state() writes this many entries into each map. BM_SettlementScanBaseline also takes
// kBuildings as its number of settlements, so raising it makes that scan grow with its square.
constexpr int kPlayers = 1000, kAnimals = 1900, kBuildings = 2000, kSettlements = 100;

// Positions matter here. The index in t is the type id that ChildKind::reference() names, and a
// field's place in its list is the number make_state() combines with kAdd. Inserting or moving a
// field therefore means renumbering the writes there, and changing a field's kind means changing
// how its value is written.
schema::Types types() {
  schema::Types t;
  const auto num = FieldKind::primitive(Prim::Number), str = FieldKind::primitive(Prim::String);
  const auto u8 = FieldKind::primitive(Prim::Uint8), flag = FieldKind::primitive(Prim::Boolean);
  t[0].fields = {{"seed", num},
                 {"timeOfDay", num},
                 {"players", FieldKind::map(ChildKind::reference(1))},
                 {"animals", FieldKind::map(ChildKind::reference(2))},
                 {"buildings", FieldKind::map(ChildKind::reference(3))},
                 {"settlements", FieldKind::map(ChildKind::reference(4))},
                 {"rules", str}};
  t[1].fields = {{"x", num},    {"y", num},     {"z", num},   {"yaw", num},    {"name", str},
                 {"hp", u8},    {"cls", str},   {"dead", flag}, {"userId", str}, {"level", u8},
                 {"gold", FieldKind::primitive(Prim::Uint32)}};
  t[2].fields = {{"x", num}, {"y", num}, {"z", num}, {"yaw", num}, {"kind", str}, {"hp", u8}, {"state", str}};
  t[3].fields = {{"type", str}, {"settlement", str}, {"gx", FieldKind::primitive(Prim::Int16)},
                 {"gz", FieldKind::primitive(Prim::Int16)}, {"rot", u8}, {"angle", num}, {"len", num},
                 {"y", num}, {"form", u8}, {"hp", num}};
  t[4].fields = {{"name", str}, {"owner", str}, {"x", num},      {"z", num},
                 {"level", num}, {"campsite", flag}, {"barred", flag}};
  return t;
}

// Encodes the room as one byte stream and decodes it in a single call, so the benchmarks read a
// state that came through the decoder. The root's fields come first, before any o.to(), and name
// the four maps by reference number. Each map's entries are then created together, and o.to()
// selects one record at a time to fill its fields.
schema::Decoder make_state() {
  Out o;
  uint32_t next = 1;
  // The maps take references 1 to 4, as 0 is the root. The records are numbered from the same
  // counter, so no two objects share a reference.
  const uint32_t players = next++, animals = next++, buildings = next++, settlements = next++;
  o.u8(kAdd | 0); o.num(123456789);
  o.u8(kAdd | 1); o.num(0.375);
  o.u8(kAdd | 2); o.num(players);
  o.u8(kAdd | 3); o.num(animals);
  o.u8(kAdd | 4); o.num(buildings);
  o.u8(kAdd | 5); o.num(settlements);
  o.u8(kAdd | 6); o.str("open");
  const auto p = entries(o, next, players, kPlayers, "sess");
  for (int i = 0; i < kPlayers; ++i) {
    o.to(p[i]);
    o.u8(kAdd | 0); o.num(1000.5 + i);
    o.u8(kAdd | 1); o.num(12.25);
    o.u8(kAdd | 2); o.num(2000.75 - i);
    o.u8(kAdd | 3); o.num(0.5 * i);
    o.u8(kAdd | 4); o.str(fmt::format("player{}", i));
    o.u8(kAdd | 5); o.u8(100);
    o.u8(kAdd | 6); o.str("scout");
    o.u8(kAdd | 7); o.u8(0);
    o.u8(kAdd | 8); o.str(fmt::format("user-{:08}", i));
    o.u8(kAdd | 9); o.u8(7);
    // The field is a Uint32, so the value goes out as four bytes; the largest, 999 * 1000 =
    // 999000, fits easily.
    o.u8(kAdd | 10); o.le(static_cast<uint64_t>(i) * 1000, 4);
  }
  const auto a = entries(o, next, animals, kAnimals, "a");
  for (int i = 0; i < kAnimals; ++i) {
    o.to(a[i]);
    o.u8(kAdd | 0); o.num(3000.5 + i);
    o.u8(kAdd | 1); o.num(4.5);
    o.u8(kAdd | 2); o.num(1500.25 + i);
    o.u8(kAdd | 3); o.num(1.25);
    o.u8(kAdd | 4); o.str(i % 3 ? "deer" : "wolf");
    o.u8(kAdd | 5); o.u8(50);
    o.u8(kAdd | 6); o.str("graze");
  }
  const char* kinds[] = {"hut", "longhouse", "wall", "campfire", "range", "farm", "storage", "dock"};
  const auto b = entries(o, next, buildings, kBuildings, "b");
  for (int i = 0; i < kBuildings; ++i) {
    o.to(b[i]);
    o.u8(kAdd | 0); o.str(kinds[i % 8]);
    // 37 shares no factor with 100, so the buildings spread evenly, 20 to a settlement, and
    // neighbours in the map have different homes: building 3 gives 111 % 100, which is "s11".
    o.u8(kAdd | 1); o.str(fmt::format("s{}", (i * 37) % kSettlements));
    // Buildings fill rows of 300 cells, so no two share a cell and both coordinates stay well
    // inside Int16: building 1999 lands at gx 199, gz 6.
    o.u8(kAdd | 2); o.le(static_cast<uint16_t>(i % 300), 2);
    o.u8(kAdd | 3); o.le(static_cast<uint16_t>(i / 300), 2);
    o.u8(kAdd | 4); o.u8(static_cast<uint8_t>(i % 4));
    o.u8(kAdd | 5); o.num(0.25);
    o.u8(kAdd | 6); o.num(4);
    o.u8(kAdd | 7); o.num(10.5);
    o.u8(kAdd | 8); o.u8(static_cast<uint8_t>(i % 3));
    o.u8(kAdd | 9); o.num(i % 10 ? 1 : 0.5);
  }
  const auto s = entries(o, next, settlements, kSettlements, "s");
  for (int i = 0; i < kSettlements; ++i) {
    o.to(s[i]);
    o.u8(kAdd | 0); o.str(fmt::format("Town {}", i));
    o.u8(kAdd | 1); o.str(fmt::format("{}", i % 17));
    o.u8(kAdd | 2); o.num(100.5 * i);
    o.u8(kAdd | 3); o.num(50.25 * i);
    o.u8(kAdd | 4); o.num(i % 5);
    o.u8(kAdd | 5); o.u8(i % 7 == 0);
    o.u8(kAdd | 6); o.u8(i % 11 == 0);
  }
  auto d = schema::Decoder::with_types(types(), 0);
  d->decode(o.b);
  // *d is not a plain local variable, so without std::move the return would not move the decoder
  // out.
  return std::move(*d);
}

// Built on the first call and then shared by the benchmarks as const. Each one fetches it before
// its loop, so the encoding and decoding are never timed.
const schema::Decoder& shared_state() {
  static const schema::Decoder d = make_state();
  return d;
}

void BM_StateWholeRoot(benchmark::State& state) {
  harness::use_host();  // engine values come from the test host
  const auto& d = shared_state();
  for (auto _ : state) {
    // The value is destroyed at the end of each pass, so the time covers freeing the tree as well
    // as building it.
    engine::Variant v = extension::state_value(&d, "", "");
    benchmark::DoNotOptimize(v);
  }
  state.counters["objects"] = static_cast<double>(d.refs.size());
}
BENCHMARK(BM_StateWholeRoot)->Unit(benchmark::kMillisecond);

// Walks from reference 0, the root, into json values instead of engine values, so it needs no test
// host.
void BM_JsonViewOfRoot(benchmark::State& state) {
  const auto& d = shared_state();
  for (auto _ : state) {
    json::Value v = d.to_json(0);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_JsonViewOfRoot)->Unit(benchmark::kMillisecond);

void BM_SignatureOfRoot(benchmark::State& state) {
  const auto& d = shared_state();
  for (auto _ : state) benchmark::DoNotOptimize(state::signature(&d, "", ""));
  state.counters["objects"] = static_cast<double>(d.refs.size());
}
BENCHMARK(BM_SignatureOfRoot)->Unit(benchmark::kMicrosecond);

// Reads as one player from the middle of the map; the session id uses the "sess" prefix that
// make_state() passes for the player entries. With no unit set, the time is reported in
// nanoseconds.
void BM_SignatureOfOnePlayer(benchmark::State& state) {
  const auto& d = shared_state();
  for (auto _ : state) benchmark::DoNotOptimize(state::signature(&d, "sess500", "players/@me"));
}
BENCHMARK(BM_SignatureOfOnePlayer);

void BM_BuildingExport(benchmark::State& state) {
  const auto& d = shared_state();
  zelk::Rulers rulers;
  // The rulers are brought up to date once, before the loop, so the timing holds the export alone.
  rulers.update(d);
  for (auto _ : state) {
    auto b = state::export_buildings(d, rulers);
    benchmark::DoNotOptimize(b);
  }
  // This extra export runs after the loop, so it adds nothing to the measured time.
  state.counters["buildings"] = static_cast<double>(state::export_buildings(d, rulers)->count());
}
BENCHMARK(BM_BuildingExport)->Unit(benchmark::kMicrosecond);

// Takes the same state and rulers as BM_BuildingExport but ends in an engine dictionary, which is
// why the host is set up first.
void BM_BuildingsDictionary(benchmark::State& state) {
  harness::use_host();
  const auto& d = shared_state();
  zelk::Rulers rulers;
  rulers.update(d);
  for (auto _ : state) {
    engine::Dictionary v = extension::buildings_value(&d, rulers);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_BuildingsDictionary)->Unit(benchmark::kMicrosecond);

// For comparison: finding every building's settlement by scanning the
// settlements map from its start, as a straightforward export would, with
// one settlement per building (2,000 of each).
void BM_SettlementScanBaseline(benchmark::State& state) {
  std::vector<std::string> keys, homes;
  for (int i = 0; i < kBuildings; ++i) keys.push_back(fmt::format("s{}", i));
  // 37 shares no factor with 2000 either, so every key is looked for exactly once. A pass thus
  // makes 1 + 2 + ... + 2000 = 2,001,000 comparisons, about 1,000 per building; building 1 wants
  // "s37" and stops at the 38th key.
  for (int i = 0; i < kBuildings; ++i) homes.push_back(fmt::format("s{}", (i * 37) % kBuildings));
  for (auto _ : state) {
    size_t found = 0;
    for (const auto& h : homes) {
      for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == h) {
          found += k;
          break;
        }
      }
    }
    // Handing over the sum of the positions keeps the compiler from dropping the scan as unused
    // work.
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SettlementScanBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
