#include "scene/roads/workers.hpp"

#include <system_error>

namespace roads {

Workers& Workers::global() {
  static Workers workers;
  return workers;
}

Workers::~Workers() { join_all(); }

void Workers::join_all() {
  std::vector<Entry> all;
  {
    const std::lock_guard lock(mutex_);
    all.swap(entries_);
  }
  for (Entry& e : all) e.thread.request_stop();
  for (Entry& e : all) {
    if (e.thread.joinable()) e.thread.join();
  }
}

void Workers::reap() {
  // Called with the lock held. A finished thread has released everything
  // its job held; joining it only waits for the thread's own exit.
  std::erase_if(entries_, [](Entry& e) {
    if (!e.done->load(std::memory_order_acquire)) return false;
    if (e.thread.joinable()) e.thread.join();
    return true;
  });
}

std::expected<std::stop_source, std::string> Workers::spawn(std::function<void(std::stop_token)> body) {
  const std::lock_guard lock(mutex_);
  reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  Entry e;
  e.done = done;
  try {
    e.thread = std::jthread([body = std::move(body), done](std::stop_token stop) mutable {
      {
        // The job and everything it holds go before the thread says it is done.
        auto job = std::move(body);
        try {
          job(stop);
        } catch (...) {
          // A failed job ends without a result; its owner sees the mailbox closed.
        }
      }
      done->store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  std::stop_source stop = e.thread.get_stop_source();
  entries_.push_back(std::move(e));
  return stop;
}

std::size_t Workers::threads() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace roads
