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

#include "bench/netclient/busy_world.hpp"
#include "netclient/msgpack.hpp"
#include "netclient/schema.hpp"

namespace {

using namespace busy_world;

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
