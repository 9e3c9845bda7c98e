// Decoding a full game state, decoding a typical patch, and the JSON view of
// a full state, over a state shaped like a busy world: 300 players, 1000
// animals and 1000 bots, 5000 buildings and 20000 territory tiles. Then
// hostile patches, each built to cost far more than its size under a
// straightforward decoder: growth far past an array's end, removals by id
// from large arrays, reversals, operations by index on a long map key, and
// views of shared and deep structures.
#include <bit>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "netclient/msgpack.hpp"
#include "netclient/schema.hpp"

namespace {

using schema::ChildKind;
using schema::FieldKind;
using wire::Prim;

constexpr int kPlayers = 300, kAnimals = 1000, kBots = 1000, kBuildings = 5000, kTiles = 20000;
constexpr uint8_t kAdd = 128, kReplace = 0, kDelete = 64;

schema::Types world_types() {
  schema::Types t;
  auto num = FieldKind::primitive(Prim::Number);
  auto str = FieldKind::primitive(Prim::String);
  t[0].fields = {{"seed", num},
                 {"genVersion", FieldKind::primitive(Prim::Uint8)},
                 {"players", FieldKind::map(ChildKind::reference(1))},
                 {"animals", FieldKind::map(ChildKind::reference(2))},
                 {"bots", FieldKind::map(ChildKind::reference(2))},
                 {"buildings", FieldKind::map(ChildKind::reference(3))},
                 {"tiles", FieldKind::map(ChildKind::reference(4))},
                 {"weatherClock", num}};
  t[1].fields = {{"x", num},
                 {"y", num},
                 {"z", num},
                 {"yaw", num},
                 {"name", str},
                 {"hp", FieldKind::primitive(Prim::Uint8)},
                 {"cls", str},
                 {"dead", FieldKind::primitive(Prim::Boolean)},
                 {"riding", FieldKind::primitive(Prim::Boolean)},
                 {"userId", str},
                 {"level", FieldKind::primitive(Prim::Uint8)},
                 {"kills", FieldKind::primitive(Prim::Uint16)},
                 {"gold", FieldKind::primitive(Prim::Uint32)},
                 {"skin", str},
                 {"anim", str}};
  t[2].fields = {{"x", num},      {"y", num},     {"z", num},      {"yaw", num},
                 {"kind", str},   {"hp", FieldKind::primitive(Prim::Uint8)},
                 {"state", str},  {"target", str}, {"speed", FieldKind::primitive(Prim::Float32)},
                 {"owner", str}};
  t[3].fields = {{"type", str},
                 {"settlement", str},
                 {"gx", FieldKind::primitive(Prim::Int16)},
                 {"gz", FieldKind::primitive(Prim::Int16)},
                 {"rot", FieldKind::primitive(Prim::Uint8)},
                 {"angle", num},
                 {"len", num},
                 {"y", num},
                 {"pad", num},
                 {"form", FieldKind::primitive(Prim::Uint8)},
                 {"hp", num},
                 {"owner", str}};
  t[4].fields = {{"owner", str}, {"settlement", str}, {"food", num}, {"wood", num}, {"stone", num}};
  return t;
}

// A stream of the state encoding.
struct Out {
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void num(double v) {
    if (v >= 0 && v < 128 && v == static_cast<int>(v)) return u8(static_cast<uint8_t>(v));
    u8(0xcb);
    const auto bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(bits >> (8 * i)));
  }
  void str(std::string_view s) { wire::write_string(b, s); }
  void le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void to(uint32_t id) {
    u8(255);
    num(id);
  }
};

struct World {
  std::vector<uint8_t> full;
  std::vector<uint32_t> player_refs;
  uint32_t next_ref = 1;
  uint32_t animals_map = 0;
  uint32_t tiles_map = 0;
};

