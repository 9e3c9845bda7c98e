// Background threads: joined all at once before the library goes, counted
// while they run, and a failing task ends only its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "common/background.hpp"

namespace {

TEST(Background, JoinAllWaitsForEveryThreadAndCountsTheLiveOnes) {
  common::background::join_all();
  std::promise<void> go;
  auto f = go.get_future().share();
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(common::background::spawn([f, &finished] {
      f.wait();
      ++finished;
    }));
  EXPECT_EQ(common::background::live(), 3u);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    go.set_value();
  });
  common::background::join_all();
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(common::background::live(), 0u);
  release.join();
  // A task that throws ends its thread only.
  ASSERT_TRUE(common::background::spawn([] { throw std::runtime_error("task failed"); }));
  common::background::join_all();
  EXPECT_EQ(common::background::live(), 0u);
}

}  // namespace
