// The single result of a build that runs either on a worker thread of its
// own or at once on the calling thread, collected by polling: what the
// session's world and solids builds share.
//
// A build that fails on its worker (memory that runs out, say) hands back
// why instead of its result: `take` then finds nothing, now and later, and
// `failure` says why (the text of common::current_failure). A build made at
// once that fails is handed back the same way (`fail`), so that its owner
// treats both alike. A build whose thread was asked to stop (the library
// ending its threads) and failed says nothing.
//
// Owned and polled by one thread (the engine's main thread); only the make
// function runs on the worker. Dropping it lets go of the worker without
// waiting; the result the worker makes is then released unused.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "common/failure.hpp"
#include "netclient/conn/threads.hpp"

namespace session {

template <typename T>
class WorkerResult {
 public:
  // Starts `make` (a copyable callable returning T) on a new thread named
  // `name`. False when no thread can be started (the system refuses it, or
  // there is no memory to start it with): `make` has not run then and
  // nothing is held.
  template <typename Make>
  bool start(const char* name, Make make) noexcept {
    try {
      // Made here, so that the worker hands its outcome over without
      // allocating, even when memory is what ran out.
      auto slot = std::make_shared<Slot>();
      auto body = [make = std::move(make), out = slot](std::stop_token stop) mutable {
        std::expected<T, std::string> made = std::unexpected(std::string());
        try {
          made = make();
        } catch (...) {
          made = std::unexpected(stop.stop_requested() ? std::string() : common::current_failure());
        }
        const std::lock_guard lock(out->mutex);
        out->outcome.emplace(std::move(made));
      };
      auto thread = conn::Thread::start(name, std::move(body));
      if (!thread) return false;
      slot_ = std::move(slot);
      thread_ = std::move(*thread);
      return true;
    } catch (...) {
      return false;
    }
  }

  // Holds a result made at once.
  void set(T value) { ready_ = std::move(value); }

  // Holds, instead of a result, why the build made at once has none (never
  // empty: an empty reason is "unknown failure").
  void fail(std::string why) noexcept {
    failure_ = why.empty() ? std::string(common::kUnknownFailure) : std::move(why);
  }

  // Makes the result at once on the calling thread: `make`'s value, or, when
  // it throws, why (`fail`). Nothing it throws leaves here.
  template <typename Make>
  void make_here(Make& make) noexcept {
    try {
      set(make());
    } catch (...) {
      fail(common::current_failure());
    }
  }

  // The result, once; none while the worker is still at it, and after it
  // failed (see `failure`). Never blocks.
  std::optional<T> take() {
    if (ready_) {
      std::optional<T> out = std::move(ready_);
      ready_.reset();
      return out;
    }
    if (!slot_) return std::nullopt;
    std::optional<std::expected<T, std::string>> got;
    {
      const std::lock_guard lock(slot_->mutex);
      got = std::exchange(slot_->outcome, std::nullopt);
    }
    if (!got) return std::nullopt;
    slot_.reset();
    thread_.reset();
    if (!*got) {
      failure_ = std::move(got->error());
      return std::nullopt;
    }
    return std::move(**got);
  }

  // Why the worker ended without a result, once `take` found that it did
  // (no result will come), or why the build made at once failed; empty
  // otherwise, and for a stopped worker.
  const std::string& failure() const noexcept { return failure_; }

  // Whether a worker is held (until its outcome is taken).
  bool on_worker() const noexcept { return thread_.has_value(); }

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<std::expected<T, std::string>> outcome;
  };

  std::optional<T> ready_;
  std::shared_ptr<Slot> slot_;
  std::optional<conn::Thread> thread_;
  std::string failure_;
};

}  // namespace session
