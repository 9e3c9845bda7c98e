/*
 * Checks conversions from double to narrower number types at the edges of each range: integer
 * casts clamp and turn NaN into 0, while the float conversion overflows to infinity and keeps NaN.
 */
#include "common/saturate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Saturate, Int32Table) {
  struct Case { double in; int32_t out; };
  // Fractions are cut toward zero, so -1.9 gives -1, and 2147483647.9 still lands on the maximum
  // without clamping. The minimum is spelled -2147483647 - 1 because 2147483648 does not fit an
  // int.
  const Case cases[] = {
      {0.0, 0},        {-0.0, 0},        {kNaN, 0},
      {1.9, 1},        {-1.9, -1},       {2147483647.0, 2147483647},
      {2147483647.9, 2147483647},        {2147483648.0, 2147483647},
      {-2147483648.0, -2147483647 - 1},  {-2147483649.0, -2147483647 - 1},
      {kInf, 2147483647},                {-kInf, -2147483647 - 1},
      {1e300, 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(common::saturate_cast<int32_t>(c.in), c.out) << c.in;
}

TEST(Saturate, UnsignedAnd64Bit) {
  EXPECT_EQ(common::saturate_cast<uint32_t>(-5.0), 0u);
  EXPECT_EQ(common::saturate_cast<uint32_t>(4294967295.0), 4294967295u);
  EXPECT_EQ(common::saturate_cast<uint32_t>(4294967296.0), 4294967295u);
  EXPECT_EQ(common::saturate_cast<uint8_t>(255.5), 255);
  EXPECT_EQ(common::saturate_cast<uint8_t>(256.0), 255);
  // 9.3e18 lies just past 2^63 (about 9.22e18), and 1.9e19 below just past 2^64 (about 1.84e19).
  EXPECT_EQ(common::saturate_cast<int64_t>(9.3e18), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(common::saturate_cast<int64_t>(-9.3e18), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(common::saturate_cast<uint64_t>(1.9e19), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(common::saturate_cast<uint64_t>(kNaN), 0u);
}

TEST(Saturate, FloorAndRound) {
  // A plain cast would give 0 here; flooring goes down to -1.
  EXPECT_EQ(common::saturate_floor<int32_t>(-0.5), -1);
  EXPECT_EQ(common::saturate_floor<int32_t>(kNaN), 0);
  // Halves go away from zero, not to the even neighbour, which would be 2.
  EXPECT_EQ(common::saturate_round<int32_t>(2.5), 3);
  EXPECT_EQ(common::saturate_round<int32_t>(-2.5), -3);
  EXPECT_EQ(common::saturate_round<int32_t>(-kInf), std::numeric_limits<int32_t>::min());
}

TEST(Saturate, ToFloat32RoundsLikeIeee) {
  const double kOverflow = 3.4028235677973366e38;  // halfway to 2^128
  const float kMax = std::numeric_limits<float>::max();
  EXPECT_EQ(common::to_float32(0.1), 0.1f);
  EXPECT_EQ(common::to_float32(kMax), kMax);
  EXPECT_EQ(common::to_float32(std::nextafter(kOverflow, 0.0)), kMax) << "rounds down to the largest float";
  // The tie itself goes to infinity; one double closer to zero still gives the largest float.
  EXPECT_EQ(common::to_float32(kOverflow), HUGE_VALF);
  EXPECT_EQ(common::to_float32(-std::nextafter(kOverflow, 0.0)), -kMax);
  EXPECT_EQ(common::to_float32(-1e300), -HUGE_VALF);
  EXPECT_TRUE(std::isnan(common::to_float32(std::nan(""))));
  EXPECT_EQ(common::to_float32(1e-50), 0.0f);
  // -0.0 == 0.0 holds, so only the sign bit shows that the underflow kept its sign.
  EXPECT_TRUE(std::signbit(common::to_float32(-1e-50)));
}

}  // namespace
