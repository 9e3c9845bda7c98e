// An event loop on a hand-driven clock, for the helper's tests in process:
// time moves only when the test says, so the 300 ms and 500 ms rules are
// checked to the millisecond without waiting.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "login/helper.hpp"

namespace login::testing {

class FakeLoop final : public EventLoop {
 public:
  using ms = std::chrono::milliseconds;

  void after(ms delay, Task task) override { timers_.emplace(now_ + delay, Timer{ms(0), std::move(task)}); }
  void every(ms interval, Task task) override { timers_.emplace(now_ + interval, Timer{interval, std::move(task)}); }
  void on_stop_signal(Task task) override { signal_ = std::move(task); }
  // Every call is kept: a correct helper ends once.
  void end(Ending ending) override {
    if (endings.empty()) ended_at = now_;
    endings.push_back(std::move(ending));
  }

  // A stop signal arrives now.
  void raise_signal() {
    if (signal_) signal_();
  }

  // Runs every task due up to `until`, in order, and stops at the first
  // ending as the real loops do.
  void run_until(ms until) {
    while (endings.empty() && !timers_.empty() && timers_.begin()->first <= until) {
      auto node = timers_.extract(timers_.begin());
      now_ = node.key();
      node.mapped().task();
      if (node.mapped().interval != ms(0)) {
        node.key() += node.mapped().interval;
        timers_.insert(std::move(node));
      }
    }
    if (endings.empty()) now_ = until;
  }

  ms now() const { return now_; }

  std::vector<Ending> endings;
  ms ended_at{-1};

 private:
  struct Timer {
    ms interval;
    Task task;
  };
  ms now_{0};
  std::multimap<ms, Timer> timers_;
  Task signal_;
};

}  // namespace login::testing
