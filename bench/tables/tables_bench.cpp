// The game data: the hot path of tables(), a cold build of all 18
// documents, the generic JSON parse of the same texts, and the biome
// lookups.
#include <benchmark/benchmark.h>

#include "json/value.hpp"
#include "tables/tables.hpp"

namespace {

// Counts the document texts only, not their names. Both parsing benchmarks multiply it by their
// iterations, so their bytes per second can be compared directly.
size_t total_bytes() {
  size_t n = 0;
  for (const auto& [name, text] : tables::FILES) n += text.size();
  return n;
}

void BM_TablesHot(benchmark::State& state) {
  (void)tables::tables();  // built outside the timing
  for (auto _ : state) {
    const tables::Tables& t = tables::tables();
    benchmark::DoNotOptimize(&t);
    // Makes the compiler assume memory has changed, so it cannot reuse the result of an earlier
    // pass.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TablesHot);
// Eight threads read the same shared tables at once, which would show any contention in tables().
BENCHMARK(BM_TablesHot)->Threads(8);

void BM_LoadCold(benchmark::State& state) {
  for (auto _ : state) {
    // load() returns a separate object each pass, so the shared one behind tables() does not
    // shorten the work.
    tables::Tables t = tables::Tables::load();
    benchmark::DoNotOptimize(&t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_LoadCold)->Unit(benchmark::kMicrosecond);

void BM_JsonParseDocuments(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& [name, text] : tables::FILES) {
      auto v = json::parse(text);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_JsonParseDocuments)->Unit(benchmark::kMicrosecond);

void BM_BiomeByText(benchmark::State& state) {
  const tables::Tables& t = tables::tables();
  uint32_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.biome(id));
    // Cycles through ids 0 to 10; BM_BiomeIndexed uses the same sequence, so the two lookups
    // answer identical requests.
    id = id == 10 ? 0 : id + 1;
  }
}
BENCHMARK(BM_BiomeByText);

void BM_BiomeIndexed(benchmark::State& state) {
  const tables::Tables& t = tables::tables();
  uint32_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.biome_indexed(id));
    id = id == 10 ? 0 : id + 1;
  }
}
BENCHMARK(BM_BiomeIndexed);

}  // namespace
