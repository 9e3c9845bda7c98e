#include "sim/territory/jobs.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace territory {

JobThreads::JobThreads(Spawn spawn) : spawn_(std::move(spawn)) {
  if (!spawn_) spawn_ = [](common::Thread::Body body) { return common::Thread::start({}, std::move(body)); };
}

JobThreads::~JobThreads() {
  stop_all();
  wait();
}

bool JobThreads::start(Job job) {
  std::expected<common::Thread, std::string> thread = spawn_(std::move(job));
  if (!thread || !*thread) return false;
  const std::lock_guard lock(mutex_);
  reap_locked();
  for (common::Thread& t : threads_) t.request_stop();
  threads_.push_back(std::move(*thread));
  return true;
}

void JobThreads::stop_all() {
  const std::lock_guard lock(mutex_);
  for (common::Thread& t : threads_) t.request_stop();
}

void JobThreads::wait() {
  std::vector<common::Thread> all;
  {
    const std::lock_guard lock(mutex_);
    all.swap(threads_);
  }
  for (common::Thread& t : all) t.join();
}

std::size_t JobThreads::running() const {
  const std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const common::Thread& t : threads_) n += !t.done();
  return n;
}

void JobThreads::reap_locked() {
  // An ended thread is joined as its Thread goes.
  std::erase_if(threads_, [](const common::Thread& t) { return t.done(); });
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
