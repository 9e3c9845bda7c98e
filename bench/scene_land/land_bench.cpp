// ZelkLand's bakes as a script asks for them (bake_now through the Variant
// call, conversion included) at n = 257 and steps 1 and 0.5 and over the
// whole world at n = 513 and step 16, on one worker and on all; to_dict
// alone, the part a job's `take` costs the main thread; and the curtain
// pass per curtain, over windows around the world's steepest rivers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "tests/harness/harness.hpp"
#include "tests/harness/linked.hpp"
#include "extension/land.hpp"
#include "extension/world.hpp"
#include "scene/land/bake.hpp"
#include "scene/land/falls.hpp"
#include "scene/land/passes.hpp"
#include "sim/world/drainage.hpp"

namespace {

void load() { harness::load_library(); }

// The level 7 world with rivers and falls, and a ZelkLand set up on it.
const engine::Ref<extension::ZelkWorld>& world() {
  load();
  static const engine::Ref<extension::ZelkWorld> w = [] {
    auto made = harness::instance<extension::ZelkWorld>(harness::create("ZelkWorld"));
    made->generate(0xC0FFEE11, 7);
    return made;
  }();
  return w;
}

const engine::Ref<extension::ZelkLand>& land() {
  static const engine::Ref<extension::ZelkLand> l = [] {
    load();
    auto made = harness::instance<extension::ZelkLand>(harness::create("ZelkLand"));
    made->setup(world());
    return made;
  }();
  return l;
}

// A call through the engine's Variant call entry (of the test host).
engine::Variant call(std::string_view method, const std::vector<engine::Variant>& args) {
  return harness::call(harness::handle(land()), method, args).value;
}

// Args: n, step in thousandths, workers (0: all available processors).
// Windows of n = 257 are centred on a river with waterfalls; n = 513 at
// step 16 is the whole world.
void BM_BakeNow(benchmark::State& state) {
  const auto n = state.range(0);
  const double step = static_cast<double>(state.range(1)) / 1000;
  land()->set_workers(static_cast<unsigned>(state.range(2)));
  const std::string_view m = "bake_now";
  const double half = static_cast<double>(n - 1) * step / 2;
  const bool whole = step >= 16;
  const std::vector<engine::Variant> args = {whole ? 0.0 : 2381 - half, whole ? 0.0 : 3807 - half, step, n};
  for (auto _ : state) {
    engine::Variant r = call(m, args);
    benchmark::DoNotOptimize(r);
  }
  land()->set_workers(0);
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_BakeNow)
    ->ArgNames({"n", "step_milli", "workers"})
    ->Args({257, 1000, 1})
    ->Args({257, 1000, 0})
    ->Args({257, 500, 1})
    ->Args({257, 500, 0})
    ->Args({513, 16000, 1})
    ->Args({513, 16000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// to_dict of an n = 257 bake at step 1 (with curtains): the main thread's
// share of a job.
void BM_ToDict257(benchmark::State& state) {
  load();
  const auto& gen = *world()->generator();
  const auto baked = scene::land::bake(scene::GenTerrain(gen), 2381 - 128, 3807 - 128, 1, 257,
                                       scene::land::SerialGrid{});
  for (auto _ : state) {
    engine::Dictionary d = extension::to_dict(*baked);
    benchmark::DoNotOptimize(d);
    state.PauseTiming();
    d = engine::Dictionary();  // freeing the arrays is the scripts' business
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ToDict257)->Unit(benchmark::kMicrosecond);

// The curtain pass over 65 x 65 windows at step 1 around the 30 steepest
// river segments; items are curtains, so the time per item is the time per
// curtain (detection, shaping and mask included).
void BM_Curtains(benchmark::State& state) {
  load();
  const auto& gen = *world()->generator();
  const auto segs = gen.drainage()->segments();
  const auto& steep = gen.steepness();
  std::vector<std::size_t> order(segs.size());
  std::iota(order.begin(), order.end(), 0);
  std::partial_sort(order.begin(), order.begin() + 30, order.end(),
                    [&](std::size_t a, std::size_t b) { return steep[a] > steep[b]; });
  std::vector<scene::land::Grids> windows;
  std::vector<std::vector<uint8_t>> wet;
  std::vector<std::vector<float>> tips;
  for (std::size_t k = 0; k < 30; ++k) {
    const auto& s = segs[order[k]];
    auto g = scene::land::bake(scene::GenTerrain(gen), (s.x0 + s.x1) / 2 - 32, (s.z0 + s.z1) / 2 - 32, 1,
                               65, scene::land::SerialGrid{});
    std::vector<uint8_t> w(g->height.size());
    // A dry vertex holds ground - 3 as its level, a wet one its water level.
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = g->water[i] > g->height[i] - 0.05f ? 1 : 0;
    tips.push_back(scene::land::water_tip(w, g->water, 65, 1));
    wet.push_back(std::move(w));
    windows.push_back(std::move(*g));
  }
  std::size_t curtains = 0;
  for (auto _ : state) {
    curtains = 0;
    for (std::size_t k = 0; k < windows.size(); ++k) {
      const auto& g = windows[k];
      const auto made = scene::falls::curtains(g.height, g.water, g.sheet, wet[k], tips[k], 65, 1, g.x0, g.z0);
      for (std::size_t at = 0; at < made.stream.size(); at += 12 + 42 * static_cast<std::size_t>(made.stream[at]))
        ++curtains;
      benchmark::DoNotOptimize(made);
    }
  }
  state.counters["curtains"] = static_cast<double>(curtains);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(curtains));
}
BENCHMARK(BM_Curtains)->Unit(benchmark::kMicrosecond);

}  // namespace
