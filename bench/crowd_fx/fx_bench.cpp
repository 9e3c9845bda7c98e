// What one effects step costs on the engine's main thread: full pools (400
// falling drops, each with a terrain query, and 160 spots), over real
// terrain and over level ground (the step's own work), and flying objects.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "crowd/fx/effects.hpp"
#include "sim/world/world_gen.hpp"

namespace {

constexpr float kFrame = 1.0f / 60;

struct Flat final : sim::Ground {
  float height(float, float) const override { return 0; }
};

struct Spot {
  float x = 0, z = 0, h = 0;
};

// A land point (height above 5) of the world, searched on a 32-unit grid.
Spot land_point(const sim::Ground& g) {
  for (float x = 4096; x < 8192; x += 32)
    for (float z = 4096; z < 8192; z += 32)
      if (const float h = g.height(x, z); h > 5) return {x, z, h};
  return {4096, 4096, g.height(4096, 4096)};
}

// 160 live spots on the ground and 400 drops 1.5 above it, none of which
// lands in the next frame.
fx::Effects full_pools(std::shared_ptr<const sim::Ground> ground) {
  const Spot p = land_point(*ground);
  fx::Effects fx;
  fx.setup(ground);
  for (int i = 0; i < 12; ++i) fx.spill({p.x, p.h - 1, p.z}, {}, false, 100, true);
  fx.step(kFrame, 3);
  for (int i = 0; i < 12; ++i) fx.spill({p.x, p.h + 1.5f, p.z}, {}, false, 100, true);
  return fx;
}

// Times one step of a fresh copy of `prepared` per iteration.
fx::Effects run_step(benchmark::State& state, const fx::Effects& prepared) {
  fx::Effects fx = prepared;
  for (auto _ : state) {
    state.PauseTiming();
    fx = prepared;
    state.ResumeTiming();
    fx.step(kFrame, 3);
    benchmark::DoNotOptimize(fx.view(0).data());
  }
  return fx;
}

void check_full(benchmark::State& state, const fx::Effects& fx) {
  if (fx.shown(0) != 400 || fx.shown(1) != 160) state.SkipWithError("pools not full");
}

void BM_StepFull(benchmark::State& state) {
  const uint8_t level = static_cast<uint8_t>(state.range(0));
  const auto world = level == 1 ? world::WorldGen::create(12345, 0) : world::WorldGen::create(0x80012345u, level);
  check_full(state, run_step(state, full_pools(world)));
}
BENCHMARK(BM_StepFull)->ArgName("level")->Arg(1)->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);

void BM_StepFullFlat(benchmark::State& state) {
  check_full(state, run_step(state, full_pools(std::make_shared<Flat>())));
}
BENCHMARK(BM_StepFullFlat)->Unit(benchmark::kMicrosecond);

// The 400 terrain queries of a full step alone, at the drops' positions.
void BM_DropQueries(benchmark::State& state) {
  const auto world = world::WorldGen::create(0x80012345u, static_cast<uint8_t>(state.range(0)));
  const fx::Effects fx = full_pools(world);
  for (auto _ : state) {
    float sum = 0;
    for (const fx::Drop& d : fx.drops()) sum += world->height(d.x, d.z);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DropQueries)->ArgName("level")->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);

// 256 flying objects of each kind over level-1 terrain, all drawn.
void BM_StepFlying(benchmark::State& state) {
  const auto world = world::WorldGen::create(12345, 0);
  const Spot p = land_point(*world);
  fx::Effects prepared;
  prepared.setup(world);
  for (int64_t id = 0; id < 768; ++id)
    prepared.launch(id, id % 3, {p.x, p.h + 20, p.z}, {static_cast<float>(id % 7) - 3, 5, 2}, 9.8f);
  const fx::Effects fx = run_step(state, prepared);
  if (fx.shown(2) != 256 || fx.shown(3) != 256 || fx.shown(4) != 256) state.SkipWithError("not all drawn");
}
BENCHMARK(BM_StepFlying)->Unit(benchmark::kMicrosecond);

}  // namespace
