// What the pilot and the autopilot cost on the engine's main thread: the
// worst pilot frame (15 fixed steps), planning a route, and the frame in
// which a sidestep begins, each on real terrain at generation levels 1, 4
// and 7; and what is left on the main thread when planning and sidestep
// trials run on workers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "netclient/pilot/autopilot.hpp"
#include "netclient/pilot/pilot.hpp"
#include "netclient/pilot/route_planner.hpp"
#include "netclient/session/shared_scene.hpp"
#include "sim/walker/scene.hpp"
#include "sim/world/world_gen.hpp"

namespace {

// The session's walker world with shared ownership of its parts, so that a
// worker may read it: what a session hands the autopilot for sidesteps.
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

// Planning a tour from each of six land positions in turn (a settlement
// 60 units off), on the calling thread.
void BM_PlanRoute(benchmark::State& state) {
  const World& w = world_at(static_cast<int>(state.range(0)));
  const auto [x, z] = w.land[static_cast<size_t>(state.range(1))];
  const pilot::Target home[] = {{x + 60, z}};
  for (auto _ : state) benchmark::DoNotOptimize(pilot::Autopilot::plan(*w.gen, home, 1, x, z));
}
BENCHMARK(BM_PlanRoute)
    ->ArgsProduct({{1, 4, 7}, {0, 1, 2, 3, 4, 5}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The main thread's share of planning on the worker: starting the job, and
// taking the finished plan.
void BM_PlanRouteHandOff(benchmark::State& state) {
  const World& w = world_at(static_cast<int>(state.range(0)));
  const auto [x, z] = w.land[0];
  const std::vector<pilot::Target> home{{x + 60, z}};
  pilot::RoutePlanner planner;
  for (auto _ : state) {
    planner.start(w.gen, home, 1, x, z);
    state.PauseTiming();
    while (!planner.ready()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    state.ResumeTiming();
    benchmark::DoNotOptimize(planner.take());
  }
}
BENCHMARK(BM_PlanRouteHandOff)->Arg(1)->Arg(7)->Unit(benchmark::kMicrosecond)->Iterations(20);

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

// The same frame with the trials handed to a worker: the main thread's
// share (the snapshot and starting the worker).
void BM_SidestepHandOff(benchmark::State& state) {
  const World& w = world_at(static_cast<int>(state.range(0)));
  const walker::Scene scene(*w.gen, {}, {}, w.solids.get(), w.rocks.get());
  const pilot::PlaceSnapshot snapshot = [&w] {
    return std::make_shared<const session::SharedScene>(w.gen, std::vector<walker::Fire>{},
                                                        std::vector<walker::Deck>{}, w.solids, w.rocks);
  };
  const auto [x, z] = w.land[0];
  const walker::Walker me(x, w.gen->height_at(x, z), z, 0);
  for (auto _ : state) {
    state.PauseTiming();
    auto a = std::make_unique<pilot::Autopilot>(about_to_sidestep(x, z, 1));
    state.ResumeTiming();
    benchmark::DoNotOptimize(a->input(me, scene, 1.0 / 60, snapshot));
    state.PauseTiming();
    a.reset();  // stops the worker
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SidestepHandOff)->Arg(1)->Arg(7)->Unit(benchmark::kMicrosecond);

}  // namespace
