/*
 * Builds noise layers from seeded streams and from deliberately bad sources, then checks the
 * permutation table and the values read through it. A layer is fixed by the draws it takes, so the
 * tests pin both the number of draws and the table they produce. The remaining tests query
 * finished layers at lattice points, over a wide patch and at non-finite coordinates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sim/world/noise.hpp"
#include "sim/world/random.hpp"

namespace {

using world::Noise2D;
using world::random::mulberry32;

TEST(Noise2D, TakesExactly255Draws) {
  // Layers made in turn share one stream, so a draw more or less here would change the layers
  // after it. Equal states after 255 plain draws show the count.
  auto a = mulberry32(42);
  (void)Noise2D::make(a);
  auto b = mulberry32(42);
  for (int i = 0; i < 255; ++i) b.next();
  EXPECT_EQ(a.state(), b.state());
}

TEST(Noise2D, PermutationIsRepeatedAndComplete) {
  auto s = mulberry32(7);
  const Noise2D n = Noise2D::make(s);
  const auto& p = n.perm();
  // The second half repeats the first, so an index of 255 + 255 = 510 reads the same entry as 254
  // without wrapping.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(p[k], p[k + 256]);
  std::array<uint8_t, 256> sorted{};
  std::copy_n(p.begin(), 256, sorted.begin());
  std::sort(sorted.begin(), sorted.end());
  // A duplicate would push some other value out, and the sorted copy would then differ from its
  // own index.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(sorted[k], k);
}

TEST(Noise2D, LayersFromOneStreamDifferFreshStreamsAgree) {
  auto s1 = mulberry32(99);
  const Noise2D a = Noise2D::make(s1);
  const Noise2D b = Noise2D::make(s1);
  auto s2 = mulberry32(99);
  const Noise2D c = Noise2D::make(s2);
  EXPECT_NE(a.perm(), b.perm());
  EXPECT_EQ(a.perm(), c.perm());
  for (double x : {-17.3, 0.4, 123.456}) EXPECT_EQ(a.get(x, x * 0.7), c.get(x, x * 0.7));
}

TEST(Noise2D, ABrokenRandomSourceStaysInBounds) {
  // These values lie outside the range [0, 1) that a proper source keeps to. The table must still
  // hold each byte value once.
  for (double bad : {1.0, 7.5, -3.0, std::nan("")}) {
    auto source = [bad] { return bad; };
    const Noise2D n = Noise2D::make(source);
    std::array<uint8_t, 256> sorted{};
    std::copy_n(n.perm().begin(), 256, sorted.begin());
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < 256; ++k) ASSERT_EQ(sorted[k], k) << bad;
  }
}

TEST(Noise2D, ZeroAtLatticeVertices) {
  auto s = mulberry32(5);
  const Noise2D n = Noise2D::make(s);
  EXPECT_EQ(n.get(0.0, 0.0), 0.0);
  // Integer points of the skewed lattice, unskewed back into (x, y).
  constexpr double g2 = 0.21132486540518713;
  for (int i = -3; i <= 3; ++i) {
    for (int j = -3; j <= 3; ++j) {
      // For i = j = 1, t is about 0.42265 and the point about (0.57735, 0.57735). Rounding puts it
      // slightly off the vertex, hence the tolerance.
      const double t = (i + j) * g2;
      EXPECT_NEAR(n.get(i - t, j - t), 0.0, 1e-12) << i << "," << j;
    }
  }
}

TEST(Noise2D, BoundedAndNotConstant) {
  auto s = mulberry32(1234);
  const Noise2D n = Noise2D::make(s);
  double lo = 0, hi = 0;
  for (int k = 0; k < 20000; ++k) {
    const double x = (k % 200) * 0.37 - 30.0;
    const double y = (k / 200) * 0.41 - 20.0;
    const double v = n.get(x, y);
    ASSERT_TRUE(std::isfinite(v));
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, -1.0);
  EXPECT_LE(hi, 1.0);
  // Bounds alone would also pass for noise that stays near zero, so the range must be reached too.
  EXPECT_LT(lo, -0.5);
  EXPECT_GT(hi, 0.5);
}

TEST(Noise2D, NonFiniteInputsGiveFiniteOrNaNWithoutFault) {
  auto s = mulberry32(3);
  const Noise2D n = Noise2D::make(s);
  const double inf = std::numeric_limits<double>::infinity();
  // Must not index outside the tables whatever the cell index becomes.
  EXPECT_EQ(n.get(inf, 0.0), 0.0);
  EXPECT_EQ(n.get(-inf, 3.0), 0.0);
  // No value is pinned here, but NaN never equals itself, so the result must be a repeatable
  // number.
  EXPECT_EQ(n.get(1e300, -1e300), n.get(1e300, -1e300));
  const double v = n.get(std::nan(""), 1.0);
  EXPECT_TRUE(v == 0.0 || std::isnan(v));
}

}  // namespace
