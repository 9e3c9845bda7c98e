// Power and hypotenuse as V8 computes them: fdlibm 5.3's pow (its special
// cases are JavaScript's) without the final rounding correction of 2^r, as
// the engine evaluates it, and V8's own compensated two-argument hypot.
#include <cmath>
#include <limits>

#include "sim/js/math.hpp"
#include "sim/js/words.hpp"

namespace js::math {
namespace {

using words::bits;
using words::high;
using words::low;
using words::with_high;
using words::with_low;

constexpr double bp[2] = {1.0, 1.5};
constexpr double dp_h[2] = {0.0, bits(0x3FE2B80340000000)};
constexpr double dp_l[2] = {0.0, bits(0x3E4CFDEB43CFD006)};
constexpr double two53 = bits(0x4340000000000000);
constexpr double huge = 1.0e300;
constexpr double tiny = 1.0e-300;
constexpr double L1 = bits(0x3FE3333333333303);
constexpr double L2 = bits(0x3FDB6DB6DB6FABFF);
constexpr double L3 = bits(0x3FD55555518F264D);
constexpr double L4 = bits(0x3FD17460A91D4101);
constexpr double L5 = bits(0x3FCD864A93C9DB65);
constexpr double L6 = bits(0x3FCA7E284A454EEF);
constexpr double P1 = bits(0x3FC555555555553E);
constexpr double P2 = bits(0xBF66C16C16BEBD93);
constexpr double P3 = bits(0x3F11566AAF25DE2C);
constexpr double P4 = bits(0xBEBBBD41C5D26BF1);
constexpr double P5 = bits(0x3E66376972BEA4D0);
constexpr double lg2 = bits(0x3FE62E42FEFA39EF);
constexpr double lg2_h = bits(0x3FE62E4300000000);
constexpr double lg2_l = bits(0xBE205C610CA86C39);
constexpr double ovt = bits(0x3C971547652B82FE);
constexpr double cp = bits(0x3FEEC709DC3A03FD);
constexpr double cp_h = bits(0x3FEEC709E0000000);
constexpr double cp_l = bits(0xBE3E2FE0145B01F5);
constexpr double ivln2 = bits(0x3FF71547652B82FE);
constexpr double ivln2_h = bits(0x3FF7154760000000);
constexpr double ivln2_l = bits(0x3E54AE0BF85DDF44);

}  // namespace

double pow_v8(double x, double y) noexcept {
  const int32_t hx = high(x);
  const uint32_t lx = low(x);
  const int32_t hy = high(y);
  const uint32_t ly = low(y);
  int32_t ix = hx & 0x7FFFFFFF;
  const int32_t iy = hy & 0x7FFFFFFF;

  if ((static_cast<uint32_t>(iy) | ly) == 0) return 1.0;  // x^0 = 1, NaN included
  if (x != x || y != y) return x + y;

  // For x < 0: yisint 0 when y is not an integer, 1 when odd, 2 when even.
  int32_t yisint = 0;
  if (hx < 0) {
    if (iy >= 0x43400000) {
      yisint = 2;  // |y| >= 2^53: even
    } else if (iy >= 0x3FF00000) {
      const int32_t k = (iy >> 20) - 0x3FF;
      if (k > 20) {
        const uint32_t j = ly >> (52 - k);
        if ((j << (52 - k)) == ly) yisint = 2 - static_cast<int32_t>(j & 1);
      } else if (ly == 0) {
        const int32_t j = iy >> (20 - k);
        if ((j << (20 - k)) == iy) yisint = 2 - (j & 1);
      }
    }
  }

  if (ly == 0) {
    if (iy == 0x7FF00000) {  // y = +-inf
      if (((ix - 0x3FF00000) | static_cast<int32_t>(lx)) == 0) return y - y;  // (+-1)^+-inf is NaN
      if (ix >= 0x3FF00000) return hy >= 0 ? y : 0.0;  // |x| > 1
      return hy < 0 ? -y : 0.0;                        // |x| < 1
    }
    if (iy == 0x3FF00000) return hy < 0 ? 1.0 / x : x;  // y = +-1
    if (hy == 0x40000000) return x * x;                 // y = 2
    if (hy == 0x3FE00000 && hx >= 0) return std::sqrt(x);  // y = 0.5, x >= +0
  }

  double ax = std::fabs(x);
  if (lx == 0 && (ix == 0x7FF00000 || ix == 0 || ix == 0x3FF00000)) {  // x = +-0, +-inf, +-1
    double z = ax;
    if (hy < 0) z = 1.0 / z;
    if (hx < 0) {
      if (((ix - 0x3FF00000) | yisint) == 0) {
        z = (z - z) / (z - z);  // (-1)^non-integer is NaN
      } else if (yisint == 1) {
        z = -z;
      }
    }
    return z;
  }

  const bool x_negative = hx < 0;
  if (x_negative && yisint == 0) return std::numeric_limits<double>::quiet_NaN();  // (x<0)^non-integer
  const double s = x_negative && yisint == 1 ? -1.0 : 1.0;  // sign of the result

  double t1, t2;
  if (iy > 0x41E00000) {    // |y| > 2^31
    if (iy > 0x43F00000) {  // |y| > 2^64: overflow or underflow
      if (ix <= 0x3FEFFFFF) return hy < 0 ? huge * huge : tiny * tiny;
      if (ix >= 0x3FF00000) return hy > 0 ? huge * huge : tiny * tiny;
    }
    // over- or underflow when x is not close to one
    if (ix < 0x3FEFFFFF) return hy < 0 ? s * huge * huge : s * tiny * tiny;
    if (ix > 0x3FF00000) return hy > 0 ? s * huge * huge : s * tiny * tiny;
    // |1 - x| <= 2^-20: log(x) by x - x^2/2 + x^3/3 - x^4/4
    const double t = ax - 1.0;
    const double w = (t * t) * (0.5 - t * (0.3333333333333333333333 - t * 0.25));
    const double u = ivln2_h * t;
    const double v = t * ivln2_l - w * ivln2;
    t1 = with_low(u + v, 0);
    t2 = v - (t1 - u);
  } else {
    int32_t n = 0;
    if (ix < 0x00100000) {  // subnormal x
      ax *= two53;
      n -= 53;
      ix = high(ax);
    }
    n += (ix >> 20) - 0x3FF;
    const int32_t j = ix & 0x000FFFFF;
    int k;
    ix = j | 0x3FF00000;  // normalise
    if (j <= 0x3988E) {
      k = 0;  // |x| < sqrt(3/2)
    } else if (j < 0xBB67A) {
      k = 1;  // |x| < sqrt(3)
    } else {
      k = 0;
      n += 1;
      ix -= 0x00100000;
    }
    ax = with_high(ax, static_cast<uint32_t>(ix));

    // ss = s_h + s_l = (x - 1)/(x + 1) or (x - 1.5)/(x + 1.5)
    double u = ax - bp[k];
    double v = 1.0 / (ax + bp[k]);
    const double ss = u * v;
    const double s_h = with_low(ss, 0);
    double t_h = words::make(static_cast<uint32_t>(((ix >> 1) | 0x20000000) + 0x00080000 + (k << 18)), 0);
    double t_l = ax - (t_h - bp[k]);
    const double s_l = v * ((u - s_h * t_h) - s_h * t_l);
    // log(ax)
    double s2 = ss * ss;
    double r = s2 * s2 * (L1 + s2 * (L2 + s2 * (L3 + s2 * (L4 + s2 * (L5 + s2 * L6)))));
    r += s_l * (s_h + ss);
    s2 = s_h * s_h;
    t_h = with_low(3.0 + s2 + r, 0);
    t_l = r - ((t_h - 3.0) - s2);
    u = s_h * t_h;
    v = s_l * t_h + t_l * ss;
    // 2/(3 log2) * (ss + ...)
    const double p_h = with_low(u + v, 0);
    const double p_l = v - (p_h - u);
    const double z_h = cp_h * p_h;
    const double z_l = cp_l * p_h + p_l * cp + dp_l[k];
    // log2(ax) = (ss + ...) * 2/(3 log2) = n + dp_h + z_h + z_l
    const double t = static_cast<double>(n);
    t1 = with_low(((z_h + z_l) + dp_h[k]) + t, 0);
    t2 = z_l - (((t1 - t) - dp_h[k]) - z_h);
  }

  // (y1 + y2) * (t1 + t2) with y split into head and tail
  const double y1 = with_low(y, 0);
  const double p_l = (y - y1) * t1 + y * t2;
  double p_h = y1 * t1;
  double z = p_l + p_h;
  int32_t j = high(z);
  const int32_t i0 = static_cast<int32_t>(low(z));
  if (j >= 0x40900000) {  // z >= 1024
    if (((j - 0x40900000) | i0) != 0) return s * huge * huge;  // z > 1024
    if (p_l + ovt > z - p_h) return s * huge * huge;
  } else if ((j & 0x7FFFFFFF) >= 0x4090CC00) {  // z <= -1075
    if (((j - static_cast<int32_t>(0xC090CC00)) | i0) != 0) return s * tiny * tiny;  // z < -1075
    if (p_l <= z - p_h) return s * tiny * tiny;
  }

  // 2^(p_h + p_l)
  const int32_t i = j & 0x7FFFFFFF;
  int32_t k = (i >> 20) - 0x3FF;
  int32_t n = 0;
  if (i > 0x3FE00000) {  // |z| > 0.5: n = [z + 0.5]
    n = j + (0x00100000 >> (k + 1));
    k = ((n & 0x7FFFFFFF) >> 20) - 0x3FF;
    const double t = words::make(static_cast<uint32_t>(n & ~(0x000FFFFF >> k)), 0);
    n = ((n & 0x000FFFFF) | 0x00100000) >> (20 - k);
    if (j < 0) n = -n;
    p_h -= t;
  }
  double t = with_low(p_l + p_h, 0);
  const double u = t * lg2_h;
  const double v = (p_l - (t - p_h)) * lg2 + t * lg2_l;
  // The engine rounds u + v to z and drops that rounding error: where the
  // fdlibm routine subtracts the correction w + z*w from r (w = v - (z - u)),
  // V8 does not. Keeping the correction makes about one result in twenty
  // differ from the engine's by one unit in the last place.
  z = u + v;
  t = z * z;
  const double t1b = z - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  const double r = (z * t1b) / (t1b - 2.0);
  z = 1.0 - (r - z);
  j = high(z);
  j += static_cast<int32_t>(static_cast<uint32_t>(n) << 20);
  if ((j >> 20) <= 0) {
    z = std::scalbn(z, n);  // subnormal result: one correctly rounded scaling
  } else {
    z = with_high(z, static_cast<uint32_t>(j));
  }
  return s * z;
}

double hypot_v8(double a, double b) noexcept {
  const double aa = std::fabs(a);
  const double ab = std::fabs(b);
  if (std::isinf(aa) || std::isinf(ab)) return std::numeric_limits<double>::infinity();
  if (aa != aa || ab != ab) return std::numeric_limits<double>::quiet_NaN();
  const double m = aa > ab ? aa : ab;
  if (m == 0) return 0.0;
  // Kahan summation of the squares of the scaled operands, in argument order.
  const double na = aa / m;
  const double nb = ab / m;
  double sum = 0.0;
  double compensation = 0.0;
  double summand = na * na - compensation;
  double preliminary = sum + summand;
  compensation = (preliminary - sum) - summand;
  sum = preliminary;
  summand = nb * nb - compensation;
  preliminary = sum + summand;
  sum = preliminary;
  return std::sqrt(sum) * m;
}

}  // namespace js::math
