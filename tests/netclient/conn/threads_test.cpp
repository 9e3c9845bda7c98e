// Threads that the network client lets go of: named, never waited for by
// their owner, joined once ended, stopped and joined on demand.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "netclient/conn/threads.hpp"

namespace {

using namespace std::chrono_literals;

std::optional<conn::Thread> start(std::string name, conn::Thread::Body body) {
  auto t = conn::Thread::start(std::move(name), std::move(body));
  EXPECT_TRUE(t) << t.error();
  if (!t) return std::nullopt;
  return std::move(*t);
}

template <typename F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Threads, NamedLetGoAndStoppedAtTheEnd) {
  conn::end_background_threads();
  std::atomic<bool> stopped = false;
  std::string name;
  std::atomic<bool> named = false;
  {
    auto t = conn::Thread::start("zelk-net", [&](std::stop_token stop) {
      char buf[16] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      name = buf;
      named = true;
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
      stopped = true;
    });
    ASSERT_TRUE(t) << t.error();
    ASSERT_TRUE(eventually([&] { return named.load(); }));
    EXPECT_EQ(name, "zelk-net");
    EXPECT_FALSE(t->done());
  }  // let go: returns at once, the thread goes on
  EXPECT_FALSE(stopped);
  EXPECT_EQ(conn::background_threads(), 1u);
  conn::end_background_threads();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(conn::background_threads(), 0u);
}

TEST(Threads, EndedThreadsAreJoinedAndFailuresAbsorbed) {
  conn::end_background_threads();
  auto quick = start("a-rather-long-thread-name", [](std::stop_token) {});
  ASSERT_TRUE(quick);
  ASSERT_TRUE(eventually([&] { return quick->done(); }));
  auto failing = start("zelk-boot", [](std::stop_token) { throw std::runtime_error("boom"); });
  ASSERT_TRUE(failing);
  ASSERT_TRUE(eventually([&] { return failing->done(); }));
  quick.reset();
  failing.reset();
  EXPECT_EQ(conn::background_threads(), 0u);

  // Ended after it was let go of: joined the next time the list is looked at.
  std::atomic<bool> release = false;
  auto slow = start("zelk-restart", [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(slow);
  slow.reset();
  EXPECT_EQ(conn::background_threads(), 1u);
  release = true;
  EXPECT_TRUE(eventually([] { return conn::background_threads() == 0; }));
}

}  // namespace
