// The shared placement helpers: the tree hash and the two variant choices,
// how rocks lie on slopes, and the squares around moved building pads.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "scene/scatter/placement.hpp"
#include "tests/scene/scatter/fixture.hpp"

namespace {

using namespace scene::scatter;
using scatter_test::ground;

// A hash whose second draw is (very nearly) g: frac(91.7 h) with 91.7 h < 1.
double hash_for(double g) {
  const double h = g / 91.7;
  EXPECT_NEAR(tree_draw(h), g, 1e-12);
  return h;
}

TEST(TreeHash, OriginHashesToZeroGivingPineZeroAndTheLoneBroadleaf) {
  EXPECT_EQ(std::bit_cast<uint64_t>(tree_hash(0, 0)), 0u);  // +0, not -0
  EXPECT_EQ(tree_draw(0), 0);
  EXPECT_EQ(pine_kind(tree_hash(0, 0), 10), 0);
  EXPECT_EQ(broadleaf_kind(tree_hash(0, 0), 0), kLoneBroadleaf);
}

TEST(TreeHash, StaysInUnitIntervalForNegativeSines) {
  for (double x : {-5000.0, -1.25, 0.5, 17.0, 4096.5, 8191.75})
    for (double z : {-3.0, 0.0, 1.0, 777.25, 8000.0}) {
      const double h = tree_hash(x, z);
      EXPECT_GE(h, 0);
      EXPECT_LT(h, 1);
    }
  EXPECT_TRUE(std::isnan(tree_hash(std::nan(""), 0)));
}

TEST(PineKind, BandsAreFixedBelowFiftyAndAboveOneHundredTen) {
  struct Case {
    double g;
    int low;   // y <= 50: weights 0.3, 0.47, 0.13, 0.07, 0.03
    int high;  // y >= 110: weights 0.3, 0.27, 0.13, 0.07, 0.33
  };
  const Case cases[] = {{0.1, 0, 0}, {0.5, 1, 1}, {0.6, 1, 2}, {0.8, 2, 4}, {0.95, 3, 4}, {0.99, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.g);
    const double h = hash_for(c.g);
    for (double y : {-20.0, 0.0, 49.0, 50.0}) EXPECT_EQ(pine_kind(h, y), c.low) << y;
    for (double y : {110.0, 140.0, 1e6}) EXPECT_EQ(pine_kind(h, y), c.high) << y;
  }
  // Between the bands the weights move: at 0.8 the mountain variant 4
  // takes over somewhere above 50.
  const double h = hash_for(0.8);
  EXPECT_EQ(pine_kind(h, 51), 2);
  EXPECT_EQ(pine_kind(h, 109), 4);
}

TEST(BroadleafKind, VariantFieldRoundsInSinglePrecisionAndPicksTheRow) {
  struct Case {
    double v, g;
    int want;
  };
  const Case cases[] = {
      {0.6, 0.5, 6},   {0.6, 0.95, 5},  {1.4, 0.2, 6},  {1.5, 0.2, 7},  // 1.5 rounds away from zero
      {2, 0.93, 7},    {2, 0.95, 5},    {3, 0.61, 8},   {3, 0.63, 9},    {4, 0.99, 10},
      {0, 0.03, 4},    {0, 0.05, 5},    {0, 0.081, 0},  {0, 0.5, 1},     {0, 0.99, 3},
      {-1, 0.5, 1},    {7, 0.5, 1},     {std::nan(""), 0.03, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(broadleaf_kind(hash_for(c.g), c.v), c.want) << c.v << " " << c.g;
}

TEST(RockLie, FlatGroundKeepsTheYawAndSinksNothing) {
  const auto flat = scene::FixtureTerrain::flat(12);
  for (bool stone : {false, true}) {
    const Lie lie = rock_lie(flat, 100, 200, stone, 1.7, 2.5);
    const Mat3 y = yaw(2.5);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(std::bit_cast<uint64_t>(lie.basis[i]), std::bit_cast<uint64_t>(y[i]));
    EXPECT_EQ(lie.drop, 0);
  }
}

TEST(RockLie, OnASlopeTiltsUpAlongTheNormalAndOnlyRocksSink) {
  const auto slope = ground([](double x, double) { return 0.5 * x; });  // rises toward +x
  const double g = 0.5;
  const double tilt = 0.75 * std::atan(g);
  const Lie rock = rock_lie(slope, 40, 40, false, 2, 1);
  const Lie stone = rock_lie(slope, 40, 40, true, 2, 1);
  // The model's up axis leans downhill, away from +x, by the tilt.
  EXPECT_NEAR(rock.basis[1], -std::sin(tilt), 1e-12);
  EXPECT_NEAR(rock.basis[4], std::cos(tilt), 1e-12);
  EXPECT_NEAR(rock.basis[7], 0, 1e-12);
  // An orthonormal basis.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      double dot = 0;
      for (int k = 0; k < 3; ++k) dot += rock.basis[k * 3 + a] * rock.basis[k * 3 + b];
      EXPECT_NEAR(dot, a == b ? 1 : 0, 1e-12);
    }
  EXPECT_NEAR(rock.drop, (g - std::tan(tilt)) * 2 * 0.9, 1e-12);
  EXPECT_EQ(stone.drop, 0);
  EXPECT_EQ(stone.basis, rock.basis);
  // Steep ground holds the tilt at 0.6.
  const auto cliff = ground([](double x, double) { return 3.0 * x; });
  EXPECT_NEAR(rock_lie(cliff, 40, 40, false, 1, 0).basis[4], std::cos(0.6), 1e-12);
}

TEST(PadsMoved, OnlyPadsInOneListGiveSquares) {
  const world::Pad a{100, 200, 3, 4, 0.5, 12};
  const world::Pad b{300, 50, 6, 8, 0, 3};
  const auto both = world::Pads::make({a, b});
  EXPECT_TRUE(pads_moved(both.get(), *both, 6).empty());

  const std::vector<Rect> fresh = pads_moved(nullptr, *both, 6);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].x0, 100 - (5.0 + 3 + 6));  // hypot(3, 4) = 5
  EXPECT_EQ(fresh[0].z1, 200 + (5.0 + 3 + 6));
  EXPECT_EQ(fresh[1].x1, 300 + (10.0 + 3 + 6));

  // An angle changed in its last bit: the old square, then the new.
  world::Pad turned = a;
  turned.angle = std::nextafter(a.angle, 1.0);
  turned.x = 130;
  const auto after = world::Pads::make({turned, b});
  const std::vector<Rect> moved = pads_moved(both.get(), *after, 4);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].x0, 100 - 12.0);
  EXPECT_EQ(moved[1].x0, 130 - 12.0);
}

TEST(Crowds, OnlyBetweenOneHundredthAndSevenAndAHalfScales) {
  EXPECT_FALSE(crowds(0, 0, 1));       // the tree itself
  EXPECT_FALSE(crowds(0.01, 0, 1));
  EXPECT_TRUE(crowds(0, 0.02, 1));
  EXPECT_TRUE(crowds(7.49, 0, 1));
  EXPECT_FALSE(crowds(7.5, 0, 1));
  EXPECT_TRUE(crowds(10, 0, 1.5));
}

}  // namespace
