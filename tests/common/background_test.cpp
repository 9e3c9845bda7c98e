// Background tasks: let go of at once, waited for all together by the
// library's end, and a failing task ends only its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "common/background.hpp"
#include "common/thread.hpp"

namespace {

TEST(Background, TheEndWaitsForEveryTaskAndCountsTheLiveOnes) {
  common::end_threads();
  std::promise<void> go;
  auto f = go.get_future().share();
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(common::background::spawn([f, &finished] {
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
  ASSERT_TRUE(common::background::spawn([] { throw std::runtime_error("task failed"); }));
  common::end_threads();
  EXPECT_EQ(common::let_go_threads(), 0u);
}

}  // namespace
