// Arc tangent and the two-argument arc tangent, as V8 computes them (fdlibm
// 5.3 in its FreeBSD form).
#include <cmath>

#include "sim/js/math.hpp"
#include "sim/js/words.hpp"

namespace js::math {
namespace {

using words::bits;
using words::high;
using words::low;

// Heads of the reference angles, indexed by the interval id chosen in atan_v8; kAtanLo holds the
// part of each angle that rounding to a double leaves out.
constexpr double kAtanHi[4] = {
    bits(0x3FDDAC670561BB4F),  // atan(0.5)
    bits(0x3FE921FB54442D18),  // atan(1.0)
    bits(0x3FEF730BD281F69B),  // atan(1.5)
    bits(0x3FF921FB54442D18),  // atan(inf)
};
constexpr double kAtanLo[4] = {
    bits(0x3C7A2B7F222F65E2),
    bits(0x3C81A62633145C07),
    bits(0x3C7007887AF0CBBD),
    bits(0x3C91A62633145C07),
};
// Even indices feed s1 and odd indices feed s2 in atan_v8, so the order of the entries matters.
constexpr double kAT[11] = {
    bits(0x3FD555555555550D), bits(0xBFC999999998EBC4), bits(0x3FC24924920083FF),
    bits(0xBFBC71C6FE231671), bits(0x3FB745CDC54C206E), bits(0xBFB3B0F2AF749A6D),
    bits(0x3FB10D66A0D03D51), bits(0xBFADDE2D52DEFD9A), bits(0x3FA97B4B24760DEB),
    bits(0xBFA2B4442C6A6C2F), bits(0x3F90AD3AE322DA11),
};

}  // namespace

// Reduces |x| against a reference point c with atan(x) = atan(c) + atan((x - c) / (1 + c * x)),
// then evaluates a polynomial on the small remainder. For x = 2, c is 1.5 and the remainder 0.5 /
// 4 = 0.125, giving about 0.9828 + 0.1244 = 1.1071.
double atan_v8(double x) noexcept {
  const int32_t hx = high(x);
  // With the sign bit cleared, high words order like magnitudes, so the ranges can be tested with
  // integer compares.
  const int32_t ix = hx & 0x7FFFFFFF;
  if (ix >= 0x44100000) {  // |x| >= 2^66 (or NaN)
    if (ix > 0x7FF00000 || (ix == 0x7FF00000 && low(x) != 0)) return x + x;
    return hx > 0 ? kAtanHi[3] + kAtanLo[3] : -kAtanHi[3] - kAtanLo[3];
  }
  int id;
  if (ix < 0x3FDC0000) {                   // |x| < 7/16
    // The cubic term is too small to matter here, and returning x itself keeps the sign of -0.
    if (ix < 0x3E400000) return x;         // |x| < 2^-27
    id = -1;
  } else {
    x = std::fabs(x);
    if (ix < 0x3FF30000) {                 // |x| < 19/16
      if (ix < 0x3FE60000) {               // 7/16 <= |x| < 11/16
        id = 0;
        // This is (x - 0.5) / (1 + 0.5 * x) with both parts doubled.
        x = (2.0 * x - 1.0) / (2.0 + x);
      } else {                             // 11/16 <= |x| < 19/16
        id = 1;
        x = (x - 1.0) / (x + 1.0);
      }
    } else if (ix < 0x40038000) {          // |x| < 39/16
      id = 2;
      x = (x - 1.5) / (1.0 + 1.5 * x);
    } else {                               // 39/16 <= |x| < 2^66
      id = 3;
      x = -1.0 / x;
    }
  }
  // Odd and even terms of the polynomial are summed separately.
  const double z = x * x;
  const double w = z * z;
  // Keep the grouping as written: another order of operations rounds differently and breaks
  // bit-for-bit agreement.
  const double s1 = z * (kAT[0] + w * (kAT[2] + w * (kAT[4] + w * (kAT[6] + w * (kAT[8] + w * kAT[10])))));
  const double s2 = w * (kAT[1] + w * (kAT[3] + w * (kAT[5] + w * (kAT[7] + w * kAT[9]))));
  if (id < 0) return x - x * (s1 + s2);
  // The tail is folded in while the terms are still small, before the large head can round it
  // away.
  const double r = kAtanHi[id] - ((x * (s1 + s2) - kAtanLo[id]) - x);
  return hx < 0 ? -r : r;
}

double atan2_v8(double y, double x) noexcept {
  constexpr double tiny = 1.0e-300;
  constexpr double pi_o_4 = bits(0x3FE921FB54442D18);
  constexpr double pi_o_2 = bits(0x3FF921FB54442D18);
  constexpr double pi = bits(0x400921FB54442D18);
  constexpr double pi_lo = bits(0x3CA1A62633145C07);

  const int32_t hx = high(x);
  const uint32_t lx = low(x);
  const int32_t ix = hx & 0x7FFFFFFF;
  const int32_t hy = high(y);
  const uint32_t ly = low(y);
  const int32_t iy = hy & 0x7FFFFFFF;
  // Must come first, because the tests below look at the bits and don't single out NaN.
  if (x != x || y != y) return x + y;
  if (hx == 0x3FF00000 && lx == 0) return atan_v8(y);  // x = 1.0
  // 2 * sign(x) + sign(y)
  int m = static_cast<int>((static_cast<uint32_t>(hy) >> 31) | ((static_cast<uint32_t>(hx) >> 30) & 2));

  if ((static_cast<uint32_t>(iy) | ly) == 0) {  // y = +-0
    switch (m) {
      case 0:
      case 1: return y;
      // Adding tiny leaves the rounded value of pi unchanged.
      case 2: return pi + tiny;
      default: return -pi - tiny;
    }
  }
  // Catches a zero x before the division further down; y is known to be nonzero here.
  if ((static_cast<uint32_t>(ix) | lx) == 0) return hy < 0 ? -pi_o_2 - tiny : pi_o_2 + tiny;
  if (ix == 0x7FF00000) {  // x = +-inf
    // The quotient of two infinities would be NaN, so the diagonal angle is chosen from the signs.
    if (iy == 0x7FF00000) {
      switch (m) {
        case 0: return pi_o_4 + tiny;
        case 1: return -pi_o_4 - tiny;
        case 2: return 3.0 * pi_o_4 + tiny;
        default: return -3.0 * pi_o_4 - tiny;
      }
    }
    switch (m) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return pi + tiny;
      default: return -pi - tiny;
    }
  }
  if (iy == 0x7FF00000) return hy < 0 ? -pi_o_2 - tiny : pi_o_2 + tiny;

  // Roughly the difference of the binary exponents: y = 8 and x = 2 give 2.
  const int32_t k = (iy - ix) >> 20;
  double z;
  if (k > 60) {  // |y/x| > 2^60: pi/2 by the sign of y alone
    z = pi_o_2 + 0.5 * pi_lo;
    // Drops the sign of x, so quadrants 2 and 3 become 0 and 1 and the result stays at pi/2 in
    // size.
    m &= 1;
  } else if (hx < 0 && k < -60) {  // 0 > |y|/x > -2^-60
    z = 0.0;
  } else {
    z = atan_v8(std::fabs(y / x));
  }
  switch (m) {
    case 0: return z;
    case 1: return -z;
    // pi_lo restores what pi lost to rounding. For y = 1 and x = -1, z is pi/4 and the result 3/4
    // pi.
    case 2: return pi - (z - pi_lo);
    default: return (z - pi_lo) - pi;
  }
}

}  // namespace js::math
