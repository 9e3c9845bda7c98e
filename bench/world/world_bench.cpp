// Cost of the terrain queries at generation levels 1 to 4 (one thread, land
// points), of one noise evaluation, and of a whole-world 1024 x 1024 height
// grid on 1 to all cores.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "sim/world/grid.hpp"
#include "sim/world/world_gen.hpp"

namespace {

constexpr uint32_t kSeedV1 = 0x00012345u;
constexpr uint32_t kSeedV2 = 0x80012345u;

std::shared_ptr<world::WorldGen> gen_for_level(int level) {
  return world::WorldGen::create(level == 1 ? kSeedV1 : kSeedV2, static_cast<uint8_t>(level));
}

// 4096 random points whose raw height is above 1: land, where a query does
// all its work.
std::vector<std::pair<double, double>> land_points(const world::WorldGen& g) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0.0, 8192.0);
  std::vector<std::pair<double, double>> pts;
  while (pts.size() < 4096) {
    const double x = u(rng), z = u(rng);
    if (g.seed_terrain(true, x, z).height > 1.0) pts.emplace_back(x, z);
  }
  return pts;
}

void BM_Terrain(benchmark::State& state) {
  auto g = gen_for_level(static_cast<int>(state.range(0)));
  const auto pts = land_points(*g);
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ & 4095];
    benchmark::DoNotOptimize(g->terrain(false, p.first, p.second));
  }
}
BENCHMARK(BM_Terrain)->DenseRange(1, 4)->ArgName("level");

void BM_Sample(benchmark::State& state) {
  auto g = gen_for_level(static_cast<int>(state.range(0)));
  const auto pts = land_points(*g);
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ & 4095];
    benchmark::DoNotOptimize(g->sample(p.first, p.second));
  }
}
BENCHMARK(BM_Sample)->DenseRange(1, 4)->ArgName("level");

void BM_RawTerrain(benchmark::State& state) {
  auto g = gen_for_level(4);
  const auto pts = land_points(*g);
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ & 4095];
    benchmark::DoNotOptimize(g->seed_terrain(true, p.first, p.second));
  }
}
BENCHMARK(BM_RawTerrain);

void BM_Noise(benchmark::State& state) {
  auto g = gen_for_level(4);
  double x = 0.1, z = 0.2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g->noise(3).get(x, z));
    x += 0.731;
    z += 0.419;
  }
}
BENCHMARK(BM_Noise);

// Whole world, 1024 x 1024 heights, on state.range(0) threads.
void BM_HeightGrid1024(benchmark::State& state) {
  auto g = gen_for_level(4);
  const unsigned threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(world::height_grid(*g, 1024, threads));
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_HeightGrid1024)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(static_cast<int>(world::default_threads()))
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
