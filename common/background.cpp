#include "common/background.hpp"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace common::background {
namespace {

struct Entry {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

class Registry {
 public:
  // Joins whatever still runs when the process ends, so that no thread of
  // ours outlives the data it reads.
  ~Registry() { join_all(); }

  std::expected<void, std::string> spawn(std::function<void()> task) {
    std::list<Entry> finished;
    std::expected<void, std::string> out;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if (it->done->load(std::memory_order_acquire)) finished.splice(finished.end(), entries_, it);
        it = next;
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      try {
        std::thread t([task = std::move(task), done]() mutable {
          try {
            task();
          } catch (...) {
          }
          task = nullptr;  // release what the task holds before reporting the end
          done->store(true, std::memory_order_release);
        });
        entries_.push_back({std::move(t), std::move(done)});
      } catch (const std::system_error&) {
        out = std::unexpected(std::string("failed to spawn thread"));
      }
    }
    join(finished);  // they have ended: each join returns at once
    return out;
  }

  std::size_t live() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Entry& e : entries_) n += e.done->load(std::memory_order_acquire) ? 0 : 1;
    return n;
  }

  void join_all() {
    std::list<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(entries_);
    }
    join(all);
  }

 private:
  static void join(std::list<Entry>& entries) {
    for (Entry& e : entries) {
      // A task that joins all threads must not wait for itself.
      if (e.thread.get_id() == std::this_thread::get_id())
        e.thread.detach();
      else if (e.thread.joinable())
        e.thread.join();
    }
  }

  mutable std::mutex mutex_;
  std::list<Entry> entries_;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::expected<void, std::string> spawn(std::function<void()> task) {
  return registry().spawn(std::move(task));
}

std::size_t live() { return registry().live(); }

void join_all() { registry().join_all(); }

}  // namespace common::background
