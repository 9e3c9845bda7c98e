// The library's threads: named, let go of without waiting and stopped and
// joined at the end, joined once ended, waited for by owners that wait,
// failures absorbed (and said), a body's captures released before it
// counts as done, and a thread that lets go of or joins itself. Threads
// still held by an owner are stopped and joined at the end too, and the
// owner's own join afterwards, or at the same time, is safe.
#include "common/thread.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/refuse_threads.hpp"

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

// A stack thread given a name has it when its body runs (15 bytes of it);
// one without a name has its starter's.
TEST(Thread, AStackThreadGivenANameHasItWhenItsBodyRuns) {
  const auto own_name = [] {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return std::string(buf);
  };
  struct Case {
    const char* name;
    std::string seen;
  };
  for (const Case& c : {Case{"zelk-shadow", "zelk-shadow"}, Case{"zelk-a-rather-long-name", "zelk-a-rather-l"},
                        Case{"", own_name()}}) {
    SCOPED_TRACE(c.name);
    std::string inside;
    common::StackThread t(c.name, std::size_t{64} << 10, [&]() noexcept { inside = own_name(); });
    t.join();
    EXPECT_EQ(inside, c.seen);
  }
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

// What escapes a body (job runners catch their own work's failures, so this
// is a fault of the code) is said on standard error rather than lost.
TEST(Thread, AFailureThatEscapesTheBodyIsSaid) {
  struct Case {
    const char* name;
    Thread::Body body;
    const char* line;
  };
  const Case cases[] = {
      {"zelk-boot", [](std::stop_token) { throw std::runtime_error("boom"); },
       "thread zelk-boot ended by a failure: boom\n"},
      {"zelk-world", [](std::stop_token) { throw std::bad_alloc(); },
       "thread zelk-world ended by a failure: out of memory\n"},
      {"", [](std::stop_token) { throw 42; }, "thread (unnamed) ended by a failure: unknown failure\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    auto t = start(c.name, c.body);
    if (t) t->join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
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

// An owner that never lets go (an object the scripts never freed): the end
// stops and joins its thread all the same, and the owner's handle then
// finds it joined, whatever it does with it.
TEST(Thread, AHeldThreadIsStoppedAndJoinedAtTheEnd) {
  common::end_threads();
  std::atomic<bool> ended = false;
  auto held = start("zelk-net", [&](std::stop_token stop) {
    until_stopped(stop);
    ended = true;
  });
  ASSERT_TRUE(held);
  EXPECT_EQ(common::running_threads(), 1u);
  EXPECT_EQ(common::let_go_threads(), 0u) << "held, not let go of";
  common::end_threads();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(held->done());
  EXPECT_EQ(common::running_threads(), 0u);
  EXPECT_TRUE(*held) << "the handle is the owner's until it joins or lets go";
  held->request_stop();
  held->stop_and_join();  // joined already: returns at once
  EXPECT_FALSE(*held);

  // Let go of after the end joined it: nothing is kept.
  auto second = start({}, [](std::stop_token stop) { until_stopped(stop); });
  ASSERT_TRUE(second);
  common::end_threads();
  second.reset();
  EXPECT_EQ(common::running_threads(), 0u);
}

// Owners joining their threads while another thread ends them all: each
// thread is joined once, and both sides return.
TEST(Thread, OwnersJoiningWhileTheEndRunsMeetSafely) {
  common::end_threads();
  for (int round = 0; round < 20; ++round) {
    std::vector<Thread> threads;
    for (int i = 0; i < 8; ++i) {
      auto t = start({}, [](std::stop_token stop) { until_stopped(stop); });
      ASSERT_TRUE(t);
      threads.push_back(std::move(*t));
    }
    std::thread end([] { common::end_threads(); });
    for (std::size_t i = 0; i < threads.size(); ++i) {
      // Some owners stop their thread themselves, some wait for the end to.
      if (i % 2 == 0) threads[i].request_stop();
      threads[i].join();
      EXPECT_FALSE(threads[i]);
    }
    end.join();
    EXPECT_EQ(common::running_threads(), 0u) << "round " << round;
  }
}

// A thread that starts another while the end runs: that one is ended too.
TEST(Thread, AThreadStartedWhileTheEndRunsIsEndedToo) {
  common::end_threads();
  std::atomic<bool> child_ended = false;
  auto parent = start({}, [&](std::stop_token stop) {
    until_stopped(stop);
    // Started after the end asked this one to stop, and let go of at once.
    auto child = Thread::start({}, [&](std::stop_token child_stop) {
      until_stopped(child_stop);
      child_ended = true;
    });
    EXPECT_TRUE(child);
  });
  ASSERT_TRUE(parent);
  common::end_threads();
  EXPECT_TRUE(child_ended);
  EXPECT_EQ(common::running_threads(), 0u);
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

// The test seam refuses starts as the system does, with its text, and only
// those it is asked to (by name, after the first few); its end allows them
// again.
TEST(Thread, RefusedStartsFailAsTheSystemsDo) {
  const auto nothing = [](std::stop_token) {};
  {
    const test_support::RefuseThreads refused(1, "zelk-b");
    auto a = Thread::start("zelk-a", nothing);
    ASSERT_TRUE(a) << "another name starts";
    auto b1 = Thread::start("zelk-b", nothing);
    EXPECT_TRUE(b1) << "the first one is allowed";
    auto b2 = Thread::start("zelk-b", nothing);
    ASSERT_FALSE(b2);
    EXPECT_EQ(b2.error(), "Resource temporarily unavailable");
    EXPECT_EQ(refused.refused(), 1);
    EXPECT_THROW(common::check_start("zelk-bb"), std::system_error);
    EXPECT_NO_THROW(common::check_start("zelk-c"));
  }
  EXPECT_NO_THROW(common::check_start("zelk-b"));
  auto again = Thread::start("zelk-b", nothing);
  EXPECT_TRUE(again) << "allowed again";
  common::end_threads();
  EXPECT_EQ(common::running_threads(), 0u);
}

}  // namespace