void player(Out& o, uint32_t ref, int i) {
  o.to(ref);
  o.u8(kAdd | 0); o.num(1000.5 + i);
  o.u8(kAdd | 1); o.num(12.25);
  o.u8(kAdd | 2); o.num(2000.75 - i);
  o.u8(kAdd | 3); o.num(0.5 * i);
  o.u8(kAdd | 4); o.str(fmt::format("player{}", i));
  o.u8(kAdd | 5); o.u8(100);
  o.u8(kAdd | 6); o.str("scout");
  o.u8(kAdd | 7); o.u8(0);
  o.u8(kAdd | 8); o.u8(i % 2);
  o.u8(kAdd | 9); o.str(fmt::format("user-{:08}", i));
  o.u8(kAdd | 10); o.u8(7);
  o.u8(kAdd | 11); o.le(i, 2);
  o.u8(kAdd | 12); o.le(i * 1000, 4);
  o.u8(kAdd | 13); o.str("skin-3");
  o.u8(kAdd | 14); o.str("walk");
}

void animal(Out& o, uint32_t ref, int i) {
  o.to(ref);
  o.u8(kAdd | 0); o.num(3000.5 + i);
  o.u8(kAdd | 1); o.num(4.5);
  o.u8(kAdd | 2); o.num(1500.25 + i);
  o.u8(kAdd | 3); o.num(1.25);
  o.u8(kAdd | 4); o.str(i % 3 ? "deer" : "wolf");
  o.u8(kAdd | 5); o.u8(50);
  o.u8(kAdd | 6); o.str("graze");
  o.u8(kAdd | 7); o.str("");
  o.u8(kAdd | 8); o.le(std::bit_cast<uint32_t>(1.5f), 4);
  o.u8(kAdd | 9); o.str("wild");
}

World make_world() {
  World w;
  Out o;
  const uint32_t players = w.next_ref++, animals = w.next_ref++, bots = w.next_ref++, buildings = w.next_ref++,
                 tiles = w.next_ref++;
  w.animals_map = animals;
  w.tiles_map = tiles;
  o.u8(kAdd | 0); o.num(123456789);
  o.u8(kAdd | 1); o.u8(7);
  o.u8(kAdd | 2); o.num(players);
  o.u8(kAdd | 3); o.num(animals);
  o.u8(kAdd | 4); o.num(bots);
  o.u8(kAdd | 5); o.num(buildings);
  o.u8(kAdd | 6); o.num(tiles);
  o.u8(kAdd | 7); o.num(5123.5);
  auto entries = [&](uint32_t map, int n, const char* prefix, std::vector<uint32_t>& refs) {
    o.to(map);
    for (int i = 0; i < n; ++i) {
      const uint32_t ref = w.next_ref++;
      refs.push_back(ref);
      o.u8(kAdd);
      o.num(i);
      o.str(fmt::format("{}{}", prefix, i));
      o.num(ref);
    }
  };
  std::vector<uint32_t> a, b, bl, t;
  entries(players, kPlayers, "sess", w.player_refs);
  for (int i = 0; i < kPlayers; ++i) player(o, w.player_refs[i], i);
  entries(animals, kAnimals, "a", a);
  for (int i = 0; i < kAnimals; ++i) animal(o, a[i], i);
  entries(bots, kBots, "b", b);
  for (int i = 0; i < kBots; ++i) animal(o, b[i], i);
  entries(buildings, kBuildings, "bl", bl);
  for (int i = 0; i < kBuildings; ++i) {
    o.to(bl[i]);
    o.u8(kAdd | 0); o.str(i % 5 ? "hut" : "longhouse");
    o.u8(kAdd | 1); o.str(fmt::format("s{}", i / 20));
    o.u8(kAdd | 2); o.le(static_cast<uint16_t>(i % 300), 2);
    o.u8(kAdd | 3); o.le(static_cast<uint16_t>(i / 300), 2);
    o.u8(kAdd | 4); o.u8(i % 4);
    o.u8(kAdd | 5); o.num(0.25);
    o.u8(kAdd | 6); o.num(4);
    o.u8(kAdd | 7); o.num(10.5);
    o.u8(kAdd | 8); o.num(1);
    o.u8(kAdd | 9); o.u8(0);
    o.u8(kAdd | 10); o.num(100);
    o.u8(kAdd | 11); o.str("realm-1");
  }
  entries(tiles, kTiles, "", t);
  for (int i = 0; i < kTiles; ++i) {
    o.to(t[i]);
    o.u8(kAdd | 0); o.str(fmt::format("realm-{}", i % 40));
    o.u8(kAdd | 1); o.str(fmt::format("s{}", i % 250));
    o.u8(kAdd | 2); o.num(0.75);
    o.u8(kAdd | 3); o.num(1.5);
    o.u8(kAdd | 4); o.num(0.125);
  }
  w.full = std::move(o.b);
  return w;
}

