// Mailboxes and build threads: a result arrives once, a job that ends
// without one closes its mailbox (with its reason when it failed), the service's stop request reaches its
// running build without waiting for it, and the service delivers a real
// build from a thread of its own.
#include "scene/roads/mailbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/thread.hpp"
#include "fixtures.hpp"
#include "scene/roads/service.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Mailbox, OneValueThenClosed) {
  auto [tx, rx] = roads::mailbox<int>();
  auto p = rx.poll();
  EXPECT_FALSE(p.value);
  EXPECT_FALSE(p.closed);
  tx.send(7);
  { auto gone = std::move(tx); }  // the sender goes after sending
  p = rx.poll();
  ASSERT_TRUE(p.value);
  EXPECT_EQ(*p.value, 7);
  EXPECT_FALSE(p.closed);
  p = rx.poll();
  EXPECT_FALSE(p.value);
  EXPECT_TRUE(p.closed);
}

TEST(Mailbox, ASenderDroppedWithoutSendingCloses) {
  auto [tx, rx] = roads::mailbox<int>();
  { auto gone = std::move(tx); }
  const auto p = rx.poll();
  EXPECT_FALSE(p.value);
  EXPECT_TRUE(p.closed);
  EXPECT_EQ(p.error, "") << "no reason given";
}

TEST(Mailbox, AFailingSenderClosesWithItsReason) {
  auto [tx, rx] = roads::mailbox<int>();
  EXPECT_EQ(rx.poll().error, "") << "open: no reason yet";
  tx.fail("out of memory");
  const auto p = rx.poll();
  EXPECT_FALSE(p.value);
  EXPECT_TRUE(p.closed);
  EXPECT_EQ(p.error, "out of memory");
  tx.send(3);  // after the close: goes nowhere
  EXPECT_FALSE(rx.poll().value);
}

// Polls until the mailbox answers (a worker thread is running).
template <typename T>
typename roads::Receiver<T>::Polled wait_for(roads::Receiver<T>& rx) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    auto p = rx.poll();
    if (p.value || p.closed) return p;
    std::this_thread::yield();
  }
  ADD_FAILURE() << "no answer from the worker";
  return {};
}

TEST(Mailbox, AJobThatThrowsClosesItWithoutAResult) {
  auto [tx, rx] = roads::mailbox<int>();
  auto box = std::make_shared<roads::Sender<int>>(std::move(tx));
  auto t = common::Thread::start({}, [box](std::stop_token) {
    roads::Sender<int> out = std::move(*box);
    throw std::runtime_error("broken");
  });
  ASSERT_TRUE(t);
  const auto p = wait_for(rx);
  EXPECT_FALSE(p.value);
  EXPECT_TRUE(p.closed);
}

TEST(BuildThreads, TheServiceAsksItsJobToStopWhenItGoes) {
  std::optional<common::Thread> thread;
  std::atomic<bool> stopped{false};
  std::latch running(1);
  {
    roads::Service s;
    s.set_spawn([&](std::function<void(std::stop_token)> body) -> std::expected<std::stop_source, std::string> {
      auto t = common::Thread::start({}, [&, body = std::move(body)](std::stop_token st) {
        running.count_down();
        while (!st.stop_requested()) std::this_thread::yield();
        stopped = true;
        body(st);  // a stopped build sends nothing
      });
      if (!t) return std::unexpected(t.error());
      std::stop_source stop = t->stop_source();
      thread = std::move(*t);
      return stop;
    });
    s.setup(roads::Shared::over(roads_test::flat()));
    roads::Snap snap;
    snap.settles.push_back({"1", "a", 100, 100, 1, false, false});
    ASSERT_TRUE(s.update([&] { return std::optional<roads::Snap>(snap); }));
    running.wait();
  }
  // The service did not wait; the job was asked to stop and ends.
  thread->join();
  EXPECT_TRUE(stopped.load());
}

TEST(BuildThreads, TheServiceDeliversFromARealThread) {
  roads::Service s;  // builds on threads of their own
  s.setup(roads::Shared::over(roads_test::flat()));
  roads::Snap snap;
  snap.settles.push_back({"1", "a", 100, 100, 1, false, false});
  snap.settles.push_back({"2", "a", 300, 100, 1, false, false});
  ASSERT_TRUE(s.update([&] { return std::optional<roads::Snap>(snap); }));
  const auto until = std::chrono::steady_clock::now() + 20s;
  std::optional<roads::Delivery> d;
  while (!d && s.busy() && std::chrono::steady_clock::now() < until) {
    d = s.take();
    if (!d) std::this_thread::yield();
  }
  ASSERT_TRUE(d);
  EXPECT_EQ(d->items.size(), 3u);
  EXPECT_EQ(d->roads, 1u);
  EXPECT_GT(s.bare_at(200, 100), 0.8);
}

}  // namespace
