#include "netclient/conn/threads.hpp"

#include <pthread.h>

#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace conn {

struct Thread::State {
  std::shared_ptr<std::atomic<bool>> done;
  std::jthread thread;  // joins when destroyed
};

namespace {

// The threads let go of. Its destructor runs when the library unloads or
// the process exits, and ends them all first.
class Background {
 public:
  Background() {
    // OpenSSL registers its own clean-up at exit when it is first used; a
    // thread still in a TLS call must end before that clean-up runs. Making
    // OpenSSL ready before this object is complete orders its clean-up
    // after this object's destructor.
    OPENSSL_init_ssl(0, nullptr);
  }
  ~Background() { end_all(); }

  void keep(std::unique_ptr<Thread::State> state) {
    std::vector<std::unique_ptr<Thread::State>> ended;
    {
      std::lock_guard lock(mutex_);
      for (auto& s : kept_) {
        if (s->done->load(std::memory_order_acquire)) ended.push_back(std::move(s));
      }
      std::erase(kept_, nullptr);
      kept_.push_back(std::move(state));
    }
    // `ended` joins here, outside the lock; the bodies have returned.
  }

  void end_all() noexcept {
    std::vector<std::unique_ptr<Thread::State>> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(kept_);
    }
    for (auto& s : all) s->thread.request_stop();
    all.clear();  // joins each
  }

  std::size_t count() noexcept {
    std::vector<std::unique_ptr<Thread::State>> ended;
    std::lock_guard lock(mutex_);
    for (auto& s : kept_) {
      if (s->done->load(std::memory_order_acquire)) ended.push_back(std::move(s));
    }
    std::erase(kept_, nullptr);
    return kept_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Thread::State>> kept_;
};

Background& background() {
  static Background b;
  return b;
}

}  // namespace

std::expected<Thread, std::string> Thread::start(std::string name, Body body) {
  background();  // made before any thread can need it
  auto state = std::make_unique<State>();
  state->done = std::make_shared<std::atomic<bool>>(false);
  try {
    state->thread = std::jthread([name = std::move(name), body = std::move(body),
                                  done = state->done](std::stop_token stop) {
      const std::string short_name = name.substr(0, 15);
#if defined(__APPLE__)
      pthread_setname_np(short_name.c_str());  // names the calling thread only
#else
      pthread_setname_np(pthread_self(), short_name.c_str());
#endif
      try {
        body(std::move(stop));
      } catch (...) {
        // A failing body ends its thread, not the process.
      }
      done->store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return Thread(std::move(state));
}

Thread::Thread(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (state_) background().keep(std::move(state_));
    state_ = std::move(other.state_);
  }
  return *this;
}

Thread::~Thread() {
  if (!state_) return;
  if (state_->done->load(std::memory_order_acquire)) return;  // joins at once
  background().keep(std::move(state_));
}

void Thread::request_stop() noexcept {
  if (state_) state_->thread.request_stop();
}

bool Thread::done() const noexcept { return !state_ || state_->done->load(std::memory_order_acquire); }

void end_background_threads() noexcept { background().end_all(); }

std::size_t background_threads() noexcept { return background().count(); }

}  // namespace conn
