// Saturating conversions from double to integer types, and the rounding of a
// double to a 32-bit float. A plain cast of a NaN or out-of-range double is
// undefined behaviour in C++; these never are. To integers: NaN gives 0,
// values beyond the range give the nearest bound, and finite values inside
// the range truncate toward zero like a cast.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace common {

template <std::integral I>
constexpr I saturate_cast(double v) noexcept {
  using L = std::numeric_limits<I>;
  if (v != v) return I{0};
  // Both bounds are exactly representable as doubles for every integer width
  // up to 64 bits: min is -2^(n-1) or 0, and max+1 is a power of two.
  constexpr double lo = static_cast<double>(L::min());
  constexpr double hi_excl = static_cast<double>(L::max() / 2 + 1) * 2.0;
  if (v <= lo) return L::min();
  if (v >= hi_excl) return L::max();
  return static_cast<I>(v);
}

// Rounds toward negative infinity, then saturates (NaN gives 0).
template <std::integral I>
inline I saturate_floor(double v) noexcept {
  return saturate_cast<I>(std::floor(v));
}

// Rounds to nearest (halves away from zero), then saturates (NaN gives 0).
template <std::integral I>
inline I saturate_round(double v) noexcept {
  return saturate_cast<I>(std::round(v));
}

// A double rounded to the nearest 32-bit float as IEEE arithmetic rounds it
// (a JavaScript Float32Array store, Math.fround): beyond the float range an
// infinity, NaN stays NaN.
constexpr float to_float32(double d) noexcept {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from here on rounding gives
  // infinity.
  constexpr double kOverflow = 3.4028235677973366e38;
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (d > kMax) return std::numeric_limits<float>::max();
  if (d < -kMax) return std::numeric_limits<float>::lowest();
  return static_cast<float>(d);
}

}  // namespace common
