// The library's threads: named, let go of without waiting and stopped and
// joined at the end, joined once ended, waited for by owners that wait,
// failures absorbed, a body's captures released before it counts as done,
// and a thread that lets go of or joins itself.
#include "common/thread.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using common::Thread;

std::optional<Thread> start(std::string name, Thread::Body body) {
  auto t = Thread::start(std::move(name), std::move(body));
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

// Sleeps until its stop token is stopped.
void until_stopped(const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait(lock, stop, [] { return false; });
}

TEST(Thread, NamedLetGoAndStoppedAtTheEnd) {
  common::end_threads();
  std::atomic<bool> stopped = false;
  std::string name;
  std::atomic<bool> named = false;
  {
    auto t = Thread::start("zelk-net", [&](std::stop_token stop) {
      char buf[16] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      name = buf;
      named = true;
      until_stopped(stop);
      stopped = true;
    });
    ASSERT_TRUE(t) << t.error();
    ASSERT_TRUE(eventually([&] { return named.load(); }));
    EXPECT_EQ(name, "zelk-net");
    EXPECT_FALSE(t->done());
  }  // let go: returns at once, the thread goes on
  EXPECT_FALSE(stopped);
  EXPECT_EQ(common::let_go_threads(), 1u);
  common::end_threads();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(common::let_go_threads(), 0u);
}

TEST(Thread, EndedThreadsAreJoinedAndFailuresAbsorbed) {
  common::end_threads();
  auto quick = start("a-rather-long-thread-name", [](std::stop_token) {});
  ASSERT_TRUE(quick);
  ASSERT_TRUE(eventually([&] { return quick->done(); }));
  auto failing = start("zelk-boot", [](std::stop_token) { throw std::runtime_error("boom"); });
  ASSERT_TRUE(failing);
  ASSERT_TRUE(eventually([&] { return failing->done(); }));
  quick.reset();
  failing.reset();
  EXPECT_EQ(common::let_go_threads(), 0u);

  // Ended after it was let go of: joined the next time the list is looked at.
  std::atomic<bool> release = false;
  auto slow = start("zelk-restart", [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(slow);
  slow.reset();
  EXPECT_EQ(common::let_go_threads(), 1u);
  release = true;
  EXPECT_TRUE(eventually([] { return common::let_go_threads() == 0; }));
}

TEST(Thread, AnOwnerThatWaitsStopsAndJoins) {
  common::end_threads();
  std::atomic<bool> ended = false;
  auto t = start({}, [&](std::stop_token stop) {
    until_stopped(stop);
    ended = true;
  });
  ASSERT_TRUE(t);
  EXPECT_TRUE(*t);
  EXPECT_TRUE(t->stop_source().stop_possible());
  t->stop_and_join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(*t);
  EXPECT_TRUE(t->done());
  EXPECT_EQ(common::let_go_threads(), 0u) << "a joined thread is not kept";

  // A Thread that holds none: done, nothing to stop or wait for.
  Thread none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.done());
  EXPECT_FALSE(none.stop_source().stop_possible());
  none.request_stop();
  none.stop_and_join();
}

TEST(Thread, TheBodysCapturesGoBeforeItIsDone) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  auto t = start({}, [held = std::move(held)](std::stop_token) { (void)*held; });
  ASSERT_TRUE(t);
  ASSERT_TRUE(eventually([&] { return t->done(); }));
  EXPECT_TRUE(watch.expired());
}

TEST(Thread, AssigningLetsGoOfTheThreadHeldBefore) {
  common::end_threads();
  std::atomic<int> stopped = 0;
  const auto body = [&](std::stop_token stop) {
    until_stopped(stop);
    ++stopped;
  };
  auto t = start({}, body);
  ASSERT_TRUE(t);
  auto second = Thread::start({}, body);
  ASSERT_TRUE(second);
  *t = std::move(*second);  // the first is let go of, not waited for
  EXPECT_EQ(stopped.load(), 0);
  EXPECT_EQ(common::let_go_threads(), 1u);
  t->stop_and_join();
  EXPECT_EQ(stopped.load(), 1);
  common::end_threads();
  EXPECT_EQ(stopped.load(), 2);
}

TEST(Thread, AThreadThatJoinsItselfLetsGoInstead) {
  common::end_threads();
  std::promise<Thread*> self;
  std::atomic<bool> returned = false;
  auto t = start({}, [&, got = self.get_future().share()](std::stop_token) {
    got.get()->join();  // would wait for itself
    returned = true;
  });
  ASSERT_TRUE(t);
  self.set_value(&*t);
  ASSERT_TRUE(eventually([&] { return returned.load(); }));
  EXPECT_FALSE(*t) << "the thread went to the list";
  EXPECT_TRUE(eventually([] { return common::let_go_threads() == 0; }));
}

}  // namespace
