// A function that tests install and the library asks at one place (a
// failure to inject into a job, a thread start to refuse). It may be set
// and asked from any thread at once; where none is set (always, outside
// tests) asking costs one atomic load.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

namespace common {

template <typename Fn>
class TestHook {
 public:
  // Sets `fn` (empty: none) and answers the one set before.
  Fn set(Fn fn) {
    const std::lock_guard lock(mutex_);
    set_.store(static_cast<bool>(fn), std::memory_order_release);
    return std::exchange(fn_, std::move(fn));
  }

  // A copy of the function set now, called outside the lock (it may throw,
  // or set another); empty when none is set.
  Fn get() const {
    if (!set_.load(std::memory_order_acquire)) return {};
    const std::lock_guard lock(mutex_);
    return fn_;
  }

 private:
  mutable std::mutex mutex_;
  Fn fn_;
  // Read without the lock by every asking: true only while one is set.
  std::atomic<bool> set_{false};
};

}  // namespace common
