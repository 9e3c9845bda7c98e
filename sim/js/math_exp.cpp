// Exponential, exponential minus one and the hyperbolic tangent built on it,
// as V8 computes them (fdlibm 5.3 in its FreeBSD form, with V8's exact e).
#include <cmath>

#include "sim/js/math.hpp"
#include "sim/js/words.hpp"

namespace js::math {
namespace {

using words::bits;
using words::high;
using words::low;

constexpr double kHuge = 1.0e300;
constexpr double kTiny = 1.0e-300;
constexpr double kOThreshold = bits(0x40862E42FEFA39EF);
constexpr double kInvLn2 = bits(0x3FF71547652B82FE);
constexpr double kLn2Hi = bits(0x3FE62E42FEE00000);
constexpr double kLn2Lo = bits(0x3DEA39EF35793C76);
constexpr double kTwo1023 = bits(0x7FE0000000000000);

// 2^k as a double for a k inside the normal exponent range.
inline double pow2(int32_t k) noexcept {
  return words::make(static_cast<uint32_t>(0x3FF00000 + static_cast<int32_t>(static_cast<uint32_t>(k) << 20)), 0);
}

}  // namespace

double exp_v8(double x) noexcept {
  constexpr double halF[2] = {0.5, -0.5};
  constexpr double ln2HI[2] = {kLn2Hi, -kLn2Hi};
  constexpr double ln2LO[2] = {kLn2Lo, -kLn2Lo};
  constexpr double u_threshold = bits(0xC0874910D52D3051);
  constexpr double twom1000 = bits(0x0170000000000000);
  constexpr double P1 = bits(0x3FC555555555553E);
  constexpr double P2 = bits(0xBF66C16C16BEBD93);
  constexpr double P3 = bits(0x3F11566AAF25DE2C);
  constexpr double P4 = bits(0xBEBBBD41C5D26BF1);
  constexpr double P5 = bits(0x3E66376972BEA4D0);
  constexpr double E = bits(0x4005BF0A8B145769);

  double hi = 0.0, lo = 0.0;
  int32_t k = 0;
  uint32_t hx = static_cast<uint32_t>(high(x));
  const int xsb = static_cast<int>(hx >> 31);
  hx &= 0x7FFFFFFF;

  if (hx >= 0x40862E42) {  // |x| >= 709.78..., or not finite
    if (hx >= 0x7FF00000) {
      if (((hx & 0xFFFFF) | low(x)) != 0) return x + x;  // NaN
      return xsb == 0 ? x : 0.0;                          // exp(+-inf) = inf, 0
    }
    if (x > kOThreshold) return kHuge * kHuge;    // overflow
    if (x < u_threshold) return twom1000 * twom1000;  // underflow
  }

  if (hx > 0x3FD62E42) {    // |x| > 0.5 ln2
    if (hx < 0x3FF0A2B2) {  // and |x| < 1.5 ln2
      // The reduction below gets the last bit of e wrong; V8 answers it exactly.
      if (x == 1.0) return E;
      hi = x - ln2HI[xsb];
      lo = ln2LO[xsb];
      k = 1 - xsb - xsb;
    } else {
      k = static_cast<int32_t>(kInvLn2 * x + halF[xsb]);
      const double t = k;
      hi = x - t * ln2HI[0];  // exact: t * ln2HI has few bits
      lo = t * ln2LO[0];
    }
    x = hi - lo;
  } else if (hx < 0x3E300000) {  // |x| < 2^-28
    return 1.0 + x;
  }

  const double t = x * x;
  const double twopk = k >= -1021 ? pow2(k) : pow2(k + 1000);
  const double c = x - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  if (k == 0) return 1.0 - ((x * c) / (c - 2.0) - x);
  const double y = 1.0 - ((lo - (x * c) / (2.0 - c)) - hi);
  if (k >= -1021) {
    if (k == 1024) return y * 2.0 * kTwo1023;
    return y * twopk;
  }
  return y * twopk * twom1000;
}

double expm1_v8(double x) noexcept {
  constexpr double Q1 = bits(0xBFA11111111110F4);
  constexpr double Q2 = bits(0x3F5A01A019FE5585);
  constexpr double Q3 = bits(0xBF14CE199EAADBB7);
  constexpr double Q4 = bits(0x3ED0CFCA86E65239);
  constexpr double Q5 = bits(0xBE8AFDB76E09C32D);

  double hi, lo, c = 0.0;
  int32_t k;
  uint32_t hx = static_cast<uint32_t>(high(x));
  const uint32_t xsb = hx & 0x80000000;
  hx &= 0x7FFFFFFF;

  if (hx >= 0x4043687A) {    // |x| >= 56 ln2
    if (hx >= 0x40862E42) {  // |x| >= 709.78...
      if (hx >= 0x7FF00000) {
        if (((hx & 0xFFFFF) | low(x)) != 0) return x + x;  // NaN
        return xsb == 0 ? x : -1.0;
      }
      if (x > kOThreshold) return kHuge * kHuge;  // overflow
    }
    if (xsb != 0) {  // x < -56 ln2: -1 to within rounding
      if (x + kTiny < 0.0) return kTiny - 1.0;
    }
  }

  if (hx > 0x3FD62E42) {    // |x| > 0.5 ln2
    if (hx < 0x3FF0A2B2) {  // and |x| < 1.5 ln2
      if (xsb == 0) {
        hi = x - kLn2Hi;
        lo = kLn2Lo;
        k = 1;
      } else {
        hi = x + kLn2Hi;
        lo = -kLn2Lo;
        k = -1;
      }
    } else {
      k = static_cast<int32_t>(kInvLn2 * x + (xsb == 0 ? 0.5 : -0.5));
      const double t = k;
      hi = x - t * kLn2Hi;  // exact
      lo = t * kLn2Lo;
    }
    x = hi - lo;
    c = (hi - x) - lo;
  } else if (hx < 0x3C900000) {  // |x| < 2^-54
    return x;
  } else {
    k = 0;
  }

  const double hfx = 0.5 * x;
  const double hxs = x * hfx;
  const double r1 = 1.0 + hxs * (Q1 + hxs * (Q2 + hxs * (Q3 + hxs * (Q4 + hxs * Q5))));
  double t = 3.0 - r1 * hfx;
  double e = hxs * ((r1 - t) / (6.0 - x * t));
  if (k == 0) return x - (x * e - hxs);  // c is 0
  const double twopk = pow2(k);
  e = (x * (e - c) - c);
  e -= hxs;
  if (k == -1) return 0.5 * (x - e) - 0.5;
  if (k == 1) {
    if (x < -0.25) return -2.0 * (e - (x + 0.5));
    return 1.0 + 2.0 * (x - e);
  }
  double y;
  if (k <= -2 || k > 56) {  // exp(x) - 1 is exp(x) to within rounding
    y = 1.0 - (e - x);
    if (k == 1024) y = y * 2.0 * kTwo1023;
    else y = y * twopk;
    return y - 1.0;
  }
  if (k < 20) {
    t = words::make(static_cast<uint32_t>(0x3FF00000 - (0x200000 >> k)), 0);  // 1 - 2^-k
    y = t - (e - x);
    y = y * twopk;
  } else {
    t = words::make(static_cast<uint32_t>((0x3FF - k) << 20), 0);  // 2^-k
    y = x - (e + t);
    y += 1.0;
    y = y * twopk;
  }
  return y;
}

double tanh_v8(double x) noexcept {
  const int32_t jx = high(x);
  const int32_t ix = jx & 0x7FFFFFFF;
  if (ix >= 0x7FF00000) {  // +-1 for infinities, NaN for NaN
    if (jx >= 0) return 1.0 / x + 1.0;
    return 1.0 / x - 1.0;
  }
  double z;
  if (ix < 0x40360000) {          // |x| < 22
    if (ix < 0x3E300000) return x;  // |x| < 2^-28
    if (ix >= 0x3FF00000) {         // |x| >= 1
      const double t = expm1_v8(2.0 * std::fabs(x));
      z = 1.0 - 2.0 / (t + 2.0);
    } else {
      const double t = expm1_v8(-2.0 * std::fabs(x));
      z = -t / (t + 2.0);
    }
  } else {  // |x| >= 22: +-1
    z = 1.0 - kTiny;
  }
  return jx >= 0 ? z : -z;
}

}  // namespace js::math
