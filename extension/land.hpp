// ZelkLand: bakes terrain surface windows for the scripts (heights, water
// levels, the water sheet, waterfall curtains, flow, ground and grass
// colours, layer weights, normals with hollow and snow) over the generator it
// took from a ZelkWorld in `setup`. A bake runs either as a named job on a
// background thread (`start`, `start_seed`), polled with `busy` and `take`,
// or on the calling thread (`bake_now`). The bake itself is the scene core's
// (scene/land); this class keeps the job list and converts the result.
//
// Main thread only. Jobs take their own reference to the generator, so a
// later `setup` never disturbs them. A job that fails (memory that runs
// out, say) is said once on the engine's error output, as the method that
// started it ("ZelkLand.start: out of memory", "ZelkLand.start_seed: ..."),
// by the `busy` or `take` of its name that notices it; it is then gone:
// not busy, nothing to take, and the next start works as ever. A failure
// that lasts (over the jobs of every name) is said on the 1st, 2nd, 4th,
// 8th, ... failure in a row only, with the count ("ZelkLand.start: out of
// memory (failed 8 times in a row)", common/retry.hpp); a bake that arrives
// ends the run. A start whose thread cannot be started fails every time,
// with that count. Freeing the
// object asks its jobs to stop and never waits for them; the library stops
// and joins every job thread when it is deinitialised, within milliseconds
// even for the largest window (a job stopped there is reported by `take` as
// finished without a result, and says nothing).
//
// Windows from the scripts are checked before anything starts: n from 0 to
// 2049, step from 1/16 to 8192, a finite corner (scene::land::check_window).
// Outside them `start` and `start_seed` add no job and `bake_now` returns an
// empty Dictionary, as they do without a generator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/object.hpp"
#include "engine/variant.hpp"
#include "extension/job_failure.hpp"
#include "extension/world.hpp"
#include "scene/land/grids.hpp"
#include "scene/land/jobs.hpp"
#include "sim/world/world_gen.hpp"

namespace extension {

class ZelkLand : public engine::RefCounted {
  ZELK_ENGINE_CLASS(ZelkLand, engine::RefCounted)

 public:
  using Generator = std::shared_ptr<const world::WorldGen>;

  ZelkLand();

  // ---- native code only (not registered) ----

  // Worker threads of each bake's grids: 0 (the default) for one per
  // available processor. Results do not depend on it.
  void set_workers(unsigned workers) noexcept { workers_ = workers; }
  const Generator& generator() const noexcept { return world_; }

  // ---- land block ----

  // Takes the generator the ZelkWorld holds now (none when it holds none).
  void setup(const engine::Ref<ZelkWorld>& world);
  // A bake of the window on a background thread under `name`; the job
  // queues behind any of the same name. A thread that cannot be started
  // fails the call ("failed to spawn thread: " and the system's text) and
  // adds no job.
  void start(std::string name, double x0, double z0, double step, int64_t n);
  // As start, on a generator of the same seed and level that shares the
  // drainage model but has no building pads (the terrain as the seed alone
  // makes it).
  void start_seed(std::string name, double x0, double z0, double step, int64_t n);
  // True while a job of that name is held, finished or not; the oldest
  // ones that failed are said and let go of first.
  bool busy(std::string name) const;
  // The oldest job of that name: its bake Dictionary when it has finished;
  // an empty Dictionary while it runs (the job stays), when it finished
  // without a result (the job goes, said when it failed) and when there is
  // no such job. A bake the engine has no room for fails the call ("out of
  // memory making ...") and stays held, whole, for the next `take`.
  engine::Dictionary take(std::string name);
  // The bake Dictionary of the window, baked on the calling thread (its
  // grids split over scoped workers). A worker thread that cannot be started
  // fails the call ("failed to spawn thread: " and the system's text).
  engine::Dictionary bake_now(double x0, double z0, double step, int64_t n) const;

 private:
  void launch(std::string name, double x0, double z0, double step, int64_t n, bool seed_only);

  Generator world_;
  unsigned workers_ = 0;
  // Polled by `busy` too: noticing that a job failed changes none of the
  // answers, only which call says it.
  mutable scene::land::Jobs jobs_;
  HandOver hand_over_;
};

// The bake as the scripts receive it: "x0", "z0", "step", "n", "ms",
// "height", "water", "sheet", then "falls" and "fall_mask" when the curtain
// pass ran on a non-empty window, then "flow", "color", "grass", "splat_a",
// "splat_b", "normal". Each list is copied once, into the engine's array;
// the grids are only read, so a bake the engine has no room for is left as
// it was.
engine::Dictionary to_dict(const scene::land::Grids& grids);

}  // namespace extension
