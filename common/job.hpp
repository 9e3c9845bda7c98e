// One background job at a time that yields one value: the job runs on a
// thread of common::background over whatever its work function captured (a
// snapshot of its inputs) and hands its single outcome back through a slot
// of its own, which the owner polls without waiting. The outcome is the
// result, or why there is none: the work's own error text, or the text of
// what it threw (common/failure.hpp: "out of memory" for std::bad_alloc).
// The slot is made before the job starts, so that handing the outcome over
// never allocates, even when memory is what ran out.
//
// Stopping: the work is handed a stop token, which is stopped when the owner
// goes (the Job is destroyed) and when the library ends its threads
// (common/background.hpp). The work should look at it often and then return
// an error; a result made after the stop request is dropped as well, so a
// stopped job never delivers, and its outcome carries no reason (nothing to
// report: nobody wants its result any more).
//
// Thread safety: a Job belongs to one thread (the engine's main thread);
// only the work function runs elsewhere.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "common/background.hpp"
#include "common/failure.hpp"

namespace common {

template <typename T>
class Job {
 public:
  // The job's work: its result, or why there is none. Runs on the job's
  // thread; what it throws ends the job as an error too.
  using Work = std::function<std::expected<T, std::string>(std::stop_token)>;
  // Starts a task on a new thread and answers its stop source
  // (common::background::spawn_explained by default: a "zelk-job" thread).
  using Spawn = background::Spawn;

  // What `take` found.
  enum class State {
    Idle,     // no job
    Running,  // not finished: the job stays
    Ready,    // finished with a result: the job is gone
    Failed,   // finished without a result: the job is gone
  };
  struct Taken {
    State state = State::Idle;
    std::optional<T> result;  // set when Ready
    // When Failed: why, never empty for a job that failed by itself; empty
    // for a job that was stopped (nothing to report).
    std::string error;
  };

  Job() : Job(background::spawn_explained) {}
  explicit Job(Spawn spawn) : spawn_(std::move(spawn)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // Asks a running job to stop; never waits for it.
  ~Job() { stop_.request_stop(); }

  // Starts `work` on a new thread. Does nothing while a job is held (the
  // caller checks `busy` first). Error: the spawn's ("failed to spawn
  // thread: " and the system's text by default); no job is held then.
  std::expected<void, std::string> start(Work work) {
    if (slot_) return {};
    auto slot = std::make_shared<Slot>();
    auto started = spawn_([slot, work = std::move(work)](std::stop_token stop) mutable {
      slot->put(run_work<T>(work, stop));
    });
    if (!started) return std::unexpected(started.error());
    slot_ = std::move(slot);
    stop_ = std::move(*started);
    return {};
  }

  // True from `start` until `take` collects the outcome (or `poll_failure`
  // a failure), finished or not.
  bool busy() const noexcept { return slot_ != nullptr; }

  // Polls the job once, without waiting.
  Taken take() {
    if (!slot_) return {};
    Taken taken = slot_->take(true);
    if (taken.state != State::Running) let_go();
    return taken;
  }

  // Polls the job once for an owner that asks whether it is still busy: a
  // job that ended without a result is collected as `take` would (Failed,
  // with its reason); a finished result stays for `take` (Ready is answered
  // without it, and the job stays busy).
  Taken poll_failure() {
    if (!slot_) return {};
    Taken taken = slot_->take(false);
    if (taken.state == State::Failed) let_go();
    return taken;
  }

 private:
  // Exactly one outcome per job, put by the job's thread as its last act.
  class Slot {
   public:
    void put(std::expected<T, std::string> outcome) noexcept {
      const std::lock_guard lock(mutex_);
      if (outcome)
        result_.emplace(std::move(*outcome));
      else
        error_ = std::move(outcome.error());
      done_ = true;
    }
    // The outcome, once it is there: a result only when `with_result`
    // (else it stays, answered Ready without it).
    Taken take(bool with_result) {
      const std::lock_guard lock(mutex_);
      if (!done_) return {State::Running, std::nullopt, {}};
      if (result_) {
        if (!with_result) return {State::Ready, std::nullopt, {}};
        done_ = false;
        return {State::Ready, std::exchange(result_, std::nullopt), {}};
      }
      done_ = false;
      return {State::Failed, std::nullopt, std::exchange(error_, {})};
    }

   private:
    std::mutex mutex_;
    bool done_ = false;
    std::optional<T> result_;
    std::string error_;
  };

  void let_go() {
    slot_.reset();
    stop_ = std::stop_source(std::nostopstate);
  }

  Spawn spawn_;
  std::shared_ptr<Slot> slot_;
  std::stop_source stop_{std::nostopstate};
};

}  // namespace common
