// Rounding a double to a 32-bit float the way IEEE arithmetic does (beyond
// the float range: an infinity; NaN stays NaN), without the undefined
// behaviour of a plain cast of an out-of-range value.
#pragma once

#include <limits>

namespace scene::scatter {

inline float narrow(double d) noexcept {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from here on rounding
  // gives infinity.
  constexpr double kOverflow = 3.4028235677973366e38;
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (d > kMax) return std::numeric_limits<float>::max();
  if (d < -kMax) return std::numeric_limits<float>::lowest();
  return static_cast<float>(d);
}

}  // namespace scene::scatter
