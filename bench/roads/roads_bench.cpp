// Country road planning cost: a short road, the same through a warm cache,
// and the worst case (a diagonal across the world whose goal is walled in by
// refused hexes, so every retry runs up to the widest grid); plus a village
// street plan and a land link across the world for scale. Peak memory is the
// process's resident high-water mark: run the worst case alone
// (--benchmark_filter) to read its own peak.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/map/hex.hpp"
#include "sim/settlement/layout.hpp"
#include "sim/settlement/links.hpp"
#include "sim/settlement/roads.hpp"
#include "sim/world/world_gen.hpp"

namespace {

using settlement::roads::HexTest;
using settlement::roads::RoadCache;

// Level 4 (water terraces); levels 5 to 7 need the drainage model.
const world::WorldGen& world4() {
  static const auto gen = world::WorldGen::create(0x80003039u, 4);
  return *gen;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Refuses the six hexes round the hex of (x, z).
HexTest wall_round(double x, double z) {
  const map::hex::Hex goal = map::hex::world_to_hex(x, z);
  std::vector<std::string> ring;
  for (const auto& n : map::hex::hex_neighbors(goal.q, goal.r)) ring.push_back(map::hex::hex_key(n.q, n.r));
  return [ring](std::string_view key) {
    for (const auto& r : ring)
      if (r == key) return false;
    return true;
  };
}

// A 500 m road (400 east, 300 north) with no forbidden hex, cache cold.
void BM_ShortRoad(benchmark::State& state) {
  const auto& gen = world4();
  std::size_t points = 0;
  for (auto _ : state) {
    RoadCache cache;
    const auto road = settlement::roads::plan_road(gen, cache, {}, 3900, 4100, 4300, 4400, 160);
    points = road.size();
    benchmark::DoNotOptimize(road.data());
  }
  state.counters["points"] = static_cast<double>(points);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ShortRoad)->Unit(benchmark::kMillisecond);

// The same road with a territory test, answered from the warm cache: the
// grid and the blocked-cell marking still run on every call.
void BM_ShortRoadCached(benchmark::State& state) {
  const auto& gen = world4();
  RoadCache cache;
  const HexTest pass = [](std::string_view key) { return key != "5,30"; };
  settlement::roads::plan_road(gen, cache, pass, 3900, 4100, 4300, 4400, 160);
  for (auto _ : state) {
    const auto road = settlement::roads::plan_road(gen, cache, pass, 3900, 4100, 4300, 4400, 160);
    benchmark::DoNotOptimize(road.data());
  }
}
BENCHMARK(BM_ShortRoadCached)->Unit(benchmark::kMillisecond);

// The worst case: corner to corner with the goal walled in. Searches at
// margins 160, 480 and the ellipse margin (7448 m: about 8.3 million cells)
// all fail, and the last retry plans the widest grid again without the test.
void BM_WorstRoad(benchmark::State& state) {
  const auto& gen = world4();
  const HexTest pass = wall_round(8000, 8000);
  std::size_t points = 0;
  for (auto _ : state) {
    RoadCache cache;
    const auto road = settlement::roads::plan_road(gen, cache, pass, 192, 192, 8000, 8000, 160);
    points = road.size();
    benchmark::DoNotOptimize(road.data());
  }
  state.counters["points"] = static_cast<double>(points);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_WorstRoad)->Unit(benchmark::kMillisecond)->Iterations(1);

// The worst road again, answered from a warm cache: the first grid (about a
// million cells) and its blocked-cell marking still run.
void BM_WorstRoadCached(benchmark::State& state) {
  const auto& gen = world4();
  const HexTest pass = wall_round(8000, 8000);
  RoadCache cache;
  settlement::roads::plan_road(gen, cache, pass, 192, 192, 8000, 8000, 160);
  for (auto _ : state) {
    const auto road = settlement::roads::plan_road(gen, cache, pass, 192, 192, 8000, 8000, 160);
    benchmark::DoNotOptimize(road.data());
  }
}
BENCHMARK(BM_WorstRoadCached)->Unit(benchmark::kMillisecond);

// The widest single search alone: corner to corner, no test, at the ellipse
// margin.
void BM_WidestGrid(benchmark::State& state) {
  const auto& gen = world4();
  const double e = settlement::roads::detail::ellipse_margin(192, 192, 8000, 8000, 8);
  for (auto _ : state) {
    RoadCache cache;
    const auto road = settlement::roads::plan_road(gen, cache, {}, 192, 192, 8000, 8000, e);
    benchmark::DoNotOptimize(road.data());
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_WidestGrid)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_VillagePlan(benchmark::State& state) {
  const auto& gen = world4();
  const settlement::layout::Owned all = [](double, double) { return true; };
  for (auto _ : state) {
    const auto plan = settlement::layout::plan_village(gen, all, 4100, 4300, 17);
    benchmark::DoNotOptimize(plan.roads.data());
  }
}
BENCHMARK(BM_VillagePlan)->Unit(benchmark::kMillisecond);

// A land link corner to corner with everything passable (the widest ellipse).
void BM_LandLinked(benchmark::State& state) {
  const settlement::roads::PassTest all = [](std::string_view, std::string_view) { return true; };
  for (auto _ : state) {
    benchmark::DoNotOptimize(settlement::roads::land_linked(all, "1", 100, 100, 8000, 8000));
  }
}
BENCHMARK(BM_LandLinked)->Unit(benchmark::kMillisecond);

}  // namespace
