// Scatter placement of one chunk for the kinds of ground a player crosses,
// and a hit of the chunk cache. Chunks are built on workers while the player
// moves, so the figure that matters is the time of one chunk on one thread.
#include <benchmark/benchmark.h>

#include <memory>

#include "sim/world/scatter.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/world_gen.hpp"

namespace {

// Chunks of the world 0xC0012345 (groves) picked for their ground.
struct Ground {
  double cx, cz;
};
constexpr Ground kForest{44, 76};
constexpr Ground kDesert{24, 72};
constexpr Ground kSea{4, 4};
constexpr Ground kCoast{60, 30};   // shore and river at level 4
constexpr Ground kGroves{64, 24};  // grassland groves
constexpr Ground kOasis{56, 80};   // desert oasis by a river at level 7

const world::WorldGen& world_of(uint8_t version) {
  static const auto v2 = world::WorldGen::create(0xC0012345u, 2);
  static const auto v4 = world::WorldGen::create(0xC0012345u, 4);
  static const auto v7 = world::WorldGen::create(0xC0012345u, 7);
  return version == 7 ? *v7 : version == 4 ? *v4 : *v2;
}

void BM_ScatterChunk(benchmark::State& state, uint8_t version, Ground g) {
  const world::WorldGen& gen = world_of(version);
  size_t items = 0;
  for (auto _ : state) {
    auto list = world::scatter::scatter_chunk(gen, g.cx, g.cz);
    items = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["items"] = static_cast<double>(items);
}

BENCHMARK_CAPTURE(BM_ScatterChunk, forest_level2, 2, kForest)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScatterChunk, desert_level2, 2, kDesert)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScatterChunk, sea_level2, 2, kSea)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScatterChunk, groves_level2, 2, kGroves)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScatterChunk, forest_level4, 4, kForest)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScatterChunk, coast_level4, 4, kCoast)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScatterChunk, forest_level7, 7, kForest)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScatterChunk, desert_level7, 7, kDesert)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScatterChunk, sea_level7, 7, kSea)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScatterChunk, oasis_level7, 7, kOasis)->Unit(benchmark::kMicrosecond);

void BM_CacheHit(benchmark::State& state) {
  world::ScatterCache cache;
  const world::WorldGen& gen = world_of(2);
  cache.chunk(gen, kForest.cx, kForest.cz);
  for (auto _ : state) {
    auto list = cache.chunk(gen, kForest.cx, kForest.cz);
    benchmark::DoNotOptimize(list.get());
  }
}
BENCHMARK(BM_CacheHit);

}  // namespace
