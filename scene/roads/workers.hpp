// Worker threads for background jobs, and the one-result mailbox a job
// hands its result back through.
//
// Jobs must never outlive the library: a job still running when its owner
// goes is asked to stop and left to `Workers`, which joins every finished
// thread when it starts the next one and, when the library is unloaded (or
// the process ends), asks every remaining job to stop and waits for it. So
// the engine's main thread never waits for a job, and no job runs library
// code after the library is gone.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/channel.hpp"

namespace roads {

template <typename T>
class Receiver;

// The sending end: at most one value; dropping it closes the mailbox, so
// that the receiver learns that nothing more will come.
template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    close();
    box_ = std::move(o.box_);
    return *this;
  }
  ~Sender() { close(); }

  void send(T value) {
    if (box_) box_->values.push(std::move(value));
  }

 private:
  struct Box {
    common::Channel<T> values;
    std::atomic<bool> closed{false};
  };
  void close() {
    if (box_) box_->closed.store(true, std::memory_order_release);
    box_.reset();
  }
  std::shared_ptr<Box> box_;

  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> mailbox();
  friend class Receiver<T>;
};

template <typename T>
class Receiver {
 public:
  struct Polled {
    std::optional<T> value;
    bool closed = false;  // no value, and none will ever come
  };
  // Never blocks.
  Polled poll() {
    Polled p;
    if (!box_) {
      p.closed = true;
      return p;
    }
    // Read the flag first: a value sent before the close is then seen.
    const bool closed = box_->closed.load(std::memory_order_acquire);
    p.value = box_->values.try_pop();
    p.closed = !p.value && closed;
    return p;
  }

 private:
  std::shared_ptr<typename Sender<T>::Box> box_;
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> mailbox();
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> mailbox() {
  auto box = std::make_shared<typename Sender<T>::Box>();
  Sender<T> s;
  s.box_ = box;
  Receiver<T> r;
  r.box_ = std::move(box);
  return {std::move(s), std::move(r)};
}

// Starts jobs on threads of their own. Thread-safe.
class Workers {
 public:
  // The library's own, made on first use; joined when the library goes.
  static Workers& global();

  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Asks every job to stop and waits for all of them.
  ~Workers();

  // Runs `body` on a new thread; the body should return soon once its stop
  // token is set. The stop source of the job, or the error "failed to spawn
  // thread" when no thread could be started.
  std::expected<std::stop_source, std::string> spawn(std::function<void(std::stop_token)> body);

  // Threads started and not yet joined (finished ones are joined lazily).
  std::size_t threads() const;
  // Asks every job to stop and waits for all of them.
  void join_all();

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap();

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace roads
