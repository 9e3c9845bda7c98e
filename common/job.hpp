// One background job at a time that yields one value: the job runs on a
// thread of common::background over whatever its work function captured (a
// snapshot of its inputs) and hands its single outcome back through a
// channel of its own, which the owner polls without waiting. A work function
// that throws, or yields nothing, finishes the job without a result.
//
// Stopping: the work is handed a stop token, which is stopped when the owner
// goes (the Job is destroyed) and when the library ends its threads
// (common/background.hpp). The work should look at it often and then return
// nothing; a result made after the stop request is dropped as well, so a
// stopped job never delivers.
//
// Thread safety: a Job belongs to one thread (the engine's main thread);
// only the work function runs elsewhere.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "common/background.hpp"
#include "common/channel.hpp"

namespace common {

template <typename T>
class Job {
 public:
  // The job's work; none when it failed or was stopped. Runs on the job's
  // thread.
  using Work = std::function<std::optional<T>(std::stop_token)>;
  // Starts a task on a new thread and answers its stop source
  // (common::background::spawn by default).
  using Spawn = std::function<std::expected<std::stop_source, std::string>(background::Task)>;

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
  };

  Job() : Job(background::spawn) {}
  explicit Job(Spawn spawn) : spawn_(std::move(spawn)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // Asks a running job to stop; never waits for it.
  ~Job() { stop_.request_stop(); }

  // Starts `work` on a new thread. Does nothing while a job is held (the
  // caller checks `busy` first). Error: the spawn's ("failed to spawn
  // thread"); no job is held then.
  std::expected<void, std::string> start(Work work) {
    if (channel_) return {};
    auto channel = std::make_shared<Outcomes>();
    auto started = spawn_([channel, work = std::move(work)](std::stop_token stop) mutable {
      std::unique_ptr<T> result;
      try {
        if (std::optional<T> made = work(stop)) result = std::make_unique<T>(std::move(*made));
      } catch (...) {
        result.reset();
      }
      work = nullptr;  // the job's inputs go before its result is announced
      if (stop.stop_requested()) result.reset();
      channel->push(std::move(result));
    });
    if (!started) return std::unexpected(started.error());
    channel_ = std::move(channel);
    stop_ = std::move(*started);
    return {};
  }

  // True from `start` until `take` collects the outcome, finished or not.
  bool busy() const noexcept { return channel_ != nullptr; }

  // Polls the job once, without waiting.
  Taken take() {
    if (!channel_) return {};
    std::optional<std::unique_ptr<T>> got = channel_->try_pop();
    if (!got) return {State::Running, std::nullopt};
    channel_.reset();
    stop_ = std::stop_source(std::nostopstate);
    if (!*got) return {State::Failed, std::nullopt};
    return {State::Ready, std::move(**got)};
  }

 private:
  // Exactly one value per job: the result, or null when the work failed.
  using Outcomes = Channel<std::unique_ptr<T>>;

  Spawn spawn_;
  std::shared_ptr<Outcomes> channel_;
  std::stop_source stop_{std::nostopstate};
};

}  // namespace common
