#include "extension/land.hpp"

#include <exception>
#include <expected>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>

#include "common/background.hpp"
#include "common/failure.hpp"
#include "engine/allocation.hpp"
#include "engine/load_registry.hpp"
#include "engine/packed.hpp"
#include "extension/grid.hpp"
#include "extension/helpers.hpp"
#include "extension/job_failure.hpp"
#include "scene/land/bake.hpp"
#include "scene/world/terrain.hpp"

namespace extension {
namespace {

// The bake's grid function over the scoped workers of `grid`.
struct WorkerGrid {
  unsigned workers;
  template <typename CellFn>
  auto operator()(std::size_t n, const CellFn& cell, std::stop_token stop) const {
    using C = decltype(cell(std::size_t{0}, std::size_t{0}));
    return grid<C>(n, cell, workers == 0 ? available_workers() : workers, stop);
  }
};

std::expected<scene::land::Grids, std::string> bake_on(const world::WorldGen& gen, double x0, double z0,
                                                       double step, int64_t n, unsigned workers,
                                                       std::stop_token stop = {}) {
  return scene::land::bake(scene::GenTerrain(gen), x0, z0, step, n, WorkerGrid{workers}, stop);
}

// How a job was started: the method its failure is reported as.
enum LandJobTag : uint32_t { kLandStart = 0, kLandStartSeed = 1 };

const char* land_started_by(uint32_t tag) { return tag == kLandStartSeed ? "ZelkLand.start_seed" : "ZelkLand.start"; }

}  // namespace

// A job thread the system refuses fails `start` with the system's text, as
// the immediate bake's worker threads do.
ZelkLand::ZelkLand() : jobs_(common::background::named_spawn("zelk-land")) {}

void ZelkLand::setup(const engine::Ref<ZelkWorld>& world) {
  world_ = world ? world->generator() : nullptr;
}

void ZelkLand::launch(std::string name, double x0, double z0, double step, int64_t n,
                      bool seed_only) {
  if (!world_ || !scene::land::check_window(x0, z0, step, n)) return;
  auto work = [gen = world_, x0, z0, step, n, seed_only, workers = workers_](std::stop_token stop) {
    common::fault_point("land");
    if (!seed_only) return bake_on(*gen, x0, z0, step, n, workers, stop);
    // Same seed, level and rivers, no building pads.
    const auto bare = world::WorldGen::with_drainage(gen->seed, gen->level, gen->drainage());
    return bake_on(*bare, x0, z0, step, n, workers, stop);
  };
  // A refused thread fails the call when told (the 1st, 2nd, 4th, ... in a
  // row, or a new cause): a script that asks every frame is not flooded.
  if (auto started = jobs_.start(std::move(name), std::move(work), seed_only ? kLandStartSeed : kLandStart); !started)
    fail_spawn(started.error(), false);
}

void ZelkLand::start(std::string name, double x0, double z0, double step, int64_t n) {
  launch(std::move(name), x0, z0, step, n, false);
}

void ZelkLand::start_seed(std::string name, double x0, double z0, double step, int64_t n) {
  launch(std::move(name), x0, z0, step, n, true);
}

bool ZelkLand::busy(std::string name) const {
  // The jobs of the name that ended without a result are noticed (and said)
  // here: a failed job is not busy.
  for (;;) {
    const scene::land::Jobs::Ready found = jobs_.ready(name);
    if (found.state != scene::land::Jobs::State::Failed) break;
    report_job_failure(land_started_by(found.tag), found.error, found.times, found.told);
  }
  return jobs_.busy(name);
}

engine::Dictionary ZelkLand::take(std::string name) {
  const scene::land::Jobs::Ready found = jobs_.ready(name);
  if (found.state == scene::land::Jobs::State::Failed)
    report_job_failure(land_started_by(found.tag), found.error, found.times, found.told);
  if (!found.result) return {};
  // Packed first and let go of after: when the engine has no room for a
  // list, the throw leaves the bake held for the next take.
  return hand_over_([&] {
    engine::Dictionary d = to_dict(*found.result);
    jobs_.release(name);
    return d;
  });
}

engine::Dictionary ZelkLand::bake_now(double x0, double z0, double step, int64_t n) const {
  if (!world_) return {};
  std::expected<scene::land::Grids, std::string> made = std::unexpected(std::string());
  try {
    common::fault_point("land now");
    made = bake_on(*world_, x0, z0, step, n, workers_);
  } catch (const std::system_error& e) {
    spawn_failed(e);  // a worker that could not start fails the call, with the system's text
  }
  // Exhausted memory fails the call as "out of memory", as for any method:
  // an empty Dictionary would read as a window outside the limits.
  if (!made) return {};  // a window outside the limits
  return to_dict(*made);
}

engine::Dictionary to_dict(const scene::land::Grids& g) {
  engine::Dictionary d;
  put(d, "x0", g.x0);
  put(d, "z0", g.z0);
  put(d, "step", g.step);
  put(d, "n", static_cast<int64_t>(g.n));
  put(d, "ms", g.ms);
  put(d, "height", engine::PackedFloat32Array(g.height));
  put(d, "water", engine::PackedFloat32Array(g.water));
  put(d, "sheet", engine::PackedFloat32Array(g.sheet));
  if (!g.fall_mask.empty()) {
    put(d, "falls", engine::PackedFloat32Array(g.falls));
    put(d, "fall_mask", engine::PackedByteArray(g.fall_mask));
  }
  put(d, "flow", engine::PackedByteArray(g.flow));
  put(d, "color", engine::PackedByteArray(g.color));
  put(d, "grass", engine::PackedByteArray(g.grass));
  put(d, "splat_a", engine::PackedByteArray(g.splat_a));
  put(d, "splat_b", engine::PackedByteArray(g.splat_b));
  put(d, "normal", engine::PackedByteArray(g.normal));
  return d;
}

namespace {

const engine::ClassRecord<ZelkLand> kLandClass;

const engine::MethodBlock<ZelkLand> kLandMethods([](engine::ClassBinder<ZelkLand>& c) {
  c.bind("setup", &ZelkLand::setup, "world");
  c.bind("start", &ZelkLand::start, "name", "x0", "z0", "step", "n");
  c.bind("start_seed", &ZelkLand::start_seed, "name", "x0", "z0", "step", "n");
  c.bind("busy", &ZelkLand::busy, "name");
  c.bind("take", &ZelkLand::take, "name");
  c.bind("bake_now", &ZelkLand::bake_now, "x0", "z0", "step", "n");
});

}  // namespace

}  // namespace extension
