/*
 * Compares the js::math functions with fixed expected values where they are easiest to get wrong:
 * signed zeros, NaN, infinities, and the edges of overflow and underflow. Results go through Same,
 * which wants identical bits, so an answer one rounding step away fails. The argument reduction
 * behind sine and cosine is tested differently, by rebuilding the input from quadrant and
 * remainder within a tolerance.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "sim/js/math.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace math_test_unit {

namespace {

using namespace js::math;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The double nearest to pi, which lies slightly below it; the expected sine of kPi depends on that
// gap.
constexpr double kPi = 3.141592653589793;

::testing::AssertionResult Same(double got, double want) {
  // A value that differs from itself is NaN, so two NaNs match whatever their bits. Comparing bits
  // otherwise tells 0.0 from -0.0, which == would not.
  if ((got != got && want != want) || std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(want))
    return ::testing::AssertionSuccess();
  // Hexadecimal output shows the exact value; two neighbouring doubles could look the same in
  // short decimal form.
  return ::testing::AssertionFailure() << std::hexfloat << "got " << got << ", want " << want;
}

// The finite range is pinned from both sides: 709.782712893384 still gives the largest double and
// 709.79 overflows, while -745.0 gives the smallest subnormal and -745.14 gives zero.
TEST(JsMath, ExpSpecialCases) {
  EXPECT_TRUE(Same(exp_v8(1.0), 2.718281828459045));
  EXPECT_TRUE(Same(exp_v8(709.79), kInf));
  EXPECT_TRUE(Same(exp_v8(-745.14), 0.0));
  EXPECT_TRUE(Same(exp_v8(-kInf), 0.0));
  EXPECT_TRUE(Same(exp_v8(kInf), kInf));
  EXPECT_TRUE(Same(exp_v8(kNaN), kNaN));
  EXPECT_TRUE(Same(exp_v8(-0.0), 1.0));
  EXPECT_TRUE(Same(exp_v8(-745.0), 5e-324));
  EXPECT_TRUE(Same(exp_v8(709.782712893384), 1.7976931348622732e308));
}

// Tiny inputs must come back unchanged; computing exp(x) - 1 directly would turn 1e-300 into 0. At
// -40 the exponential is about 4e-18, too small to move the result off -1.
TEST(JsMath, Expm1SpecialCases) {
  EXPECT_TRUE(Same(expm1_v8(-0.0), -0.0));
  EXPECT_TRUE(Same(expm1_v8(1e-300), 1e-300));
  EXPECT_TRUE(Same(expm1_v8(-kInf), -1.0));
  EXPECT_TRUE(Same(expm1_v8(-40.0), -1.0));
  EXPECT_TRUE(Same(expm1_v8(kInf), kInf));
  EXPECT_TRUE(Same(expm1_v8(710.0), kInf));
  EXPECT_TRUE(Same(expm1_v8(kNaN), kNaN));
}

// JavaScript parts from C here: 1 to an infinite or NaN power is NaN, where std::pow gives 1. An
// odd exponent keeps the sign of a negative base even past the 32-bit range, as with 2147483649.
// The power 0.5 is not a plain square root: -0.0 gives 0.0 and -infinity gives infinity.
TEST(JsMath, PowSpecialCases) {
  struct {
    double x, y, want;
  } cases[] = {
      {kNaN, 0.0, 1.0},
      {kNaN, -0.0, 1.0},
      {1.0, kInf, kNaN},
      {-1.0, -kInf, kNaN},
      {1.0, kNaN, kNaN},
      {-8.0, 1.0 / 3.0, kNaN},
      {-0.0, 0.5, 0.0},
      {-kInf, 0.5, kInf},
      {2.0, -1074.0, 5e-324},
      {10.0, 309.0, kInf},
      {-2.0, 3.0, -8.0},
      {-2.0, 2147483649.0, -kInf},
      {-0.0, -3.0, -kInf},
      {-0.0, -2.0, kInf},
      {0.5, kInf, 0.0},
      {0.5, -kInf, kInf},
      {2.0, 0.5, std::sqrt(2.0)},
      {3.0, 2.0, 9.0},
      {5.0, -1.0, 0.2},
  };
  for (const auto& c : cases) EXPECT_TRUE(Same(pow_v8(c.x, c.y), c.want)) << c.x << " ^ " << c.y;
}

TEST(JsMath, Atan2SignsAndQuadrants) {
  struct {
    double y, x, want;
  } cases[] = {
      {0.0, -0.0, kPi},
      {-0.0, -0.0, -kPi},
      {0.0, 0.0, 0.0},
      {-0.0, 0.0, -0.0},
      {1.0, 0.0, kPi / 2},
      {kInf, -kInf, 3 * kPi / 4},
      {-kInf, kInf, -kPi / 4},
      {-1.0, kInf, -0.0},
      {1.0, -kInf, kPi},
      {kNaN, 1.0, kNaN},
      {1e300, -1e-300, kPi / 2},  // |y/x| beyond 2^60: pi/2 whatever the sign of x
  };
  for (const auto& c : cases) EXPECT_TRUE(Same(atan2_v8(c.y, c.x), c.want)) << c.y << ", " << c.x;
  EXPECT_TRUE(Same(atan2_v8(5.0, 1.0), atan_v8(5.0)));
  EXPECT_TRUE(Same(atan_v8(kInf), kPi / 2));
  EXPECT_TRUE(Same(atan_v8(-0.0), -0.0));
}

TEST(JsMath, HypotCases) {
  EXPECT_TRUE(Same(hypot_v8(3.0, 4.0), 5.0));
  // An infinite argument wins over NaN.
  EXPECT_TRUE(Same(hypot_v8(kNaN, -kInf), kInf));
  EXPECT_TRUE(Same(hypot_v8(0.0, -0.0), 0.0));
  EXPECT_TRUE(Same(hypot_v8(kNaN, 1.0), kNaN));
  EXPECT_TRUE(Same(hypot_v8(1e300, 1e300), 1.4142135623730952e300));  // no overflow of the squares
  // Squaring the smallest subnormal would underflow to zero, so the result shows that it isn't
  // squared as it stands.
  EXPECT_TRUE(Same(hypot_v8(-5e-324, 0.0), 5e-324));
}

TEST(JsMath, SinCosSmallAndSpecial) {
  EXPECT_TRUE(Same(sin_v8(-0.0), -0.0));
  EXPECT_TRUE(Same(cos_v8(0.0), 1.0));
  for (double v : {kNaN, kInf, -kInf}) {
    EXPECT_TRUE(std::isnan(sin_v8(v)));
    EXPECT_TRUE(std::isnan(cos_v8(v)));
  }
  // What is left is the distance from kPi to the real pi, not an error of the sine.
  EXPECT_TRUE(Same(sin_v8(kPi), 1.2246467991473532e-16));
  EXPECT_TRUE(Same(cos_v8(kPi), -1.0));
}

TEST(JsMath, ReductionStopsAt1647100) {
  const double below = 1647099.9;
  const std::optional<Reduced> r = rem_pio2(below);
  ASSERT_TRUE(r.has_value());
  // The reduced pair is the remainder of x by pi/2 in the quadrant n.
  EXPECT_NEAR(r->n * 1.5707963267948966 + r->y0, below, 1e-9);
  EXPECT_LE(std::fabs(r->y0), 0.7854);
  // The bound is exclusive and holds for both signs; an empty result means that no reduction was
  // made.
  EXPECT_FALSE(rem_pio2(1647100.0).has_value());
  EXPECT_FALSE(rem_pio2(-1647100.0).has_value());
  EXPECT_FALSE(rem_pio2(kNaN).has_value());
  // Beyond the reduction the platform's functions answer.
  for (double x : {1647100.0, -1647100.0, 1e22, 3e300}) {
    EXPECT_TRUE(Same(sin_v8(x), std::sin(x))) << x;
    EXPECT_TRUE(Same(cos_v8(x), std::cos(x))) << x;
  }
  const auto at = [](double x) { return rem_pio2(x); };
  // The first two inputs are 3/4 pi and its negative, halfway between quadrants, where the
  // remainder is largest. Seven times pi/2 leaves almost none.
  for (double x : {2.356194490192345, -2.356194490192345, 1647099.0, 7.0 * 1.5707963267948966, 1e5}) {
    const auto a = at(x);
    ASSERT_TRUE(a.has_value()) << x;
    EXPECT_LE(std::fabs(a->y0), 0.7854) << x;
    EXPECT_NEAR(a->n * 1.5707963267948966 + a->y0, x, 1e-9 * std::fabs(x)) << x;
  }
  // An input already below pi/4 stays in quadrant 0 and must pass through bit for bit.
  const auto c = at(0.5);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->n, 0);
  EXPECT_TRUE(Same(c->y0, 0.5));
  EXPECT_TRUE(Same(c->y1, 0.0));
}

TEST(JsMath, TanhFollowsTheExpm1Form) {
  EXPECT_TRUE(Same(tanh_v8(kNaN), kNaN));
  EXPECT_TRUE(Same(tanh_v8(kInf), 1.0));
  EXPECT_TRUE(Same(tanh_v8(-kInf), -1.0));
  EXPECT_TRUE(Same(tanh_v8(22.0), 1.0));
  EXPECT_TRUE(Same(tanh_v8(-30.0), -1.0));
  EXPECT_TRUE(Same(tanh_v8(-0.0), -0.0));
  EXPECT_TRUE(Same(tanh_v8(1e-9), 1e-9));
  // Odd symmetry has to be exact, on both sides of 1 and just below 22, where the result is 1.
  for (double v : {0.3, 0.999, 1.0, 2.5, 21.9}) EXPECT_TRUE(Same(tanh_v8(-v), -tanh_v8(v))) << v;
}

}  // namespace

}  // namespace math_test_unit
