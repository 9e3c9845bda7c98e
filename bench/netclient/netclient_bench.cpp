// Decoding a full game state, decoding a typical patch, and the JSON view of
// a full state, over a state shaped like a busy world: 300 players, 1000
// animals and 1000 bots, 5000 buildings and 20000 territory tiles.
#include <benchmark/benchmark.h>

#include "bench/netclient/busy_world.hpp"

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

}  // namespace
