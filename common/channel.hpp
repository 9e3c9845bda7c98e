// A small multi-producer channel. Workers push plain values; the owner polls
// with try_pop and never blocks (the engine's main thread must not stall).
// `pop` blocks and exists for worker-side consumers. Closing it stands for
// the receiving side going away: later pushes report false.
//
// Pushes never block and never drop a value. A producer that can outrun the
// owner bounds the channel itself: it asks `wait_for_room` before taking
// more input, and the owner's pops make the room. The values' size is
// measured by `Weigh` (a function object from a value to bytes; by default
// every value weighs nothing and only the count matters).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace common {

struct Weightless {
  template <typename T>
  std::size_t operator()(const T&) const noexcept {
    return 0;
  }
};

template <typename T, typename Weigh = Weightless>
class Channel {
 public:
  // False (the value dropped) once the channel is closed. All or nothing:
  // when the queue cannot grow (std::bad_alloc) nothing changes, and a value
  // passed as an rvalue is left as it was, so that the caller still holds it.
  bool push(T&& value) { return put(std::move(value)); }
  bool push(const T& value) { return put(value); }

  // Returns the oldest value, or none when the channel is empty.
  std::optional<T> try_pop() {
    std::optional<T> v;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return std::nullopt;
      v.emplace(take_front());
    }
    room_cv_.notify_all();
    return v;
  }

  // Every waiting value, oldest first, in one step: a consumer that drains
  // this way cannot be kept busy by a producer that keeps pushing.
  std::deque<T> take_all() {
    std::deque<T> out;
    {
      std::lock_guard lock(mutex_);
      out.swap(queue_);
      weight_ = 0;
      taken_ += out.size();
    }
    room_cv_.notify_all();
    return out;
  }

  // Blocks until a value arrives or the channel is closed (then none).
  std::optional<T> pop() {
    std::optional<T> v;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return std::nullopt;
      v.emplace(take_front());
    }
    room_cv_.notify_all();
    return v;
  }

  // Waits at most `timeout` until fewer than `max_values` values wait and
  // they weigh less than `max_weight`, or the channel is closed. True when
  // there is room (a closed channel has none).
  bool wait_for_room(std::size_t max_values, std::size_t max_weight, std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto has_room = [&] { return queue_.size() < max_values && weight_ < max_weight; };
    room_cv_.wait_for(lock, timeout, [&] { return closed_ || has_room(); });
    return !closed_ && has_room();
  }

  // After close, pushes are dropped and blocked pops return none once the
  // queue is drained.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
    room_cv_.notify_all();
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

  // The values waiting, and what they weigh together.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  std::size_t weight() const {
    std::lock_guard lock(mutex_);
    return weight_;
  }
  // How many values have ever been taken out: a producer sees from it
  // whether its consumer is taking at all.
  std::size_t taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
  }

 private:
  template <typename V>
  bool put(V&& value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      const std::size_t weight = Weigh{}(value);
      queue_.push_back(std::forward<V>(value));
      weight_ += weight;
    }
    cv_.notify_one();
    return true;
  }

  T take_front() {
    T v = std::move(queue_.front());
    queue_.pop_front();
    weight_ -= Weigh{}(v);
    ++taken_;
    return v;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;       // a value arrived, or closed
  std::condition_variable room_cv_;  // values were taken, or closed
  std::deque<T> queue_;
  std::size_t weight_ = 0;
  std::size_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace common