// A typical patch: 200 players move (x, y, z, yaw), three animals leave
// and three new ones arrive; patch k removes the animals that patch k - 1
// added, so a sequence of patches can be applied in order.
std::vector<std::vector<uint8_t>> make_patches(World& w, int count) {
  std::vector<std::vector<uint8_t>> out;
  int next_index = kAnimals;
  std::vector<int> live;
  for (int i = 0; i < kAnimals; ++i) live.push_back(i);
  for (int k = 0; k < count; ++k) {
    Out o;
    for (int i = 0; i < 200; ++i) {
      o.to(w.player_refs[(i * 7 + k) % kPlayers]);
      o.u8(kReplace | 0); o.num(1000.5 + i + k * 0.01);
      o.u8(kReplace | 1); o.num(12.25 + k * 0.001);
      o.u8(kReplace | 2); o.num(2000.75 - i - k * 0.01);
      o.u8(kReplace | 3); o.num(0.5 + k * 0.0001);
    }
    o.to(w.animals_map);
    for (int j = 0; j < 3; ++j) {
      o.u8(kDelete);
      o.num(live[j]);
    }
    live.erase(live.begin(), live.begin() + 3);
    std::vector<uint32_t> fresh;
    o.to(w.animals_map);
    for (int j = 0; j < 3; ++j) {
      const uint32_t ref = w.next_ref++;
      fresh.push_back(ref);
      o.u8(kAdd);
      o.num(next_index);
      o.str(fmt::format("a{}", next_index));
      o.num(ref);
      live.push_back(next_index++);
    }
    for (int j = 0; j < 3; ++j) animal(o, fresh[j], j);
    out.push_back(std::move(o.b));
  }
  return out;
}

schema::Decoder fresh(const World& w) {
  auto d = schema::Decoder::with_types(world_types(), 0);
  d->decode(w.full);
  return std::move(*d);
}

void BM_DecodeFullState(benchmark::State& state) {
  const World w = make_world();
  const schema::Types types = world_types();
  for (auto _ : state) {
    auto d = schema::Decoder::with_types(types, 0);
    d->decode(w.full);
    benchmark::DoNotOptimize(d->refs.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.full.size()));
  state.counters["bytes"] = static_cast<double>(w.full.size());
}
BENCHMARK(BM_DecodeFullState)->Unit(benchmark::kMillisecond);

void BM_DecodeTypicalPatch(benchmark::State& state) {
  World w = make_world();
  const auto patches = make_patches(w, 300);
  schema::Decoder d = fresh(w);
  size_t k = 0;
  for (auto _ : state) {
    if (k == patches.size()) {
      state.PauseTiming();
      d = fresh(w);
      k = 0;
      state.ResumeTiming();
    }
    d.decode(patches[k++]);
  }
  if (d.failures != 0) state.SkipWithError(d.last_error.value_or("").c_str());
  state.counters["bytes"] = static_cast<double>(patches[0].size());
}
BENCHMARK(BM_DecodeTypicalPatch)->Unit(benchmark::kMicrosecond);

