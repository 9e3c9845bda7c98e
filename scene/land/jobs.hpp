// Named bake jobs: each job runs on a background thread of its own over a
// snapshot of its inputs (whatever its work function captured) and hands its
// one outcome back through a slot of its own (made before the job starts,
// so that handing it over never allocates), which the owner polls without
// waiting. Jobs of one name are collected strictly in start order. A job
// whose work throws, or yields an error, is reported as finished without a
// result, with the reason: the work's error text, or the text of what it
// threw (common/failure.hpp: "out of memory" for std::bad_alloc). A finished
// result can be looked at in place (`ready`) and let go of only once the
// owner has handed it on (`release`), so that an owner that fails to hand
// it over keeps it for the next poll. Threads come from common::background,
// which the library stops and joins before it is unloaded.
//
// Failures are counted in a row over all the jobs of a list (common/retry.hpp),
// a thread that cannot be started among them, so that the owner says a
// failure that lasts only now and then; a job that delivers its result ends
// the run. Starting is never held back: the owner decides when.
//
// Stopping: each job's work is handed a stop token, stopped when the owner
// goes (every job it holds) and when the library ends its threads. A job
// stopped before it delivered reports no result, whatever its work made,
// and no reason.
//
// Thread safety: a `Jobs` belongs to one thread (the engine's main thread);
// only the work functions run elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/background.hpp"
#include "common/retry.hpp"
#include "scene/land/grids.hpp"

namespace scene::land {

class Jobs {
 public:
  // The bake of one job, or why there is none. Runs on the job's thread.
  using Work = std::function<std::expected<Grids, std::string>(std::stop_token)>;
  // Starts a task on a new thread and answers its stop source (by default
  // on a "zelk-land" thread, common::background::named_spawn).
  using Spawn = common::background::Spawn;

  // What `ready` or `take` found for the oldest job of a name.
  enum class State {
    None,     // no job of that name
    Running,  // not finished: the job stays
    Ready,    // finished with a result: held by `ready`, gone after `take`
    Failed,   // finished without a result: the job is gone
  };
  struct Taken {
    State state = State::None;
    std::optional<Grids> result;  // set when Ready
    std::string error;            // when Failed: why; empty for a stopped job
    uint32_t tag = 0;             // the job's, as started
    uint32_t times = 0;           // when Failed with a reason: its count among the failures in a row
    bool told = false;            // when Failed with a reason: whether it is told (common::FailureNote)
  };
  struct Ready {
    State state = State::None;
    const Grids* result = nullptr;  // set when Ready; valid until the next start, release or take
    std::string error;              // when Failed: why; empty for a stopped job
    uint32_t tag = 0;               // the job's, as started
    uint32_t times = 0;             // when Failed with a reason: its count among the failures in a row
    bool told = false;              // when Failed with a reason: whether it is told (common::FailureNote)
  };

  Jobs();
  explicit Jobs(Spawn spawn);
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;
  // Asks every job still held to stop; never waits for them.
  ~Jobs();

  // Starts `work` under `name`, after any jobs of that name already held.
  // `tag` is the owner's own mark of the job (how it was started, say),
  // handed back with its outcome. Error: the spawn's, by default "failed to
  // spawn thread: " and the system's text, with its count among the
  // failures in a row (the list stays as it was).
  std::expected<void, common::FailureNote> start(std::string name, Work work, uint32_t tag = 0);
  // True while a job of that name is held, finished or not.
  bool busy(std::string_view name) const;
  // Polls the oldest job of that name once, without waiting. A job finished
  // with a result stays held, its result kept, until `release`; one
  // finished without a result goes (Failed, with its reason).
  Ready ready(std::string_view name);
  // Lets go of the oldest job of that name once `ready` found its result;
  // nothing otherwise.
  void release(std::string_view name);
  // `ready`, then the result moved out and the job let go of.
  Taken take(std::string_view name);
  // Jobs held.
  std::size_t size() const { return jobs_.size(); }
  // The run of failures.
  const common::Retry& retry() const noexcept { return retry_; }

 private:
  // Exactly one outcome per job, put by its thread as its last act: the
  // result, or why there is none.
  struct Slot {
    std::mutex mutex;
    std::optional<std::expected<Grids, std::string>> outcome;
  };
  struct Job {
    std::string name;
    std::shared_ptr<Slot> slot;
    std::stop_source stop;
    std::optional<Grids> result;  // received, held until released
    uint32_t tag = 0;
  };
  // The oldest job of that name; end() when none.
  std::vector<Job>::iterator oldest(std::string_view name);

  Spawn spawn_;
  std::vector<Job> jobs_;
  common::Retry retry_;
};

}  // namespace scene::land
