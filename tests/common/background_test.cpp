// Background tasks: let go of at once, waited for all together by the
// library's end, asked to stop by their owner's stop source or by the
// library's end, a failing task ends only its own thread, a thread the
// system refuses is reported, and the threads are named for their kind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <pthread.h>

#include "common/background.hpp"
#include "common/job.hpp"
#include "common/thread.hpp"
#include "tests/support/refuse_threads.hpp"
#include "tests/support/starve_threads.hpp"

namespace {

TEST(Background, TheEndWaitsForEveryTaskAndCountsTheLiveOnes) {
  common::end_threads();
  std::promise<void> go;
  auto f = go.get_future().share();
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(common::background::spawn([f, &finished](std::stop_token) {
      f.wait();
      ++finished;
    }));
  EXPECT_EQ(common::let_go_threads(), 3u);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    go.set_value();
  });
  common::end_threads();  // the tasks take no stop request: it waits
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(common::let_go_threads(), 0u);
  release.join();
  // A task that throws ends its thread only.
  ASSERT_TRUE(common::background::spawn([](std::stop_token) { throw std::runtime_error("task failed"); }));
  common::end_threads();
  EXPECT_EQ(common::let_go_threads(), 0u);
}

// A task is handed its thread's stop token: the stop source its owner keeps
// asks it to stop, and so does the library's end for a task whose owner
// kept none.
TEST(Background, TheOwnersStopSourceAndTheEndAskTheTaskToStop) {
  common::end_threads();
  const auto until_stopped = [](std::atomic<bool>& saw) {
    return [&saw](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      saw = true;
    };
  };
  std::atomic<bool> first{false}, second{false};
  auto owned = common::background::spawn(until_stopped(first));
  ASSERT_TRUE(owned);
  ASSERT_TRUE(common::background::spawn_explained(until_stopped(second)));
  EXPECT_EQ(common::let_go_threads(), 2u);
  owned->request_stop();
  while (common::let_go_threads() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  common::end_threads();
  EXPECT_TRUE(second);
  EXPECT_EQ(common::let_go_threads(), 0u);
}

// A thread the system refuses: spawn says so in a few words, and
// spawn_explained adds the system's text.
TEST(BackgroundDeathTest, ARefusedThreadIsReportedWithTheSystemsText) {
  if (!test_support::kCanStarveThreads) GTEST_SKIP() << "not under the sanitizers";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto report = [](bool explained) {
    if (!test_support::starve_threads()) std::_Exit(3);
    const auto task = [](std::stop_token) {};
    const auto r = explained ? common::background::spawn_explained(task) : common::background::spawn(task);
    std::fprintf(stderr, "[%s]\n", r ? "started" : r.error().c_str());
    std::_Exit(r ? 1 : 0);
  };
  EXPECT_EXIT(report(false), testing::ExitedWithCode(0), "\\[failed to spawn thread\\]");
  EXPECT_EXIT(report(true), testing::ExitedWithCode(0), "\\[failed to spawn thread: [A-Za-z].+\\]");
}

// A task's thread carries its kind's name when the owner tells it, and
// "zelk-job" otherwise.
TEST(Background, TasksRunOnNamedThreads) {
  struct Case {
    const char* want;
    common::background::Spawn spawn;
  };
  const Case cases[] = {
      {"zelk-job", common::background::spawn},
      {"zelk-job", common::background::spawn_explained},
      {"zelk-land", common::background::named_spawn("zelk-land")},
      {"zelk-fartrees", common::background::named_spawn("zelk-fartrees")},
  };
  for (const Case& c : cases) {
    std::promise<std::string> named;
    auto got = named.get_future();
    ASSERT_TRUE(c.spawn([&named](std::stop_token) {
      char buf[16] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      named.set_value(buf);
    }));
    EXPECT_EQ(got.get(), c.want);
  }
  common::end_threads();
}

// A thread refused at the start of a job ends that job with "failed to spawn
// thread: " and the system's text, as the scene classes report it: the
// spawns that explain, and a job of the default kind.
TEST(Background, AJobWhoseThreadIsRefusedSaysWhy) {
  const test_support::RefuseThreads refused;
  const auto task = [](std::stop_token) {};
  const std::string want = "failed to spawn thread: Resource temporarily unavailable";
  EXPECT_EQ(common::background::spawn_explained(task).error(), want);
  EXPECT_EQ(common::background::named_spawn("zelk-land")(task).error(), want);
  EXPECT_EQ(common::background::spawn(task).error(), "failed to spawn thread");
  common::Job<int> job;
  const auto started = job.start([](std::stop_token) -> std::expected<int, std::string> { return 1; });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), want);
  EXPECT_FALSE(job.busy());
  EXPECT_EQ(refused.refused(), 4);
  EXPECT_EQ(common::let_go_threads(), 0u);
}

}  // namespace
