// Threads that share one piece of work and are waited for by the thread that
// started them. An exception that leaves a thread's function ends the whole
// process, so each helper's work runs under a guard that keeps the first
// exception of all of them; the waiting thread rethrows it once every helper
// has ended, and the failure travels on as it would have on one thread (a
// world build on a worker reports it; a call of the scripts fails).
//
// Thread safety: `guard`'s callable runs on any of the threads; `rethrow`
// on the waiting thread after the others have been joined.
#pragma once

#include <concepts>
#include <exception>
#include <mutex>
#include <utility>

namespace common {

class FirstFailure {
 public:
  // A callable that runs `work` with its arguments and keeps what it
  // throws. `work` must outlive every call of it.
  template <typename Work>
  auto guard(Work& work) {
    // Constrained, so that std::jthread, which hands a stop token to a
    // callable that takes one, sees that this one takes only what `work`
    // does.
    return [this, &work]<typename... Args>(Args&&... args) noexcept
             requires std::invocable<Work&, Args...>
    {
      try {
        work(std::forward<Args>(args)...);
      } catch (...) {
        keep(std::current_exception());
      }
    };
  }

  void keep(std::exception_ptr e) noexcept {
    std::lock_guard lock(mutex_);
    if (!first_) first_ = std::move(e);
  }

  bool failed() noexcept {
    std::lock_guard lock(mutex_);
    return first_ != nullptr;
  }

  // Throws the first exception kept, if any.
  void rethrow() {
    std::lock_guard lock(mutex_);
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
};

}  // namespace common
