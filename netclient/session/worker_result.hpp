// The single result of a build that runs either on a worker thread of its
// own or at once on the calling thread, collected by polling: what the
// session's world and solids builds share.
//
// Owned and polled by one thread (the engine's main thread); only the make
// function runs on the worker. Dropping it lets go of the worker without
// waiting; the result the worker makes is then released unused.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "common/channel.hpp"
#include "netclient/conn/threads.hpp"

namespace session {

template <typename T>
class WorkerResult {
 public:
  // Starts `make` (a copyable callable returning T) on a new thread named
  // `name`. False when no thread can be started: `make` has not run then
  // and nothing is held.
  template <typename Make>
  bool start(std::string name, Make make) {
    auto channel = std::make_shared<common::Channel<T>>();
    auto thread = conn::Thread::start(std::move(name),
                                      [make = std::move(make), out = channel](std::stop_token) mutable {
                                        out->push(make());
                                      });
    if (!thread) return false;
    channel_ = std::move(channel);
    thread_ = std::move(*thread);
    return true;
  }

  // Holds a result made at once.
  void set(T value) { ready_ = std::move(value); }

  // The result, once; none while the worker is still at it. Never blocks.
  std::optional<T> take() {
    if (ready_) {
      std::optional<T> out = std::move(ready_);
      ready_.reset();
      return out;
    }
    if (!channel_) return std::nullopt;
    auto got = channel_->try_pop();
    if (got) {
      channel_.reset();
      thread_.reset();
    }
    return got;
  }

  // Whether a worker is held (until its result is taken).
  bool on_worker() const noexcept { return thread_.has_value(); }

 private:
  std::optional<T> ready_;
  std::shared_ptr<common::Channel<T>> channel_;
  std::optional<conn::Thread> thread_;
};

}  // namespace session
