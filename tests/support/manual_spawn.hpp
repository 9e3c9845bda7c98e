// A thread starter for tests of background jobs that starts no thread: each
// task waits in a queue until the test runs it on its own thread, so a job's
// states (running, finished but not collected, collected) can be stepped
// exactly, without sleeping. It can also refuse the next start, as a system
// out of threads would.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace test_support {

class ManualSpawn {
 public:
  using Spawn = std::function<std::expected<void, std::string>(std::function<void()>)>;

  // The starter to hand to the job owner; it shares this object's queue.
  Spawn spawn() const {
    return [s = state_](std::function<void()> task) -> std::expected<void, std::string> {
      if (s->refuse) {
        s->refuse = false;
        return std::unexpected(std::string("failed to spawn thread"));
      }
      s->tasks.push_back(std::move(task));
      ++s->started;
      return {};
    };
  }

  // Tasks started and not yet run.
  std::size_t pending() const { return state_->tasks.size(); }
  // Tasks ever started.
  std::size_t started() const { return state_->started; }
  // Runs the oldest waiting task to its end; false when none waits.
  bool run_next() {
    if (state_->tasks.empty()) return false;
    std::function<void()> task = std::move(state_->tasks.front());
    state_->tasks.pop_front();
    task();
    return true;
  }
  // The next start fails with "failed to spawn thread".
  void refuse_next() { state_->refuse = true; }

 private:
  struct State {
    std::deque<std::function<void()>> tasks;
    std::size_t started = 0;
    bool refuse = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace test_support
