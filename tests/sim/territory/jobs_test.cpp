// Worker counts of the whole-world jobs, and job threads
// that are stopped, never waited for, when a newer job starts, that tell
// their owner why they failed, and that are stopped and joined by the
// library's end.
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <latch>
#include <new>
#include <stop_token>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/thread.hpp"
#include "sim/territory/jobs.hpp"
#include "tests/support/refuse_threads.hpp"

namespace {

TEST(JobWorkers, FromTheProcessorCount) {
  struct Case {
    unsigned processors, workers;
  } cases[] = {{0, 4}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}, {10, 8}, {64, 8}};
  for (const Case& c : cases) EXPECT_EQ(territory::job_workers(c.processors), c.workers) << c.processors;
  EXPECT_GE(territory::job_workers(), 1u);
}

// A job's thread is named for its kind, and one the system refuses starts
// no job.
TEST(JobThreads, NamedAndRefused) {
  struct Case {
    const char* name;
    std::string want;
  };
  for (const Case& c : {Case{"", "zelk-map"}, Case{"zelk-map-tiles", "zelk-map-tiles"}}) {
    std::optional<territory::JobThreads> owner;
    if (c.name[0] == '\0')
      owner.emplace();
    else
      owner.emplace(territory::JobThreads::Spawn{}, c.name);
    territory::JobThreads& jobs = *owner;
    std::string got;
    ASSERT_TRUE(jobs.start([&](std::stop_token) {
      char buf[16] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      got = buf;
    }));
    jobs.wait();
    EXPECT_EQ(got, c.want);
    const test_support::RefuseThreads refused;
    EXPECT_FALSE(jobs.start([](std::stop_token) {}));
    EXPECT_EQ(jobs.running(), 0u);
  }
}

// A newer job asks the older one to stop; the caller never waits for it.
TEST(JobThreads, ANewerJobStopsTheOlderOne) {
  territory::JobThreads jobs;
  std::mutex m;
  std::condition_variable_any cv;
  bool first_saw_stop = false;
  ASSERT_TRUE(jobs.start([&](std::stop_token stop) {
    // Sleeps until asked to stop.
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    first_saw_stop = stop.stop_requested();
  }));
  EXPECT_EQ(jobs.running(), 1u);
  std::atomic<bool> second_ran = false;
  ASSERT_TRUE(jobs.start([&](std::stop_token) { second_ran = true; }));
  jobs.wait();
  EXPECT_TRUE(first_saw_stop);
  EXPECT_TRUE(second_ran);
  EXPECT_EQ(jobs.running(), 0u);

  // A job that throws just ends.
  ASSERT_TRUE(jobs.start([](std::stop_token) { throw std::runtime_error("lost"); }));
  jobs.wait();
  EXPECT_EQ(jobs.running(), 0u);
}

// A job that throws tells its owner why, on its own thread; one asked to
// stop says nothing.
TEST(JobThreads, AFailedJobSaysWhy) {
  struct Case {
    const char* what;
    territory::JobThreads::Job job;
    const char* reason;
  };
  const Case cases[] = {
      {"memory", [](std::stop_token) { throw std::bad_alloc(); }, "out of memory"},
      {"a text", [](std::stop_token) { throw std::runtime_error("lost"); }, "lost"},
      {"no exception", [](std::stop_token) { throw 7; }, "unknown failure"},
      {"a stopped job", [](std::stop_token) { throw std::bad_alloc(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex mutex;
    std::vector<std::string> told;
    const bool stop_first = std::string_view(c.reason).empty();
    {
      territory::JobThreads jobs;
      std::latch go(1);
      ASSERT_TRUE(jobs.start(
          [&go, job = c.job](std::stop_token stop) {
            go.wait();
            job(stop);
          },
          [&](std::string why) {
            const std::lock_guard lock(mutex);
            told.push_back(std::move(why));
          }));
      if (stop_first) jobs.stop_all();
      go.count_down();
      jobs.wait();
    }
    const std::vector<std::string> want = stop_first ? std::vector<std::string>{} : std::vector<std::string>{c.reason};
    EXPECT_EQ(told, want);
  }
}

// The jobs' threads are let go of as they start, so that the library's end
// stops and joins them with every other thread of the library, even while
// their owner (a process-wide slot) lives on; `running` and `wait` still
// follow them.
TEST(JobThreads, TheLibrarysEndStopsAndJoinsThem) {
  common::end_threads();
  territory::JobThreads jobs;
  std::atomic<bool> saw_stop = false;
  ASSERT_TRUE(jobs.start([&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    saw_stop = true;
  }));
  EXPECT_EQ(jobs.running(), 1u);
  EXPECT_EQ(common::let_go_threads(), 1u);
  common::end_threads();
  EXPECT_TRUE(saw_stop);
  EXPECT_EQ(jobs.running(), 0u);
  jobs.wait();  // nothing left to wait for
}

}  // namespace
