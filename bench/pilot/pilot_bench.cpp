// What the pilot and the autopilot cost on the engine's main thread: the
// worst pilot frame (15 fixed steps), planning a route (on one thread, and
// shared out to every processor as the session plans) and the frame in
// which a sidestep begins, on real terrain at generation levels 1, 4 and 7.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "netclient/pilot/autopilot.hpp"
#include "netclient/pilot/pilot.hpp"
#include "sim/walker/scene.hpp"
#include "sim/world/world_gen.hpp"

namespace {

// A world with the session's collision parts (its own scatter as rocks, no
// buildings) and land positions to start from.
struct World {
  std::shared_ptr<const world::WorldGen> gen;
  std::shared_ptr<walker::Rocks> rocks = std::make_shared<walker::Rocks>();
  std::shared_ptr<const walker::Solids> solids = std::make_shared<walker::Solids>();
  std::vector<std::pair<double, double>> land;  // player positions on land
};

// One world per level, built once: level 1 without versioned rules, 4 and 7
// with them (7 builds the drainage model).
const World& world_at(int level) {
  static std::map<int, World> worlds;
  auto it = worlds.find(level);
  if (it != worlds.end()) return it->second;
  World w;
  w.gen = world::WorldGen::create(level == 1 ? 0x00012345u : 0x80012345u, static_cast<uint8_t>(level));
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(500.0, 7700.0);
  while (w.land.size() < 6) {
    const double x = u(rng), z = u(rng);
    if (w.gen->height_at(x, z) > 2) w.land.emplace_back(x, z);
  }
  return worlds.emplace(level, std::move(w)).first->second;
}

// The worst pilot frame: a frame time of a second or more, which the pilot
// caps at 15 steps, running through the world's own scatter.
void BM_PilotFrame15Steps(benchmark::State& state) {
  const World& w = world_at(static_cast<int>(state.range(0)));
  const walker::Scene scene(*w.gen, {}, {}, w.solids.get(), w.rocks.get());
  const auto [x, z] = w.land[0];
  pilot::Pilot p(x, w.gen->height_at(x, z), z, 0.7);
  const pilot::InputFrame run{1, 0, 0.7f, pilot::kRun};
  int frames = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.advance(run, scene, 1.0f));
    if (++frames % 16 == 0) {  // stay within the same 30 m, caches warm
      state.PauseTiming();
      p.teleport(scene, x, 0, z, 0.7);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_PilotFrame15Steps)->Arg(1)->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);

// Planning a tour from each of six land positions (a settlement 60 units
// off), the ring searches on range(2) threads (0: one per processor, as the
// session plans; 1: the calling thread alone). The first of the three
// iterations also fills the shallow-water tiles the trial walkers cross.
void BM_PlanRoute(benchmark::State& state) {
  const World& w = world_at(static_cast<int>(state.range(0)));
  const auto [x, z] = w.land[static_cast<size_t>(state.range(1))];
  const pilot::Target home[] = {{x + 60, z}};
  const auto threads = static_cast<unsigned>(state.range(2));
  for (auto _ : state) benchmark::DoNotOptimize(pilot::Autopilot::plan(*w.gen, home, 1, x, z, threads));
}
BENCHMARK(BM_PlanRoute)
    ->ArgsProduct({{1, 4, 7}, {0, 1, 2, 3, 4, 5}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The worst case: no cliff within reach (the cliff search walks all 166
// rings) from a point out at sea, deep water found at once.
void BM_PlanRouteNoCliff(benchmark::State& state) {
  const World& w = world_at(static_cast<int>(state.range(0)));
  const auto threads = static_cast<unsigned>(state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(pilot::Autopilot::plan(*w.gen, std::span<const pilot::Target>(), 1, 150, 150, threads));
  }
}
BENCHMARK(BM_PlanRouteNoCliff)
    ->ArgsProduct({{1, 7}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// An autopilot that begins a sidestep in its next frame at (x, z): it has
// stood still for a second, heading for a point 100 east.
pilot::Autopilot about_to_sidestep(double x, double z, int64_t seed) {
  pilot::Autopilot a;
  a.waypoints.push_back({pilot::Leg::Settlement, x + 100, z});
  a.rng = static_cast<uint64_t>(seed);
  a.anchor_x = x;
  a.anchor_z = z;
  a.still = 1;
  return a;
}

// The frame in which a sidestep begins, its 16 x 42 trial steps on this
// thread, at each of the six land positions in turn.
void BM_SidestepFrame(benchmark::State& state) {
  const World& w = world_at(static_cast<int>(state.range(0)));
  const walker::Scene scene(*w.gen, {}, {}, w.solids.get(), w.rocks.get());
  size_t i = 0;
  int64_t seed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto [x, z] = w.land[i++ % w.land.size()];
    const walker::Walker me(x, w.gen->height_at(x, z), z, 0);
    pilot::Autopilot a = about_to_sidestep(x, z, ++seed % 8);
    state.ResumeTiming();
    benchmark::DoNotOptimize(a.input(me, scene, 1.0 / 60));
  }
}
BENCHMARK(BM_SidestepFrame)->Arg(1)->Arg(4)->Arg(7)->Unit(benchmark::kMillisecond);

}  // namespace
