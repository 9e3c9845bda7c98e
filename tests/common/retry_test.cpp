// A lasting failure of background work: told on the 1st, 2nd, 4th, 8th, ...
// failure in a row with its count, started again after a delay that grows
// to a cap, and a success that starts everything afresh. On a clock the test
// moves.
#include "common/retry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;
using common::Retry;

using test_support::ManualClock;

TEST(Retry, TellsThePowersOfTwoWithTheirCount) {
  Retry retry;
  std::vector<uint32_t> told;
  for (uint32_t i = 1; i <= 100; ++i) {
    const common::FailureNote note = retry.failed("out of memory");
    EXPECT_EQ(note.times, i);
    EXPECT_EQ(note.why, "out of memory");
    if (common::told(note.times)) told.push_back(note.times);
  }
  EXPECT_EQ(told, (std::vector<uint32_t>{1, 2, 4, 8, 16, 32, 64}));
  EXPECT_FALSE(common::told(0)) << "no failure, nothing to tell";
}

TEST(Retry, TheCountOfATellingLine) {
  struct Case {
    uint32_t times;
    const char* text;
  };
  for (const Case& c : {Case{0, ""}, Case{1, ""}, Case{2, " (failed 2 times in a row)"},
                        Case{8, " (failed 8 times in a row)"},
                        Case{UINT32_MAX, " (failed 4294967295 times in a row)"}}) {
    EXPECT_EQ(common::InARow(c.times).text(), c.text) << c.times;
  }
}

TEST(Retry, TheDelayGrowsFromTheNextFrameToItsCap) {
  struct Case {
    uint32_t times;
    std::chrono::milliseconds delay;
  };
  for (const Case& c : {Case{0, 0ms}, Case{1, 0ms}, Case{2, 125ms}, Case{3, 250ms}, Case{4, 500ms}, Case{5, 1000ms},
                        Case{6, 2000ms}, Case{7, 4000ms}, Case{8, 4000ms}, Case{64, 4000ms},
                        Case{UINT32_MAX, 4000ms}}) {
    EXPECT_EQ(Retry::delay(c.times), c.delay) << c.times;
  }
}

// Not ready until `delay` has passed on `clock`, to the millisecond; ready then.
void expect_ready_after(const Retry& retry, const ManualClock& clock, std::chrono::milliseconds delay) {
  EXPECT_FALSE(retry.ready()) << "at once";
  clock.advance(delay - 1ms);
  EXPECT_FALSE(retry.ready()) << "1 ms before " << delay.count() << " ms";
  clock.advance(1ms);
  EXPECT_TRUE(retry.ready()) << "at " << delay.count() << " ms";
}

TEST(Retry, AStartWaitsForTheDelayOfTheLatestFailure) {
  const ManualClock clock;
  Retry retry(clock.fn());
  EXPECT_TRUE(retry.ready()) << "nothing failed yet";
  retry.failed("a");
  EXPECT_TRUE(retry.ready()) << "the first failure is tried again at once";
  retry.failed("b");
  expect_ready_after(retry, clock, 125ms);
  // Measured from the failure, not from the earlier one's end.
  clock.advance(10s);
  retry.failed("c");
  expect_ready_after(retry, clock, 250ms);
  // A clock set later is the one the delays are measured on.
  const ManualClock other;
  retry.set_clock(other.fn());
  retry.failed("d");
  expect_ready_after(retry, other, 500ms);
}

TEST(Retry, AnotherReasonGoesOnCounting) {
  Retry retry;
  EXPECT_EQ(retry.failed("out of memory").times, 1u);
  const common::FailureNote note = retry.failed("failed to spawn thread: Resource temporarily unavailable");
  EXPECT_EQ(note.times, 2u);
  EXPECT_EQ(note.why, "failed to spawn thread: Resource temporarily unavailable") << "each line its own reason";
  EXPECT_EQ(retry.failed("out of memory").times, 3u);
}

// Which failures are told: by their count, and a reason the run has not
// told before whatever its count, for the first kRecalled reasons of a
// run; a success forgets them.
TEST(Retry, AReasonNewToTheRunIsToldWhateverItsCount) {
  Retry retry;
  const auto told_of = [&](const std::vector<std::string>& reasons) {
    std::vector<uint32_t> told;
    for (const std::string& why : reasons) {
      const common::FailureNote note = retry.failed(why);
      EXPECT_EQ(note.why, why);
      if (note.told) told.push_back(note.times);
    }
    return told;
  };
  // Three different wrong inputs in a row, then the first again.
  EXPECT_EQ(told_of({"a", "b", "c", "a", "a"}), (std::vector<uint32_t>{1, 2, 3, 4}));
  // Alternating reasons stay thinned once each was told.
  retry.succeeded();
  std::vector<std::string> alternating;
  for (int i = 0; i < 40; ++i) alternating.push_back(i % 2 == 0 ? "out of memory" : "failed to spawn thread");
  EXPECT_EQ(told_of(alternating), (std::vector<uint32_t>{1, 2, 4, 8, 16, 32}));
  // The same text through the form that keeps no reason.
  EXPECT_FALSE(retry.failed_for("out of memory").told);
  EXPECT_TRUE(retry.failed_for("something else").told);
  // Reasons that never repeat: the first kRecalled of the run are told,
  // then only by their count.
  retry.succeeded();
  std::vector<std::string> varied;
  for (int i = 1; i <= 40; ++i) varied.push_back("bake of " + std::to_string(i) + " cells");
  std::vector<uint32_t> want;
  for (uint32_t i = 1; i <= 40; ++i) {
    if (i <= Retry::kRecalled || common::told(i)) want.push_back(i);
  }
  EXPECT_EQ(told_of(varied), want);
}

TEST(Retry, ASuccessStartsAfresh) {
  const ManualClock clock;
  Retry retry(clock.fn());
  for (int i = 0; i < 9; ++i) retry.failed("out of memory");
  EXPECT_EQ(retry.failures(), 9u);
  EXPECT_FALSE(retry.ready());
  retry.succeeded();
  EXPECT_EQ(retry.failures(), 0u);
  EXPECT_TRUE(retry.ready()) << "no delay left";
  const common::FailureNote note = retry.failed("out of memory");
  EXPECT_EQ(note.times, 1u);
  EXPECT_TRUE(common::told(note.times)) << "told again, as a first failure";
  EXPECT_TRUE(retry.ready());
}

}  // namespace
