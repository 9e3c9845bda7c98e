// Background jobs of the territory map: each job runs on a thread of its own
// (common/thread.hpp) with a cooperative stop request. Starting a job asks
// the earlier ones to stop; nothing here ever waits for a running job except
// `wait`, so the engine's main thread is never held up by a worker. The
// threads are let go of as they start (only their stop requests and whether
// they ended are kept), so that the library's end of its threads stops and
// joins them too, also those of a process-wide slot that outlives the
// library's deinitialisation. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/thread.hpp"

namespace territory {

class JobThreads {
 public:
  using Job = common::Thread::Body;
  // Told, on the job's thread, why a job ended by throwing (the text of
  // common::current_failure: "out of memory" for std::bad_alloc).
  using Failed = std::function<void(std::string why)>;
  // Starts a thread running a job (common::Thread::start by default). Tests
  // replace it.
  using Spawn = common::StartThread;

  // The jobs' threads are named `name` (by the default spawn).
  explicit JobThreads(Spawn spawn = {}, std::string name = "zelk-map");
  // Asks every job to stop, without waiting: what a job uses beyond its own
  // captures must outlive it (the library's end of its threads joins it at
  // the latest).
  ~JobThreads();
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  // Starts `job` on a new thread, then asks every earlier job to stop. A job
  // that throws ends, and `failed` (when given) is told why, unless the job
  // had been asked to stop (a stopped job says nothing). When no thread can
  // be started nothing changes and the answer is false.
  bool start(Job job, Failed failed = {});
  // Asks every job to stop without waiting.
  void stop_all();
  // Waits for every job to end (tests and shutdown; never on a frame).
  void wait();
  // Jobs started and not yet ended.
  std::size_t running() const;

 private:
  // What the jobs' threads report: that their job has ended (its captures
  // gone). Shared with the threads, so that it outlives a JobThreads whose
  // threads are still finishing.
  struct Ends {
    std::mutex mutex;
    std::condition_variable cv;
  };
  struct Started {
    std::stop_source stop;
    std::shared_ptr<bool> ended;  // guarded by Ends::mutex
  };

  // Forgets the jobs that have ended (called with the lock held).
  void reap_locked();

  Spawn spawn_;
  std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
  std::vector<Started> jobs_;  // guarded by ends_->mutex
};

// Worker count for the whole-world jobs: 4 when the platform cannot tell
// its parallelism n, 1 below 3 processors, otherwise n - 2 but at most 8.
unsigned job_workers(unsigned hardware_concurrency) noexcept;
unsigned job_workers() noexcept;

}  // namespace territory
