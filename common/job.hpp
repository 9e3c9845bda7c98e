// One background job at a time that yields one value: the job runs on a
// thread of common::background over whatever its work function captured (a
// snapshot of its inputs) and hands its single outcome back through a
// channel of its own, which the owner polls without waiting. A work function
// that throws, or yields nothing, finishes the job without a result.
//
// When the owner goes while the job runs, the job finishes on its own and
// its result goes with the channel. The library joins every job thread
// before it is unloaded (common/background.hpp).
//
// Thread safety: a Job belongs to one thread (the engine's main thread);
// only the work function runs elsewhere.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/background.hpp"
#include "common/channel.hpp"

namespace common {

template <typename T>
class Job {
 public:
  // The job's work; none when it failed. Runs on the job's thread.
  using Work = std::function<std::optional<T>()>;
  // Starts a task on a new thread (common::background::spawn by default).
  using Spawn = std::function<std::expected<void, std::string>(std::function<void()>)>;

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

  // Starts `work` on a new thread. Does nothing while a job is held (the
  // caller checks `busy` first). Error: the spawn's ("failed to spawn
  // thread"); no job is held then.
  std::expected<void, std::string> start(Work work) {
    if (channel_) return {};
    auto channel = std::make_shared<Outcomes>();
    auto started = spawn_([channel, work = std::move(work)]() mutable {
      std::unique_ptr<T> result;
      try {
        if (std::optional<T> made = work()) result = std::make_unique<T>(std::move(*made));
      } catch (...) {
        result.reset();
      }
      work = nullptr;  // the job's inputs go before its result is announced
      channel->push(std::move(result));
    });
    if (!started) return std::unexpected(started.error());
    channel_ = std::move(channel);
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
    if (!*got) return {State::Failed, std::nullopt};
    return {State::Ready, std::move(**got)};
  }

 private:
  // Exactly one value per job: the result, or null when the work failed.
  using Outcomes = Channel<std::unique_ptr<T>>;

  Spawn spawn_;
  std::shared_ptr<Outcomes> channel_;
};

}  // namespace common
