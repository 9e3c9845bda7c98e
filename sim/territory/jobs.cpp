#include "sim/territory/jobs.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace territory {

JobThreads::JobThreads(Spawn spawn) : spawn_(std::move(spawn)) {
  if (!spawn_) {
    spawn_ = [](std::function<void(std::stop_token)> body) { return std::jthread(std::move(body)); };
  }
}

JobThreads::~JobThreads() {
  stop_all();
  wait();
}

bool JobThreads::start(Job job) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;
  try {
    thread = spawn_([job = std::move(job), ended](std::stop_token stop) mutable {
      {
        // The job and everything it holds (a world generator, say) go
        // before the flag is raised, so that joining an ended thread never
        // waits for their release.
        Job local = std::move(job);
        // A job that fails (memory exhausted by a huge grid, say) ends
        // without a result instead of taking the process down.
        try {
          local(std::move(stop));
        } catch (...) {
        }
      }
      ended->store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    return false;
  }
  if (!thread.joinable()) return false;
  const std::lock_guard lock(mutex_);
  reap_locked();
  for (Entry& e : entries_) e.thread.request_stop();
  entries_.push_back({std::move(thread), std::move(ended)});
  return true;
}

void JobThreads::stop_all() {
  const std::lock_guard lock(mutex_);
  for (Entry& e : entries_) e.thread.request_stop();
}

void JobThreads::wait() {
  std::vector<Entry> all;
  {
    const std::lock_guard lock(mutex_);
    all.swap(entries_);
  }
  for (Entry& e : all) {
    if (e.thread.joinable()) e.thread.join();
  }
}

std::size_t JobThreads::running() const {
  const std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Entry& e : entries_) n += !e.ended->load(std::memory_order_acquire);
  return n;
}

void JobThreads::reap_locked() {
  std::erase_if(entries_, [](Entry& e) {
    if (!e.ended->load(std::memory_order_acquire)) return false;
    if (e.thread.joinable()) e.thread.join();
    return true;
  });
}

unsigned job_workers(unsigned n) noexcept {
  if (n == 0) return 4;
  if (n < 3) return 1;
  return std::min(n - 2, 8u);
}

unsigned job_workers() noexcept { return job_workers(std::thread::hardware_concurrency()); }

void parallel_blocks(unsigned count, const std::function<void(unsigned)>& body) {
  if (count == 0) return;
  // The first failure of any block, rethrown once every block has ended.
  std::mutex failed_mutex;
  std::exception_ptr failed;
  const auto run = [&](unsigned k) {
    try {
      body(k);
    } catch (...) {
      const std::lock_guard lock(failed_mutex);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<unsigned> inline_blocks;
  {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (unsigned k = 1; k < count; ++k) {
      try {
        threads.emplace_back(run, k);
      } catch (const std::system_error&) {
        inline_blocks.push_back(k);
      }
    }
    run(0);
    for (unsigned k : inline_blocks) run(k);
  }  // the threads join here
  if (failed) std::rethrow_exception(failed);
}

}  // namespace territory
