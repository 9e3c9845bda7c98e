#include "sim/territory/jobs.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <utility>

#include "common/failure.hpp"
#include "common/processors.hpp"

namespace territory {

JobThreads::JobThreads(Spawn spawn, std::string name) : spawn_(std::move(spawn)) {
  if (!spawn_) {
    spawn_ = [name = std::move(name)](common::Thread::Body body) {
      return common::Thread::start(name, std::move(body));
    };
  }
}

JobThreads::~JobThreads() { stop_all(); }

bool JobThreads::start(Job job, Failed failed) {
  {
    // Room for the job's record comes before the job: one that could not be
    // recorded once its thread ran would be neither stopped by a newer job
    // nor waited for.
    const std::lock_guard lock(ends_->mutex);
    reap_locked();
    if (jobs_.size() == jobs_.capacity()) jobs_.reserve(std::max<std::size_t>(4, 2 * jobs_.capacity()));
  }
  auto ended = std::make_shared<bool>(false);
  std::expected<common::Thread, std::string> thread =
      spawn_([job = std::move(job), failed = std::move(failed), ends = ends_, ended](std::stop_token stop) mutable {
        try {
          job(stop);
        } catch (...) {
          if (failed && !stop.stop_requested()) {
            try {
              failed(common::current_failure());
            } catch (...) {
              // Its owner could not keep the reason: the job still ends.
            }
          }
        }
        job = nullptr;  // what the job holds goes before it counts as ended
        failed = nullptr;
        {
          const std::lock_guard lock(ends->mutex);
          *ended = true;
        }
        ends->cv.notify_all();
      });
  if (!thread || !*thread) return false;
  const std::lock_guard lock(ends_->mutex);
  reap_locked();
  for (Started& j : jobs_) j.stop.request_stop();
  jobs_.push_back({thread->stop_source(), std::move(ended)});
  return true;  // the thread is let go of here
}

void JobThreads::stop_all() {
  const std::lock_guard lock(ends_->mutex);
  for (Started& j : jobs_) j.stop.request_stop();
}

void JobThreads::wait() {
  std::unique_lock lock(ends_->mutex);
  ends_->cv.wait(lock, [this] {
    reap_locked();
    return jobs_.empty();
  });
}

std::size_t JobThreads::running() const {
  const std::lock_guard lock(ends_->mutex);
  std::size_t n = 0;
  for (const Started& j : jobs_) n += !*j.ended;
  return n;
}

void JobThreads::reap_locked() {
  std::erase_if(jobs_, [](const Started& j) { return *j.ended; });
}

unsigned job_workers(unsigned n) noexcept {
  if (n == 0) return 4;
  if (n < 3) return 1;
  return std::min(n - 2, 8u);
}

unsigned job_workers() noexcept { return job_workers(common::usable_processors()); }

}  // namespace territory
