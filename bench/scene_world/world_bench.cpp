// ZelkWorld's queries as a script makes them, through the Variant call:
// height_grid n = 257 and terrain_patch n = 129 on all cores (and on one
// worker, for the scaling), height_grid per call of small and middling
// sides on one processor and on twelve, mist_cell along the rivers,
// weather_at per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/processors.hpp"
#include "tests/harness/harness.hpp"
#include "tests/harness/linked.hpp"
#include "extension/world.hpp"
#include "sim/world/drainage.hpp"

namespace {

void load() { harness::load_library(); }

// The worlds: a level 4 world (no drainage) and a level 7 one.
engine::Ref<extension::ZelkWorld> world_of(int level) {
  load();
  static engine::Ref<extension::ZelkWorld> worlds[8];
  auto& w = worlds[level];
  if (!w) {
    w = harness::instance<extension::ZelkWorld>(harness::create("ZelkWorld"));
    w->generate(level == 7 ? 0xC0FFEE11 : 0x80000321, level);
  }
  return w;
}

// A call through the engine's Variant call entry (of the test host).
engine::Variant call(const engine::Ref<extension::ZelkWorld>& w, std::string_view method,
                     const std::vector<engine::Variant>& args) {
  return harness::call(harness::handle(w), method, args).value;
}

// A land window of the world around (4000, 4000) plus the step's offset.
void BM_HeightGrid257(benchmark::State& state) {
  const auto w = world_of(static_cast<int>(state.range(0)));
  w->set_workers(static_cast<unsigned>(state.range(1)));
  const std::string_view m = "height_grid";
  const std::vector<engine::Variant> args = {3500.0, 3600.0, 4.0, int64_t{257}};
  for (auto _ : state) {
    engine::Variant r = call(w, m, args);
    benchmark::DoNotOptimize(r);
  }
  w->set_workers(0);
  state.SetItemsProcessed(state.iterations() * 257 * 257);
}
BENCHMARK(BM_HeightGrid257)->ArgNames({"level", "workers"})->Args({4, 0})->Args({7, 0})->Args({7, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// One call of a small grid as scripts make them every frame (8 x 8 = 64
// cells at step 1), and of a middling one (129 x 129), with the library
// splitting its work by `processors` processors: what a call costs when the
// work is too small to be worth a thread, and when it is worth several.
void BM_HeightGridPerCall(benchmark::State& state) {
  const auto w = world_of(7);
  const auto n = state.range(0);
  const unsigned before = common::set_usable_processors(static_cast<unsigned>(state.range(1)));
  const std::string_view m = "height_grid";
  const std::vector<engine::Variant> args = {4000.0, 4000.0, 1.0, int64_t{n}};
  for (auto _ : state) {
    engine::Variant r = call(w, m, args);
    benchmark::DoNotOptimize(r);
  }
  common::set_usable_processors(before);
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_HeightGridPerCall)->ArgNames({"n", "processors"})->Args({8, 1})->Args({8, 12})->Args({129, 1})
    ->Args({129, 12})->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TerrainPatch129(benchmark::State& state) {
  const auto w = world_of(static_cast<int>(state.range(0)));
  w->set_workers(static_cast<unsigned>(state.range(1)));
  const std::string_view m = "terrain_patch";
  const std::vector<engine::Variant> args = {4000.0, 4100.0, 2.0, int64_t{129}};
  for (auto _ : state) {
    engine::Variant r = call(w, m, args);
    benchmark::DoNotOptimize(r);
  }
  w->set_workers(0);
  state.SetItemsProcessed(state.iterations() * 129 * 129);
}
BENCHMARK(BM_TerrainPatch129)->ArgNames({"level", "workers"})->Args({4, 0})->Args({7, 0})->Args({7, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// One cell per call, cycling over the cells that the steep river segments
// of the level 7 world pass through.
void BM_MistCellAlongRivers(benchmark::State& state) {
  const auto w = world_of(7);
  const std::string_view m = "mist_cell";
  std::vector<std::pair<int64_t, int64_t>> cells;
  const auto segs = w->generator()->drainage()->segments();
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (w->generator()->steepness()[i] < 0.3) continue;
    cells.emplace_back(static_cast<int64_t>(std::floor(segs[i].x0 / 16)),
                       static_cast<int64_t>(std::floor(segs[i].z0 / 16)));
  }
  std::size_t k = 0, floats = 0;
  for (auto _ : state) {
    const auto& c = cells[k++ % cells.size()];
    engine::Variant r = call(w, m, {c.first, c.second});
    floats += r.get_if<engine::PackedFloat32Array>()->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["emitters_per_cell"] =
      static_cast<double>(floats) / 9 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MistCellAlongRivers)->Unit(benchmark::kMicrosecond);

void BM_WeatherAt(benchmark::State& state) {
  const auto w = world_of(7);
  const std::string_view m = "weather_at";
  double clock = 0;
  for (auto _ : state) {
    engine::Variant r = call(w, m, {int64_t{0xC0FFEE11}, 4000.0, 4100.0, clock});
    clock += 1;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_WeatherAt)->Unit(benchmark::kMicrosecond);

}  // namespace