void BM_JsonViewOfFullState(benchmark::State& state) {
  const World w = make_world();
  const schema::Decoder d = fresh(w);
  for (auto _ : state) {
    json::Value v = d.to_json(0);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_JsonViewOfFullState)->Unit(benchmark::kMillisecond);

// ---- hostile patches ----

// Root: "list", an array of references to type 1; "names", a map of texts;
// "head", a reference to type 1. Type 1: "x" (number), "next" (type 1).
schema::Decoder hostile_decoder() {
  schema::Types t;
  t[0].fields = {{"list", FieldKind::array(ChildKind::reference(1))},
                 {"names", FieldKind::map(ChildKind::primitive(Prim::String))},
                 {"head", FieldKind::reference(1)}};
  t[1].fields = {{"x", FieldKind::primitive(Prim::Number)}, {"next", FieldKind::reference(1)}};
  return std::move(*schema::Decoder::with_types(std::move(t), 0));
}

void u32(Out& o, uint32_t v) {
  o.u8(0xce);
  o.le(v, 4);
}

// An array (refId 1) of `n` references to new objects 2 .. n + 1.
std::vector<uint8_t> big_array(uint32_t n) {
  Out o;
  o.u8(kAdd | 0);
  o.num(1);
  o.to(1);
  for (uint32_t i = 0; i < n; ++i) {
    o.u8(kAdd);
    u32(o, i);
    u32(o, 2 + i);
  }
  return std::move(o.b);
}

// 1000 patches of 9 bytes, each an ADD 65,535 items past the array's end.
void BM_HostileGrowthPatches(benchmark::State& state) {
  std::vector<uint8_t> first;
  Out o;
  o.u8(kAdd | 0);
  o.num(1);
  for (auto _ : state) {
    schema::Decoder d = hostile_decoder();
    d.decode(o.b);
    for (uint32_t k = 0; k < 1000; ++k) {
      const uint32_t size = static_cast<uint32_t>(std::get<schema::ArrayObj>(d.refs.at(1).obj).items.size());
      const uint8_t patch[9] = {0xff, 0x01, kAdd, 0xce, static_cast<uint8_t>(size + 65535),
                                static_cast<uint8_t>((size + 65535) >> 8), static_cast<uint8_t>((size + 65535) >> 16),
                                static_cast<uint8_t>((size + 65535) >> 24), 0x02};
      d.decode(patch);
    }
    state.counters["items"] = static_cast<double>(std::get<schema::ArrayObj>(d.refs.at(1).obj).items.size());
    benchmark::DoNotOptimize(d.failures);
  }
}
BENCHMARK(BM_HostileGrowthPatches)->Unit(benchmark::kMicrosecond);

// One patch of `bytes` removing items by id, in a random order, from an
// array of `items` references; or, for comparison, deleting the same items
// by their positions (which leaves holes and needs no lookup: what remains
// is the cost of freeing the objects).
void hostile_removals(benchmark::State& state, uint32_t items, size_t bytes, bool by_id = true) {
  const std::vector<uint8_t> full = big_array(items);
  std::vector<uint32_t> ids(items);
  for (uint32_t i = 0; i < items; ++i) ids[i] = 2 + i;
  uint32_t x = 12345;
  for (uint32_t i = items; i > 1; --i) {
    x = x * 1664525u + 1013904223u;
    std::swap(ids[i - 1], ids[x % i]);
  }
  Out o;
  o.to(1);
  for (size_t k = 0; o.b.size() + 6 <= bytes && k < ids.size(); ++k) {
    o.u8(by_id ? 33 : kDelete);
    u32(o, by_id ? ids[k] : ids[k] - 2);
  }
  for (auto _ : state) {
    state.PauseTiming();
    schema::Decoder d = hostile_decoder();
    d.decode(full);
    state.ResumeTiming();
    d.decode(o.b);
    benchmark::DoNotOptimize(d.refs.size());
    state.PauseTiming();
    if (d.failures != 0) state.SkipWithError(d.last_error.value_or("").c_str());
    d = hostile_decoder();  // the large state is freed outside the timing
    state.ResumeTiming();
  }
  state.counters["patch_bytes"] = static_cast<double>(o.b.size());
}
void BM_HostileDeleteById65k(benchmark::State& state) { hostile_removals(state, 65538, 200000); }
BENCHMARK(BM_HostileDeleteById65k)->Unit(benchmark::kMillisecond);
void BM_HostileDeleteByIdMillion(benchmark::State& state) { hostile_removals(state, 1000000, 1 << 20); }
BENCHMARK(BM_HostileDeleteByIdMillion)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_DeleteByIndex65k(benchmark::State& state) { hostile_removals(state, 65538, 200000, false); }
BENCHMARK(BM_DeleteByIndex65k)->Unit(benchmark::kMillisecond);
void BM_DeleteByIndexMillion(benchmark::State& state) { hostile_removals(state, 1000000, 1 << 20, false); }
BENCHMARK(BM_DeleteByIndexMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

// One patch of 1 MB on an array of 100,000 references: reversals, each
// followed by an ADD_BY_ID of an item already there (found from the other
// end every time).
void BM_HostileReverseAndAddById(benchmark::State& state) {
  const std::vector<uint8_t> full = big_array(100000);
  Out o;
  o.to(1);
  while (o.b.size() + 13 <= (1u << 20)) {
    o.u8(15);
    o.u8(129);
    u32(o, 2 + 50000);
    u32(o, 2 + 50000);
  }
  for (auto _ : state) {
    state.PauseTiming();
    schema::Decoder d = hostile_decoder();
    d.decode(full);
    state.ResumeTiming();
    d.decode(o.b);
    benchmark::DoNotOptimize(d.refs.size());
    state.PauseTiming();
    if (d.failures != 0) state.SkipWithError(d.last_error.value_or("").c_str());
    d = hostile_decoder();
    state.ResumeTiming();
  }
  state.counters["patch_bytes"] = static_cast<double>(o.b.size());
}
BENCHMARK(BM_HostileReverseAndAddById)->Unit(benchmark::kMillisecond);

// One patch of 1 MB: a 512 KiB map key, then values replaced by its index.
void BM_HostileLongKeyByIndex(benchmark::State& state) {
  Out o;
  o.u8(kAdd | 1);
  o.num(1);
  o.to(1);
  o.u8(kAdd);
  o.num(0);
  o.str(std::string(512 * 1024, 'k'));
  o.str("v");
  while (o.b.size() + 3 <= (1u << 20)) {
    o.u8(kReplace);
    o.num(0);
    o.str("w");
  }
  for (auto _ : state) {
    schema::Decoder d = hostile_decoder();
    d.decode(o.b);
    benchmark::DoNotOptimize(d.refs.size());
    if (d.failures != 0) state.SkipWithError(d.last_error.value_or("").c_str());
  }
  state.counters["patch_bytes"] = static_cast<double>(o.b.size());
}
BENCHMARK(BM_HostileLongKeyByIndex)->Unit(benchmark::kMillisecond);

// 50,000 objects whose refIds are all multiples of one bucket count of the
// standard hash table (the identity hash of integers would put them in one
// bucket), then one patch switching to each and setting a field.
void BM_HostileCollidingRefIds(benchmark::State& state) {
  constexpr uint32_t kStep = 85229;  // a bucket count the table reaches near 50,000 entries
  Out full;
  full.u8(kAdd | 0);
  full.num(1);
  full.to(1);
  uint32_t n = 0;
  for (; n < 50000 && uint64_t{n + 1} * kStep < (uint64_t{1} << 32); ++n) {
    full.u8(kAdd);
    u32(full, n);
    u32(full, (n + 1) * kStep);
  }
  Out patch;
  for (uint32_t i = 0; i < n; ++i) {
    patch.u8(0xff);
    u32(patch, (i + 1) * kStep);
    patch.u8(kAdd | 0);
    patch.num(1.5);
  }
  for (auto _ : state) {
    schema::Decoder d = hostile_decoder();
    d.decode(full.b);
    d.decode(patch.b);
    benchmark::DoNotOptimize(d.refs.size());
    if (d.failures != 0) state.SkipWithError(d.last_error.value_or("").c_str());
  }
  state.counters["objects"] = n;
}
BENCHMARK(BM_HostileCollidingRefIds)->Unit(benchmark::kMillisecond);

// The JSON view of a chain of 2000 structures (head -> next -> ...).
void BM_JsonViewOfDeepChain(benchmark::State& state) {
  Out o;
  o.u8(kAdd | 2);
  o.num(1);
  for (uint32_t id = 1; id < 2000; ++id) {
    o.to(id);
    o.u8(kAdd | 0);
    o.num(id);
    o.u8(kAdd | 1);
    o.num(id + 1);
  }
  schema::Decoder d = hostile_decoder();
  d.decode(o.b);
  for (auto _ : state) {
    json::Value v = d.to_json(0);
    benchmark::DoNotOptimize(v);
  }
  if (d.failures != 0) state.SkipWithError(d.last_error.value_or("").c_str());
}
BENCHMARK(BM_JsonViewOfDeepChain)->Unit(benchmark::kMicrosecond);

}  // namespace
