// The sun-shadow baker behind ZelkSunShadow: it keeps the height grid the
// scripts gave, runs one bake at a time on a background thread over a
// shared snapshot of those heights, and keeps the last bake it collected.
//
// States: idle (no job) -> `start` -> baking (`busy`) -> `take` collects the
// bake -> idle with it as `last`. A job whose bake fails (inputs it refuses,
// a worker that cannot start, memory that runs out) is dropped by whichever
// poll notices it first (`take`, `poll` or `start`), which keeps its reason
// for `take_failure` and the previous `last`. `last` always describes the
// last collected bake, never the running one. Failures are counted in a row
// (common/retry.hpp), a thread that cannot be started among them, so that
// the owner says a failure that lasts only now and then; a collected bake
// ends the run. Starting is never held back: the scripts decide when.
//
// Destroying a SunShadow asks its running bake to stop and never waits for
// it; the library's end of its threads stops it too (common/job.hpp). A
// stopped bake leaves no reason.
//
// Thread safety: a SunShadow belongs to one thread (the engine's main
// thread); only the bake runs elsewhere, on its own reference to the heights.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/job.hpp"
#include "common/retry.hpp"
#include "scene/shadow/bake.hpp"

namespace scene::sunshadow {

class SunShadow {
 public:
  using Job = common::Job<Bake>;

  SunShadow() : SunShadow(serial_grid(), common::background::named_spawn("zelk-shadow")) {}
  // `grid` fills each bake's cells (called on the job's thread); `spawn`
  // starts the job's thread.
  SunShadow(GridFn grid, Job::Spawn spawn) : grid_(std::move(grid)), job_(std::move(spawn)) {}

  // The grid function of later bakes (a running one keeps its own).
  void set_grid(GridFn grid) { grid_ = std::move(grid); }

  // Keeps the heights (a new shared buffer: a running job keeps the one it
  // started with), the side n and the spacing. The length is not compared
  // with n * n here; a bake of a buffer too short for n gives no result.
  void set_heights(std::vector<float> heights, uint64_t n, double step);

  // True from `start` until `take` collects the bake or a poll notices its
  // failure.
  bool busy() const noexcept { return job_.busy(); }

  // Starts a bake of the kept heights for the light direction (toward the
  // light) with output spacing out_step, after a `poll`. Does nothing while
  // busy or while the side is below 2. Error: the spawn's, by default
  // "failed to spawn thread: " and the system's text, with its count among
  // the failures in a row (no job then).
  std::expected<void, common::FailureNote> start(const Light& light, double out_step);

  // Polls the job once: true exactly when this call collected a bake (now
  // `last`). False while idle, while the bake runs, and when the job ended
  // without a result (then it is dropped).
  bool take();
  // Polls the job once for a failure only: a job that ended without a
  // result is dropped; a finished bake stays for `take`.
  void poll();
  // Why the last job dropped by a poll ended without a result (the bake's
  // own error text, or "out of memory" and the like), with its count among
  // the failures in a row, once; an empty reason when none failed since the
  // last call, or it was stopped.
  common::FailureNote take_failure() { return std::exchange(failure_, {}); }

  // The run of failures.
  const common::Retry& retry() const noexcept { return retry_; }
  const std::optional<Bake>& last() const noexcept { return last_; }
  uint64_t n() const noexcept { return n_; }
  double step() const noexcept { return step_; }
  const std::shared_ptr<const std::vector<float>>& heights() const noexcept { return heights_; }

 private:
  GridFn grid_;
  Job job_;
  std::optional<Bake> last_;
  common::FailureNote failure_;
  common::Retry retry_;
  std::shared_ptr<const std::vector<float>> heights_ = std::make_shared<const std::vector<float>>();
  uint64_t n_ = 0;
  double step_ = 0;
};

}  // namespace scene::sunshadow
