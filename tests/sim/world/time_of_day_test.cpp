/*
 * Pins the day clock to exact numbers: the rate for a time of day, then the step that scales
 * elapsed time by that rate and wraps at 1. Exact equality guards the order of the floating point
 * operations as well as the formulas.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sim/world/time_of_day.hpp"

namespace {

using world::time::advance_time;
using world::time::day_rate;

TEST(TimeOfDay, RatesAroundDawnDuskDayAndNight) {
  struct Case {
    double t, rate;
  };
  const Case cases[] = {
      {0.25, 0.35}, {0.26, 0.35}, {0.23, 0.35}, {0.75, 0.35}, {0.77, 0.35},
      {0.5, 0.8},   {0.4, 0.8},   {0.0, 2.0},   {0.9, 2.0},   {0.1, 2.0},
  };
  for (const Case& c : cases) EXPECT_EQ(day_rate(c.t), c.rate) << c.t;
  // 0.22 and 0.78 count as day: the day factor applies between 0.02 and 0.07.
  const double m = 0.45000000000000007;
  auto smooth = [](double c) { return (3.0 - (c + c)) * (c * c); };
  // At 0.22 the distance from 0.25 is 0.03, so c is (0.03 - 0.02) / 0.05 = 0.2, smooth gives 2.6 *
  // 0.04 = 0.104 and the rate comes to about 0.397.
  EXPECT_EQ(day_rate(0.22), smooth((std::fabs(0.22 - 0.25) - 0.02) / 0.05) * m + 0.35);
  EXPECT_EQ(day_rate(0.78), smooth((std::fabs(0.78 - 0.75) - 0.02) / 0.05) * m + 0.35);
  EXPECT_EQ(day_rate(std::nan("")), 0.35 + 0.0 * 1.65);
}

TEST(TimeOfDay, WrapsWithJavaScriptRemainder) {
  // At the night rate, 0.99 + 2.0 / 1440 * 14.4 = 1.01, which wraps to 0.01.
  EXPECT_NEAR(advance_time(0.99, 14.4, 1440), 0.01, 1e-12);
  EXPECT_LT(advance_time(0.001, -100, 1440), 0.0);  // a negative step is not wrapped
  // Whole numbers give a zero with the sign of the sum.
  const double whole = advance_time(0.5, 0.5, 0.8);
  EXPECT_EQ(whole, 0.0);
  EXPECT_FALSE(std::signbit(whole));
  const double neg_whole = advance_time(-0.5, -0.5, 2.0);
  EXPECT_EQ(neg_whole, 0.0);
  EXPECT_TRUE(std::signbit(neg_whole));
  EXPECT_EQ(advance_time(0.5, 10, 1440), (0.8 / 1440) * 10 + 0.5);
}

TEST(TimeOfDay, DayLengthFromTheWorldDocument) {
  EXPECT_EQ(advance_time(0.5, 10), advance_time(0.5, 10, 1440));
}

}  // namespace
