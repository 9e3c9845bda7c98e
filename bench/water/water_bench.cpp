// Shore-sheet tiles (a miss builds a 53 x 53 window of terrain queries and
// the sheet; a hit is a lookup and a bilinear read) and loose-stones chunks.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "sim/world/shallows.hpp"
#include "sim/world/stones.hpp"
#include "sim/world/world_gen.hpp"

namespace {

constexpr uint32_t kSeed = 0x80000321u;

const world::WorldGen& gen(uint8_t version) {
  static std::map<uint8_t, std::shared_ptr<world::WorldGen>> made;
  auto& g = made[version];
  if (!g) g = world::WorldGen::create(kSeed, version);
  return *g;
}

// A miss: every query lands in a tile not seen before (a fresh generator,
// walking tiles across the island).
void BM_ShallowsMiss(benchmark::State& state) {
  const auto version = static_cast<uint8_t>(state.range(0));
  auto g = world::WorldGen::create(kSeed, version);
  int64_t i = 0;
  for (auto _ : state) {
    const double x = 2048 + 32.0 * (i % 128) + 5.5;
    const double z = 2048 + 32.0 * (i / 128) + 7.25;
    ++i;
    benchmark::DoNotOptimize(g->shallows().level_over(*g, x, z, 0.0));
  }
}
BENCHMARK(BM_ShallowsMiss)->Arg(4)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);

// A tile with a sheet reaching dry ground, built by a miss.
void BM_ShallowsSheetTile(benchmark::State& state) {
  const auto& g = gen(4);
  for (auto _ : state) benchmark::DoNotOptimize(world::Shallows::build_tile(g, 141, 86));
}
BENCHMARK(BM_ShallowsSheetTile)->Unit(benchmark::kMillisecond);

// A hit on a tile with a sheet.
void BM_ShallowsHit(benchmark::State& state) {
  const auto& g = gen(4);
  const double x = 141 * 32 + 12.25, z = 86 * 32 + 20.5;
  g.shallows().level_over(g, x, z, 0.0);
  for (auto _ : state) benchmark::DoNotOptimize(g.shallows().level_over(g, x, z, 0.0));
}
BENCHMARK(BM_ShallowsHit);

// One chunk of loose stones, cycling over land chunks.
void BM_StonesChunk(benchmark::State& state) {
  const auto& g = gen(static_cast<uint8_t>(state.range(0)));
  int i = 0;
  size_t stones = 0;
  for (auto _ : state) {
    const auto v = world::stones::stones_chunk(g, 40 + (i % 48), 30 + (i / 48) % 48);
    stones += v.size() / world::stones::kRecord;
    ++i;
  }
  state.counters["stones/chunk"] = benchmark::Counter(static_cast<double>(stones) / static_cast<double>(i));
}
BENCHMARK(BM_StonesChunk)->Arg(2)->Arg(4)->Arg(7)->Unit(benchmark::kMillisecond);

}  // namespace
