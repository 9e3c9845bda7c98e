// JavaScript number conversions: the exact results of ToInt32, Math.round,
// Math.min/max, String.prototype.trim and Number(text), so that generated
// content agrees bit for bit with the server's JavaScript.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace js {

// ToInt32(x), as the bitwise operators apply it: NaN and infinities give 0,
// other values are truncated and reduced modulo 2^32 into the signed range.
// The unsigned reading (ToUint32) is the same bits as uint32_t.
inline int32_t to_int32(double x) noexcept {
  if (!std::isfinite(x)) return 0;
  double t = std::trunc(x);
  if (t > -2147483648.0 - 1.0 && t < 2147483648.0) return static_cast<int32_t>(t);
  // r = t mod 2^32 with the sign of t; exact because |t| >= 2^31 is an integer.
  double r = std::fmod(t, 4294967296.0);
  if (r < 0) r += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r)));
}

// ToUint32(x): the same 32 bits read as unsigned.
inline uint32_t to_uint32(double x) noexcept { return static_cast<uint32_t>(to_int32(x)); }

// Math.round: halves go toward +infinity, [-0.5, 0) and -0 give -0.
inline double round(double x) noexcept {
  double c = std::ceil(x);
  return (x < c - 0.5) ? c - 1.0 : c;
}

// Math.min / Math.max of two operands: NaN propagates, -0 < +0.
inline double min(double a, double b) noexcept {
  if (a != a || b != b) return a + b;  // NaN
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
inline double max(double a, double b) noexcept {
  if (a != a || b != b) return a + b;  // NaN
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// String.prototype.trim: strips ECMAScript WhiteSpace and LineTerminator code
// points from both ends; returns a view into `s` (no copy).
std::string_view trim(std::string_view s) noexcept;

// Number(s) for a string: never fails; text outside the grammar gives NaN.
double str_to_num(std::string_view s) noexcept;

}  // namespace js
