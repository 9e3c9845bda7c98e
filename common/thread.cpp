#include "common/thread.hpp"

#include <pthread.h>

#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace common {

struct Thread::State {
  std::shared_ptr<std::atomic<bool>> done;
  std::jthread thread;
};

namespace {

using StatePtr = std::unique_ptr<Thread::State>;

bool ended(const StatePtr& s) noexcept { return s->done->load(std::memory_order_acquire); }

// Joins a thread; a thread cannot wait for itself, so on its own thread it
// is detached (it is about to leave code it runs anyway).
void finish(StatePtr s) noexcept {
  if (!s) return;
  if (s->thread.get_id() == std::this_thread::get_id()) {
    s->thread.detach();
  } else if (s->thread.joinable()) {
    s->thread.join();
  }
}

// The threads let go of.
class Registry {
 public:
  void keep(StatePtr state) noexcept {
    if (ended(state)) {
      finish(std::move(state));  // joins at once
      return;
    }
    std::vector<StatePtr> gone;
    {
      const std::lock_guard lock(mutex_);
      if (!closed_) {
        take_ended(gone);
        kept_.push_back(std::move(state));
      }
    }
    if (state) {
      // The process is exiting and the list has been ended: nothing would
      // end this thread any more, so it ends now.
      state->thread.request_stop();
      finish(std::move(state));
    }
    for (StatePtr& s : gone) finish(std::move(s));
  }

  void end_all() noexcept {
    std::vector<StatePtr> all;
    {
      const std::lock_guard lock(mutex_);
      all.swap(kept_);
    }
    for (StatePtr& s : all) s->thread.request_stop();
    for (StatePtr& s : all) finish(std::move(s));
  }

  void close() noexcept {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    end_all();
  }

  std::size_t count() noexcept {
    std::vector<StatePtr> gone;
    std::size_t n = 0;
    {
      const std::lock_guard lock(mutex_);
      take_ended(gone);
      n = kept_.size();
    }
    for (StatePtr& s : gone) finish(std::move(s));
    return n;
  }

 private:
  // Moves the ended threads out of the list (called with the lock held; they
  // are joined after it is released).
  void take_ended(std::vector<StatePtr>& gone) {
    for (StatePtr& s : kept_) {
      if (ended(s)) gone.push_back(std::move(s));
    }
    std::erase(kept_, nullptr);
  }

  std::mutex mutex_;
  std::vector<StatePtr> kept_;
  bool closed_ = false;
};

// Never destroyed, so that a thread let go of from any static destructor
// still finds it. It lives in the library's own static storage rather than
// on the heap: once the library is unloaded nothing of it is left behind as
// an unreachable allocation.
Registry& registry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* const r = ::new (static_cast<void*>(storage)) Registry;
  return *r;
}

// Ends the threads let go of when the library is unloaded or the process
// exits. OpenSSL registers its own clean-up at exit when it is first used,
// and a thread still in a TLS call must end before that clean-up runs:
// making OpenSSL ready before this object is complete orders its clean-up
// after this object's destructor.
struct EndAtExit {
  EndAtExit() { OPENSSL_init_ssl(0, nullptr); }
  ~EndAtExit() { registry().close(); }
};

void arm() { static EndAtExit end_at_exit; }

void set_name(const std::string& name) {
  const std::string short_name = name.substr(0, 15);
#if defined(__APPLE__)
  pthread_setname_np(short_name.c_str());  // names the calling thread only
#else
  pthread_setname_np(pthread_self(), short_name.c_str());
#endif
}

}  // namespace

std::expected<Thread, std::string> Thread::start(std::string name, Body body) {
  arm();  // made before any thread can need it
  auto state = std::make_unique<State>();
  state->done = std::make_shared<std::atomic<bool>>(false);
  try {
    state->thread = std::jthread([name = std::move(name), body = std::move(body),
                                  done = state->done](std::stop_token stop) mutable {
      if (!name.empty()) set_name(name);
      {
        // The body and everything it holds go before the thread says it is
        // done, so that joining an ended thread never waits for them.
        Body local = std::exchange(body, nullptr);
        try {
          local(std::move(stop));
        } catch (...) {
          // A failing body ends its thread, not the process; it reports its
          // outcome through its own channel.
        }
      }
      done->store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return Thread(std::move(state));
}

Thread::Thread() noexcept = default;
Thread::Thread(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (state_) registry().keep(std::move(state_));
    state_ = std::move(other.state_);
  }
  return *this;
}

Thread::~Thread() {
  if (state_) registry().keep(std::move(state_));
}

void Thread::request_stop() noexcept {
  if (state_) state_->thread.request_stop();
}

std::stop_source Thread::stop_source() const noexcept {
  return state_ ? state_->thread.get_stop_source() : std::stop_source(std::nostopstate);
}

bool Thread::done() const noexcept { return !state_ || ended(state_); }

void Thread::join() noexcept {
  if (!state_) return;
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    registry().keep(std::move(state_));
    return;
  }
  finish(std::move(state_));
}

void Thread::stop_and_join() noexcept {
  request_stop();
  join();
}

void end_threads() noexcept { registry().end_all(); }

std::size_t let_go_threads() noexcept { return registry().count(); }

}  // namespace common
