// The Linux event loop on its own: timers run in deadline order, repeating
// timers repeat, nothing runs after the ending, and a loop with nothing left
// to wait for returns instead of blocking for ever.
#include <gtest/gtest.h>

#include <string>

#include "login/poll_loop.hpp"

namespace {

using ms = std::chrono::milliseconds;

TEST(PollLoop, RunsTimersInOrderUntilTheEnding) {
  auto made = login::PollLoop::create();
  ASSERT_TRUE(made) << made.error();
  login::PollLoop& loop = **made;
  std::string trace;
  int ticks = 0;
  // Deadlines count from when each timer is set, so the clock starts first.
  // The gaps are wide and the later deadlines are set later, so that a
  // loaded machine pausing the test between two lines changes no order.
  const auto start = std::chrono::steady_clock::now();
  loop.after(ms(100), [&] { trace += "b;"; });
  loop.after(ms(0), [&] {
    trace += "a;";
    loop.after(ms(0), [&] { trace += "a2;"; });  // added by a task
  });
  loop.every(ms(4), [&] { ++ticks; });
  loop.after(ms(300), [&] {
    trace += "end;";
    loop.end(login::Ending{0, "done\n", ""});
  });
  loop.after(ms(300), [&] { trace += "never;"; });  // same delay, added later
  const auto ending = loop.run();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(ending);
  EXPECT_EQ(*ending, (login::Ending{0, "done\n", ""}));
  EXPECT_EQ(trace, "a;a2;b;end;");
  EXPECT_GE(ticks, 2);
  EXPECT_GE(took, ms(300));
}

TEST(PollLoop, ReturnsWithoutAnEndingWhenNothingIsLeft) {
  auto made = login::PollLoop::create();
  ASSERT_TRUE(made);
  int runs = 0;
  (*made)->after(ms(1), [&] { ++runs; });
  EXPECT_EQ((*made)->run(), std::nullopt);
  EXPECT_EQ(runs, 1);
}

}  // namespace
