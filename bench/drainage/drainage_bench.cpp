// The drainage model's construction (run when a world is joined, on the
// engine's main thread) and terrain samples at levels 5 to 7 on one core.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "sim/world/drainage.hpp"
#include "sim/world/world_gen.hpp"

namespace {

constexpr uint32_t kSeed = 0x80012345u;

// Whole build: raw sampling on `threads` threads, then the sequential
// flood, flow, lakes, rivers, segments and buckets.
void BM_DrainageBuild(benchmark::State& state) {
  auto gen = world::WorldGen::bare(kSeed, 5);
  const unsigned threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    auto d = world::Drainage::build(*gen, threads);
    benchmark::DoNotOptimize(d.get());
  }
  state.counters["segments"] = static_cast<double>(world::Drainage::build(*gen, threads)->segments().size());
}
BENCHMARK(BM_DrainageBuild)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sequential passes alone (flood, flow, lakes, rivers, segments and
// buckets) over a raw grid sampled once: what is left when the sampling is
// spread over many cores, and where the working arrays of a build cost.
void BM_DrainageFromRaw(benchmark::State& state) {
  auto gen = world::WorldGen::bare(kSeed, 5);
  const auto model = world::Drainage::build(*gen, 0);
  const std::vector<float> raw(model->raw().begin(), model->raw().end());
  for (auto _ : state) {
    auto d = world::Drainage::from_raw(*gen, raw);
    benchmark::DoNotOptimize(d->get());
  }
}
BENCHMARK(BM_DrainageFromRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole generator as the session makes it when joining (default threads).
void BM_CreateLevel7(benchmark::State& state) {
  for (auto _ : state) {
    auto g = world::WorldGen::create(kSeed, 7);
    benchmark::DoNotOptimize(g.get());
  }
}
BENCHMARK(BM_CreateLevel7)->Unit(benchmark::kMillisecond)->UseRealTime();

// Points spread over the world, a third of them near rivers (where the
// carving does its most work).
std::vector<std::pair<double, double>> points(const world::WorldGen& g) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(0.0, 8192.0), jitter(-20.0, 20.0);
  std::vector<std::pair<double, double>> pts;
  const auto segs = g.drainage()->segments();
  for (int i = 0; i < 4096; ++i) {
    if (i % 3 == 0 && !segs.empty()) {
      const auto& s = segs[rng() % segs.size()];
      pts.emplace_back(s.x0 + jitter(rng), s.z0 + jitter(rng));
    } else {
      pts.emplace_back(u(rng), u(rng));
    }
  }
  return pts;
}

void BM_Terrain(benchmark::State& state) {
  auto g = world::WorldGen::create(kSeed, static_cast<uint8_t>(state.range(0)));
  const auto pts = points(*g);
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ & 4095];
    benchmark::DoNotOptimize(g->terrain(false, p.first, p.second));
  }
}
BENCHMARK(BM_Terrain)->Arg(5)->Arg(6)->Arg(7);

// A bake-like patch: a 64 x 64 grid at 1-unit spacing around a river
// (neighbouring queries share cache lines of the model).
void BM_SamplePatch(benchmark::State& state) {
  auto g = world::WorldGen::create(kSeed, 7);
  const auto& s = g->drainage()->segments()[g->drainage()->segments().size() / 2];
  size_t i = 0;
  for (auto _ : state) {
    const double x = s.x0 - 32 + double(i & 63), z = s.z0 - 32 + double((i >> 6) & 63);
    ++i;
    benchmark::DoNotOptimize(g->sample(x, z));
  }
}
BENCHMARK(BM_SamplePatch);

void BM_Sample(benchmark::State& state) {
  auto g = world::WorldGen::create(kSeed, static_cast<uint8_t>(state.range(0)));
  const auto pts = points(*g);
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ & 4095];
    benchmark::DoNotOptimize(g->sample(p.first, p.second));
  }
}
BENCHMARK(BM_Sample)->Arg(5)->Arg(7);

// Level 4 for comparison: the same points without the carving.
void BM_SampleLevel4(benchmark::State& state) {
  auto g5 = world::WorldGen::create(kSeed, 5);
  auto g = world::WorldGen::create(kSeed, 4);
  const auto pts = points(*g5);
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ & 4095];
    benchmark::DoNotOptimize(g->sample(p.first, p.second));
  }
}
BENCHMARK(BM_SampleLevel4);

void BM_FlowAndFalls(benchmark::State& state) {
  auto g = world::WorldGen::create(kSeed, 7);
  const auto pts = points(*g);
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ & 4095];
    benchmark::DoNotOptimize(g->flow_at(p.first, p.second));
    benchmark::DoNotOptimize(g->falls_near(p.first, p.second));
  }
}
BENCHMARK(BM_FlowAndFalls);

}  // namespace
