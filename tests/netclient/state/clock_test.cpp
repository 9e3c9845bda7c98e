// The world clock's local run-on between the server's updates, with
// injected instants.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "fixture.hpp"
#include "netclient/state/clock.hpp"
#include "sim/world/time_of_day.hpp"

namespace {

using namespace statetest;
using namespace std::chrono_literals;
using world::time::advance_time;

const state::Clock::Instant t0 = state::Clock::Instant{} + 1000s;

TEST(Clock, MinusOneWithoutAServerValue) {
  state::Clock c;
  EXPECT_EQ(c.read(nullptr, t0), -1);
  State s(state_types());
  EXPECT_EQ(c.read(&s.d, t0), -1);
  // The anchor was left alone: it starts when a value is first seen.
  s.root("timeOfDay", 0.5);
  EXPECT_EQ(c.read(&s.d, t0 + 20s), advance_time(0.5, 0));
  EXPECT_EQ(c.read(&s.d, t0 + 25s), advance_time(0.5, 5));
}

TEST(Clock, RunsOnForThirtySecondsAtMost) {
  state::Clock c;
  EXPECT_EQ(c.read(0.5, false, t0), advance_time(0.5, 0));
  EXPECT_EQ(c.read(0.5, false, t0 + 1500ms), advance_time(0.5, 1.5));
  EXPECT_EQ(c.read(0.5, false, t0 + 10s + 250ns), advance_time(0.5, 10 + 250e-9));
  EXPECT_EQ(c.read(0.5, false, t0 + 30s), advance_time(0.5, 30));
  EXPECT_EQ(c.read(0.5, false, t0 + 45s), advance_time(0.5, 30));
  EXPECT_GT(advance_time(0.5, 30), advance_time(0.5, 10)) << "the clock does move";
  // A new server value restarts from itself.
  EXPECT_EQ(c.read(0.625, false, t0 + 50s), advance_time(0.625, 0));
  EXPECT_EQ(c.read(0.625, false, t0 + 54s), advance_time(0.625, 4));
  // The same value again does not.
  EXPECT_EQ(c.read(0.625, false, t0 + 56s), advance_time(0.625, 6));
}

TEST(Clock, PausedShowsTheServerValue) {
  State s(state_types());
  s.root("timeOfDay", 0.25).root("paused", true);
  state::Clock c;
  EXPECT_EQ(c.read(&s.d, t0), advance_time(0.25, 0));
  EXPECT_EQ(c.read(&s.d, t0 + 12s), advance_time(0.25, 0));
  // Unpaused, it runs on from the last paused read.
  s.root("paused", false);
  EXPECT_EQ(c.read(&s.d, t0 + 15s), advance_time(0.25, 3));
}

TEST(Clock, WrapsAtMidnight) {
  state::Clock c;
  const double late = 0.9999;
  c.read(late, false, t0);
  const double v = c.read(late, false, t0 + 30s);
  EXPECT_EQ(v, advance_time(late, 30));
  EXPECT_GE(v, 0);
  EXPECT_LT(v, late) << "past midnight the fraction starts again";
}

}  // namespace
