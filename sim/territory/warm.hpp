// Warming the map's caches on workers, so that the first map calls after a
// world or territory change do not compute on the engine's main thread: the
// tiles of every hex of a new world (1591 tiles of 19 samples each), and the
// country roads of a territory state (road searches can take seconds). A
// newer request of the same kind cancels the older one. The map calls stay
// correct without warming: a cold call computes what it lacks itself.
//
// Each session has a warmer of its own (a ZelkNet holds one): its jobs work
// for that session alone, so they stop when it goes, and one session's
// request never cancels another's. Thread-safe; meant to be called from the
// engine's main thread, where nothing here waits for a worker.
//
// A job that fails (memory that runs out, say) keeps its reason for
// `take_failures`; taking a tiles failure forgets the world asked for, so
// that asking again warms it again. A stopped job says nothing. Failures
// of each kind are counted in a row (common/retry.hpp), a thread that
// cannot be started among them: after the second, a request of that kind
// starts nothing until a delay has passed (doubling, up to 4 s), and a job
// that ends its work ends the run.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/retry.hpp"
#include "sim/map/territory.hpp"
#include "sim/territory/caches.hpp"
#include "sim/territory/jobs.hpp"
#include "sim/territory/state.hpp"
#include "sim/world/world_gen.hpp"

namespace territory {

class Warmer {
 public:
  // `caches` must outlive the warmer's jobs, which may still be ending
  // after the warmer has gone (the process-wide `map_caches()` do).
  explicit Warmer(Caches& caches, JobThreads::Spawn spawn = {});
  // Asks the jobs to stop, without waiting for them.
  ~Warmer() = default;
  Warmer(const Warmer&) = delete;
  Warmer& operator=(const Warmer&) = delete;

  // Computes the tiles of every hex of `world` into the caches on a worker.
  // Asking again for the world last asked for does nothing. False when no
  // thread could start, or failed tile jobs hold this one back (the map
  // then computes tiles when asked).
  bool tiles(std::shared_ptr<const world::WorldGen> world);

  // Plans the country roads of `state` on a worker and keeps the answer in
  // the caches. Does nothing when the answer for these inputs is known or
  // being computed. False when no thread could start, or failed road jobs
  // hold this one back.
  bool roads(MapState state, std::shared_ptr<const world::WorldGen> world);

  // Why the latest job of each kind failed, with its count among the
  // failures of its kind in a row, each once (an empty reason: none failed
  // since the last call).
  struct Failures {
    common::FailureNote tiles;
    common::FailureNote roads;
  };
  Failures take_failures();

  // The clock of the delays after failures (tests).
  void set_clock(common::Retry::Clock clock);

  // Waits for the running jobs (tests; never on a frame).
  void wait();
  // Jobs still running.
  std::size_t running() const;

 private:
  // Shared with the jobs, which may end after the warmer has gone: why the
  // latest of each kind failed, and whether one ended its work since the
  // last take.
  struct Failed {
    std::mutex mutex;
    std::string tiles;
    std::string roads;
    bool tiles_done = false;
    bool roads_done = false;
  };

  Caches& caches_;
  std::shared_ptr<Failed> failed_ = std::make_shared<Failed>();
  JobThreads tile_jobs_;
  JobThreads road_jobs_;
  std::mutex mutex_;
  std::optional<map::territory::WorldKey> tiles_world_;
  std::string roads_signature_;
  common::Retry tiles_retry_;  // guarded by mutex_, as is roads_retry_
  common::Retry roads_retry_;
};

}  // namespace territory
