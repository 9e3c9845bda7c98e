#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sim/walker/walker.hpp"

namespace {

using walker::walks_out;

TEST(WalksOut, PlainsPitsAndGaps) {
  auto plain = [](double, double) { return 3.0; };
  // Walls rising more than 1.1 per unit all round, within the radius.
  auto pit = [](double x, double z) {
    const double d = std::hypot(x - 50, z - 50);
    return d < 9 ? 0.0 : (d - 9) * 4;
  };
  // The same pit with a gentle ramp cut through its wall toward +x.
  auto gap = [&pit](double x, double z) { return std::abs(z - 50) < 3 && x > 50 ? 0.0 : pit(x, z); };
  // Steep drops never stop the walker.
  auto mesa = [](double x, double z) { return std::hypot(x - 50, z - 50) < 9 ? 100.0 : 0.0; };
  auto nan = [](double, double) { return std::numeric_limits<double>::quiet_NaN(); };
  EXPECT_TRUE(walks_out(plain, 50, 50, 60, 2));
  EXPECT_FALSE(walks_out(pit, 50, 50, 60, 2));
  EXPECT_TRUE(walks_out(gap, 50, 50, 60, 2));
  // The pit's walls end 20 m out: a radius that reaches past them still
  // cannot climb them.
  auto rim = [](double x, double z) {
    const double d = std::hypot(x - 50, z - 50);
    return d < 9 ? 0.0 : std::min((d - 9) * 4, 44.0);
  };
  EXPECT_FALSE(walks_out(rim, 50, 50, 60, 2));
  EXPECT_TRUE(walks_out(mesa, 50, 50, 60, 2));
  EXPECT_TRUE(walks_out(nan, 50, 50, 60, 2));
}

TEST(WalksOut, ClimbLimitIsOnePointOnePerUnit) {
  // A uniform slope up toward every side from the centre.
  for (double slope : {1.0, 1.2}) {
    auto cone = [slope](double x, double z) { return (std::abs(x) + std::abs(z)) * slope; };
    EXPECT_EQ(walks_out(cone, 0, 0, 20, 2), slope <= 1.1) << slope;
  }
}

TEST(WalksOut, DegenerateArgumentsAreBounded) {
  int calls = 0;
  auto counted = [&calls](double x, double z) {
    ++calls;
    return std::hypot(x, z) * 10;  // an endless pit
  };
  EXPECT_TRUE(walks_out(counted, 0, 0, 0, 2));  // no radius: out at once
  EXPECT_TRUE(walks_out(counted, 0, 0, NAN, 2));
  EXPECT_TRUE(walks_out(counted, 0, 0, 60, -2));
  calls = 0;
  EXPECT_FALSE(walks_out(counted, 0, 0, 1e12, 2));  // capped grid
  EXPECT_LE(calls, walker::kMaxWalkOutCells * walker::kMaxWalkOutCells);
  calls = 0;
  EXPECT_FALSE(walks_out(counted, 0, 0, 60, 2));
  EXPECT_LE(calls, 61 * 61);  // each cell sampled at most once
  walks_out(counted, 0, 0, 60, 0);  // a zero step is bounded too
}

}  // namespace
