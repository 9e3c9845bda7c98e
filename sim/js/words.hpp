// Access to the two 32-bit halves of a double, as the fdlibm-derived
// routines test and build their arguments. Internal to sim/js.
#pragma once

#include <bit>
#include <cstdint>

namespace js::math::words {

inline int32_t high(double x) noexcept {
  return static_cast<int32_t>(std::bit_cast<uint64_t>(x) >> 32);
}
inline uint32_t low(double x) noexcept {
  return static_cast<uint32_t>(std::bit_cast<uint64_t>(x));
}
inline double make(uint32_t hi, uint32_t lo) noexcept {
  return std::bit_cast<double>((static_cast<uint64_t>(hi) << 32) | lo);
}
inline double with_high(double x, uint32_t hi) noexcept { return make(hi, low(x)); }
inline double with_low(double x, uint32_t lo) noexcept {
  return make(static_cast<uint32_t>(high(x)), lo);
}
// A double from its bit pattern (for the published constant tables).
constexpr double bits(uint64_t b) noexcept { return std::bit_cast<double>(b); }

}  // namespace js::math::words
