// A thread starter for tests of background jobs that starts no thread: each
// task waits in a queue until the test runs it on its own thread, so a job's
// states (running, finished but not collected, collected) can be stepped
// exactly, without sleeping. Each task has a stop source of its own, handed
// to the job's owner as a real start would, so a test can see whether the
// owner asked the job to stop and run it with that request. It can also
// refuse the next start, as a system out of threads would.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

namespace test_support {

class ManualSpawn {
 public:
  using Task = std::function<void(std::stop_token)>;
  using Spawn = std::function<std::expected<std::stop_source, std::string>(Task)>;

  // The starter to hand to the job owner; it shares this object's queue.
  Spawn spawn() const {
    return [s = state_](Task task) -> std::expected<std::stop_source, std::string> {
      if (s->refuse) {
        s->refuse = false;
        return std::unexpected(std::string("failed to spawn thread"));
      }
      s->tasks.push_back({std::move(task), std::stop_source()});
      ++s->started;
      return s->tasks.back().stop;
    };
  }

  // Tasks started and not yet run.
  std::size_t pending() const { return state_->tasks.size(); }
  // Tasks ever started.
  std::size_t started() const { return state_->started; }
  // Whether the oldest waiting task was asked to stop (false when none
  // waits).
  bool next_stopped() const { return !state_->tasks.empty() && state_->tasks.front().stop.stop_requested(); }
  // Runs the oldest waiting task to its end, with its stop token; false
  // when none waits.
  bool run_next() {
    if (state_->tasks.empty()) return false;
    Waiting w = std::move(state_->tasks.front());
    state_->tasks.pop_front();
    w.task(w.stop.get_token());
    return true;
  }
  // Asks every waiting task to stop, as the library's end of its threads
  // does.
  void stop_all() {
    for (Waiting& w : state_->tasks) w.stop.request_stop();
  }
  // The next start fails with "failed to spawn thread".
  void refuse_next() { state_->refuse = true; }

 private:
  struct Waiting {
    Task task;
    std::stop_source stop;
  };
  struct State {
    std::deque<Waiting> tasks;
    std::size_t started = 0;
    bool refuse = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace test_support
