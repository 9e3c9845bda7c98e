// The library's threads when the heap has nothing left: a start fails with
// a text instead of throwing, and letting go of, joining and ending threads
// take no memory, since they run in destructors and at the library's end,
// where a failure could only end the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/thread.hpp"
#include "tests/support/heap_meter.hpp"

namespace {

using namespace std::chrono_literals;
using common::Thread;

std::atomic<int> g_waiting{0};

// Sleeps until its stop token is stopped; counted once it has all it needs.
void until_stopped(const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  g_waiting.fetch_add(1);
  cv.wait(lock, stop, [] { return false; });
}

TEST(ThreadHeap, StartsFailWithATextAndEndingNeedsNoMemory) {
  common::end_threads();
  g_waiting = 0;
  // More of each than the list handles at a time.
  constexpr int kEach = 40;
  std::vector<Thread> ended, running;
  ended.reserve(kEach);
  running.reserve(kEach);
  for (int i = 0; i < kEach; ++i) {
    auto a = Thread::start("zelk-test", [](std::stop_token) {});
    auto b = Thread::start("zelk-test", until_stopped);
    ASSERT_TRUE(a && b);
    ended.push_back(std::move(*a));
    running.push_back(std::move(*b));
  }
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (const Thread& t : ended) {
    while (!t.done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  }
  while (g_waiting.load() < kEach && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);

  heap_meter::set_limit(heap_meter::live());  // not one more byte
  const uint64_t refused_before = heap_meter::refused();
  auto refused = Thread::start("zelk-test", [](std::stop_token) {});
  ended.clear();    // each let go of, and joined since it has ended
  running.clear();  // let go of while still running
  common::end_threads();
  const bool started = refused.has_value();
  const std::size_t left = common::running_threads();
  heap_meter::set_limit(0);

  ASSERT_FALSE(started);
  EXPECT_EQ(refused.error(), "out of memory");
  EXPECT_GT(heap_meter::refused(), refused_before);
  EXPECT_EQ(left, 0u);
}

}  // namespace
