// A small unbounded multi-producer channel. Workers push plain values; the
// owner polls with try_pop and never blocks (the engine's main thread must
// not stall). `pop` blocks and exists for worker-side consumers. Closing it
// stands for the receiving side going away: later pushes report false.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace common {

template <typename T>
class Channel {
 public:
  // False (the value dropped) once the channel is closed.
  bool push(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // Returns the oldest value, or none when the channel is empty.
  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }

  // Every waiting value, oldest first, in one step: a consumer that drains
  // this way cannot be kept busy by a producer that keeps pushing.
  std::deque<T> take_all() {
    std::deque<T> out;
    std::lock_guard lock(mutex_);
    out.swap(queue_);
    return out;
  }

  // Blocks until a value arrives or the channel is closed (then none).
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }

  // After close, pushes are dropped and blocked pops return none once the
  // queue is drained.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  // Closed and every value taken: nothing will ever come out again.
  bool drained() const {
    std::lock_guard lock(mutex_);
    return closed_ && queue_.empty();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return queue_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace common
