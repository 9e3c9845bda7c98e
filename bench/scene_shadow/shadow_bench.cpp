// The sun-shadow bake and the far-tree field: the world-wide tree kind grid
// (513 x 513 samples), a far-tree build at the world's centre, a sun shadow
// of 513 x 513 heights at step 2 for a low and a high sun, and what `take`
// and `data` cost the main thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/background.hpp"
#include "common/thread.hpp"
#include "engine/binding.hpp"
#include "engine/thread.hpp"
#include "tests/harness/linked.hpp"
#include "tests/support/settle_threads.hpp"
#include "extension/fartrees.hpp"
#include "extension/sunshadow.hpp"
#include "scene/fartrees/build.hpp"
#include "scene/fartrees/kinds.hpp"
#include "scene/shadow/bake.hpp"
#include "sim/world/world_gen.hpp"

namespace {

void load() { harness::load_library(); }

// The level 7 world (rivers, lakes, mountains), built once.
const world::WorldGen& world7() {
  static const std::shared_ptr<world::WorldGen> gen = world::WorldGen::create(0xC0FFEE11, 7);
  return *gen;
}

const scene::fartrees::Kinds& kinds7() {
  static const scene::fartrees::Kinds k =
      scene::fartrees::kinds(scene::GenTerrain(world7()), {world7().seed, world7().level}, extension::kind_grid(0));
  return k;
}

// 513 x 513 terrain heights at step 2 from (3000, 3000): 1024 units a side.
const std::vector<float>& heights513() {
  static const std::vector<float> h = [] {
    std::vector<float> v(513 * 513);
    for (std::size_t r = 0; r < 513; ++r)
      for (std::size_t c = 0; c < 513; ++c)
        v[r * 513 + c] = static_cast<float>(world7().height_at(3000 + 2.0 * c, 3000 + 2.0 * r));
    return v;
  }();
  return h;
}

void BM_KindGrid513(benchmark::State& state) {
  const scene::GenTerrain terrain(world7());
  const auto grid = extension::kind_grid(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    auto k = scene::fartrees::kinds(terrain, {world7().seed, world7().level}, grid);
    benchmark::DoNotOptimize(k.cells.data());
  }
  state.SetItemsProcessed(state.iterations() * 513 * 513);
}
BENCHMARK(BM_KindGrid513)->ArgName("workers")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One build on the job's thread, the kind grid already made; inner radius
// unset (colour records) or 120 (impostor records, 3 trees in dense cells).
void BM_FarTreeBuild(benchmark::State& state) {
  const scene::GenTerrain terrain(world7());
  const auto& k = kinds7();
  const std::optional<double> inner = state.range(0) ? std::optional<double>(120) : std::nullopt;
  std::size_t trees = 0;
  for (auto _ : state) {
    auto b = scene::fartrees::build(terrain, k, 4096, 4096, inner);
    trees = (b.pines.size() + b.leafy.size()) / scene::fartrees::kRecordFloats;
    benchmark::DoNotOptimize(b.pines.data());
  }
  state.counters["trees"] = static_cast<double>(trees);
}
BENCHMARK(BM_FarTreeBuild)->ArgName("impostors")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The bake of 513 x 513 heights at step 2 with out_step 2 (513 x 513
// cells). Sun elevation in degrees: 8 (a long march to the grid's edge) and
// 50 (short marches bounded by the highest height).
void BM_SunShadow513(benchmark::State& state) {
  const double elevation = static_cast<double>(state.range(0)) * 3.141592653589793 / 180;
  const scene::sunshadow::Light light{std::cos(elevation) * 0.6, std::sin(elevation), std::cos(elevation) * 0.8};
  const auto grid = extension::shadow_grid(static_cast<unsigned>(state.range(1)));
  const auto& h = heights513();
  for (auto _ : state) {
    auto b = scene::sunshadow::bake(h, 513, 2, light, 2, grid);
    benchmark::DoNotOptimize(b->data.data());
  }
  state.SetItemsProcessed(state.iterations() * 513 * 513);
}
BENCHMARK(BM_SunShadow513)->ArgNames({"elevation", "workers"})->Args({8, 0})->Args({50, 0})->Args({8, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// Main-thread costs: `data` of a 513 x 513 bake (2 MiB of bytes), and
// `take` of a far-tree build (the Dictionary of two float arrays).
void BM_SunShadowData(benchmark::State& state) {
  load();
  auto s = engine::make_ref<extension::ZelkSunShadow>();
  s->set_heights(engine::PackedFloat32Array(heights513()), 513, 2);
  s->start(0.6, 0.5, 0.8, 2);
  // Waits for the bake without stopping it (the library's end would).
  while (!s->take()) test_support::settle_threads();
  for (auto _ : state) {
    auto bytes = s->data();
    benchmark::DoNotOptimize(bytes.ptr());
  }
  state.SetBytesProcessed(state.iterations() * 513 * 513 * 8);
}
BENCHMARK(BM_SunShadowData)->Unit(benchmark::kMicrosecond);

void BM_FarTreeTake(benchmark::State& state) {
  load();
  auto w = engine::make_ref<extension::ZelkWorld>();
  w->generate(0xC0FFEE11, 7);
  auto f = engine::make_ref<extension::ZelkFarTrees>();
  f->setup(w);
  std::size_t keys = 0;
  engine::Dictionary d;
  for (auto _ : state) {
    state.PauseTiming();
    // Freeing the previous buffers is the scripts' cost when they drop them
    // (about 1.7 ms for 2.3 MB handed over from the worker's heap).
    d = engine::Dictionary();
    f->set_impostors(300, 220);  // the next update builds at once
    f->update(4096, 4096);
    test_support::settle_threads();
    state.ResumeTiming();
    d = f->take();
    keys += d.size();
    benchmark::DoNotOptimize(d);
  }
  if (keys != 3 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("a build gave no result");
}
BENCHMARK(BM_FarTreeTake)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
