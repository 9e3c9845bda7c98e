// Sine, cosine and their argument reduction by pi/2, as V8 computes them
// (fdlibm 5.3). Every constant, threshold and operation order is the
// original's, so each intermediate rounds identically.
#include <cmath>

#include "sim/js/math.hpp"
#include "sim/js/words.hpp"

namespace js::math {
namespace {

using words::bits;
using words::high;

constexpr double kHalf = 0.5;
constexpr double kOne = 1.0;

// sin(x + y) for |x| <= pi/4, y the tail of x; iy = 0 when y is zero.
double kernel_sin(double x, double y, int iy) noexcept {
  constexpr double S1 = bits(0xBFC5555555555549);
  constexpr double S2 = bits(0x3F8111111110F8A6);
  constexpr double S3 = bits(0xBF2A01A019C161D5);
  constexpr double S4 = bits(0x3EC71DE357B1FE7D);
  constexpr double S5 = bits(0xBE5AE5E68A2B9CEB);
  constexpr double S6 = bits(0x3DE5D93A5ACFD57C);
  const int32_t ix = high(x) & 0x7FFFFFFF;
  if (ix < 0x3E400000) return x;  // |x| < 2^-27: sin(x) rounds to x
  const double z = x * x;
  const double v = z * x;
  const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  if (iy == 0) return x + v * (S1 + z * r);
  return x - ((z * (kHalf * y - v * r) - y) - v * S1);
}

// cos(x + y) for |x| <= pi/4, y the tail of x.
double kernel_cos(double x, double y) noexcept {
  constexpr double C1 = bits(0x3FA555555555554C);
  constexpr double C2 = bits(0xBF56C16C16C15177);
  constexpr double C3 = bits(0x3EFA01A019CB1590);
  constexpr double C4 = bits(0xBE927E4F809C52AD);
  constexpr double C5 = bits(0x3E21EE9EBDB4B1C4);
  constexpr double C6 = bits(0xBDA8FAE9BE8838D4);
  const int32_t ix = high(x) & 0x7FFFFFFF;
  if (ix < 0x3E400000) return kOne;  // |x| < 2^-27
  const double z = x * x;
  const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  if (ix < 0x3FD33333) return kOne - (0.5 * z - (z * r - x * y));  // |x| < 0.3
  // qx = |x|/4 rounded down to its high word, or 0.28125 above 0.78125, keeps
  // 1 - qx exact so that the subtraction loses nothing.
  const double qx = ix > 0x3FE90000 ? 0.28125 : words::make(static_cast<uint32_t>(ix - 0x00200000), 0);
  const double hz = 0.5 * z - qx;
  const double a = kOne - qx;
  return a - (hz - (z * r - x * y));
}

// High words of the doubles nearest to (i + 1) * pi/2: when the argument's
// high word differs from these, one subtraction cannot cancel badly.
constexpr int32_t kNpio2Hw[32] = {
    0x3FF921FB, 0x400921FB, 0x4012D97C, 0x401921FB, 0x401F6A7A, 0x4022D97C, 0x4025FDBB, 0x402921FB,
    0x402C463A, 0x402F6A7A, 0x4031475C, 0x4032D97C, 0x40346B9C, 0x4035FDBB, 0x40378FDB, 0x403921FB,
    0x403AB41B, 0x403C463A, 0x403DD85A, 0x403F6A7A, 0x40407E4C, 0x4041475C, 0x4042106C, 0x4042D97C,
    0x4043A28C, 0x40446B9C, 0x404534AC, 0x4045FDBB, 0x4046C6CB, 0x40478FDB, 0x404858EB, 0x404921FB,
};

}  // namespace

std::optional<Reduced> rem_pio2(double x) noexcept {
  constexpr double invpio2 = bits(0x3FE45F306DC9C883);
  constexpr double pio2_1 = bits(0x3FF921FB54400000);
  constexpr double pio2_1t = bits(0x3DD0B4611A626331);
  constexpr double pio2_2 = bits(0x3DD0B4611A600000);
  constexpr double pio2_2t = bits(0x3BA3198A2E037073);
  constexpr double pio2_3 = bits(0x3BA3198A2E000000);
  constexpr double pio2_3t = bits(0x397B839A252049C1);

  const int32_t hx = high(x);
  const int32_t ix = hx & 0x7FFFFFFF;
  if (ix <= 0x3FE921FB) return Reduced{0, x, 0.0};  // |x| <= pi/4
  if (ix < 0x4002D97C) {                            // |x| < 3pi/4: n = +-1
    if (hx > 0) {
      double z = x - pio2_1;
      double y0, y1;
      if (ix != 0x3FF921FB) {
        y0 = z - pio2_1t;
        y1 = (z - y0) - pio2_1t;
      } else {  // near pi/2: 33 more bits of pi/2
        z -= pio2_2;
        y0 = z - pio2_2t;
        y1 = (z - y0) - pio2_2t;
      }
      return Reduced{1, y0, y1};
    }
    double z = x + pio2_1;
    double y0, y1;
    if (ix != 0x3FF921FB) {
      y0 = z + pio2_1t;
      y1 = (z - y0) + pio2_1t;
    } else {
      z += pio2_2;
      y0 = z + pio2_2t;
      y1 = (z - y0) + pio2_2t;
    }
    return Reduced{-1, y0, y1};
  }
  if (ix > 0x413921FB) return std::nullopt;  // beyond 2^20 * pi/2, NaN, infinities

  const double t0 = std::fabs(x);
  const int32_t n = static_cast<int32_t>(t0 * invpio2 + kHalf);
  const double fn = static_cast<double>(n);
  double r = t0 - fn * pio2_1;
  double w = fn * pio2_1t;  // first round: good to 85 bits
  double y0;
  if (n < 32 && ix != kNpio2Hw[n - 1]) {
    y0 = r - w;  // quick check: no cancellation
  } else {
    const int32_t j = ix >> 20;
    y0 = r - w;
    int32_t i = j - ((high(y0) >> 20) & 0x7FF);
    if (i > 16) {  // second round: good to 118 bits
      double t = r;
      w = fn * pio2_2;
      r = t - w;
      w = fn * pio2_2t - ((t - r) - w);
      y0 = r - w;
      i = j - ((high(y0) >> 20) & 0x7FF);
      if (i > 49) {  // third round: 151 bits, enough for every medium argument
        t = r;
        w = fn * pio2_3;
        r = t - w;
        w = fn * pio2_3t - ((t - r) - w);
        y0 = r - w;
      }
    }
  }
  const double y1 = (r - y0) - w;
  if (hx < 0) return Reduced{-n, -y0, -y1};
  return Reduced{n, y0, y1};
}

double sin_v8(double x) noexcept {
  const int32_t ix = high(x) & 0x7FFFFFFF;
  if (ix <= 0x3FE921FB) return kernel_sin(x, 0.0, 0);
  if (ix >= 0x7FF00000) return x - x;  // NaN for NaN and infinities
  const std::optional<Reduced> red = rem_pio2(x);
  // Without the large-argument reduction, the platform's sine stands in.
  if (!red) return std::sin(x);
  switch (red->n & 3) {
    case 0: return kernel_sin(red->y0, red->y1, 1);
    case 1: return kernel_cos(red->y0, red->y1);
    case 2: return -kernel_sin(red->y0, red->y1, 1);
    default: return -kernel_cos(red->y0, red->y1);
  }
}

double cos_v8(double x) noexcept {
  const int32_t ix = high(x) & 0x7FFFFFFF;
  if (ix <= 0x3FE921FB) return kernel_cos(x, 0.0);
  if (ix >= 0x7FF00000) return x - x;
  const std::optional<Reduced> red = rem_pio2(x);
  if (!red) return std::cos(x);
  switch (red->n & 3) {
    case 0: return kernel_cos(red->y0, red->y1);
    case 1: return -kernel_sin(red->y0, red->y1, 1);
    case 2: return -kernel_cos(red->y0, red->y1);
    default: return kernel_sin(red->y0, red->y1, 1);
  }
}

}  // namespace js::math
