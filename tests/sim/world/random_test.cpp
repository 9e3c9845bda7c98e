/*
 * Pins the seeded random stream and the integer hash that world generation draws on. The stream
 * tests fix when the state advances and how a 32-bit word becomes a fraction. The hash tests
 * compare calls whose arguments should convert to the same integers, then calls that differ in one
 * argument or in their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/world/random.hpp"

namespace {

using world::random::hash_int;
using world::random::mulberry32;

TEST(Mulberry32, SeedZeroAdvancesBeforeMixing) {
  auto s = mulberry32(0);
  const uint32_t first = s.next_u32();
  // One draw from state 0 leaves exactly the increment behind.
  EXPECT_EQ(s.state(), 0x6D2B79F5u);
  // The first draw is the mix of the advanced word, not of 0.
  EXPECT_NE(first, 0u);
  EXPECT_EQ(first, 1144304738u);
}

TEST(Mulberry32, DrawsAreWordsOverTwoToThe32) {
  auto a = mulberry32(987654321);
  auto b = mulberry32(987654321);
  for (int i = 0; i < 1000; ++i) {
    const double d = a.next();
    // Dividing by 2^32 is exact in a double, and the largest word, 4294967295, still gives less
    // than 1.
    EXPECT_EQ(d, static_cast<double>(b.next_u32()) / 4294967296.0);
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
  }
}

TEST(HashInt, ArgumentsConvertLikeToInt32) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b, c, d;  // equivalent to the reference below
    double ra, rb, rc, rd;
  };
  // NaN and infinities become 0, fractions are cut toward zero, and large values wrap modulo 2^32.
  // So 2147483648 becomes -2147483648, and d = 4294967295 gives d + 1 = 2^32, which wraps to 0.
  const Case cases[] = {
      {nan, 3, 4, 5, 0, 3, 4, 5},
      {inf, -inf, 4, 5, 0, 0, 4, 5},
      {4294967296.0 + 5, 7, 8, 9, 5, 7, 8, 9},
      {1.9, -1.9, 2.5, 9, 1, -1, 2, 9},
      {-4294967296.0 - 3, 0, 0, 0, -3, 0, 0, 0},
      {2147483648.0, 1, 1, 1, -2147483648.0, 1, 1, 1},
      // d + 1 is converted: -1 and NaN both give D = 0.
      {10, 20, 30, -1, 10, 20, 30, nan},
      {10, 20, 30, 4294967295.0, 10, 20, 30, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hash_int(c.a, c.b, c.c, c.d), hash_int(c.ra, c.rb, c.rc, c.rd))
        << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
}

TEST(HashInt, EveryArgumentMatters) {
  const uint32_t h = hash_int(11, 22, 33, 44);
  EXPECT_NE(h, hash_int(12, 22, 33, 44));
  EXPECT_NE(h, hash_int(11, 23, 33, 44));
  EXPECT_NE(h, hash_int(11, 22, 34, 44));
  EXPECT_NE(h, hash_int(11, 22, 33, 45));
  // Swapping two arguments must matter as well, which a plain sum of them would miss.
  EXPECT_NE(hash_int(1, 2, 3, 4), hash_int(2, 1, 3, 4));
}

}  // namespace
