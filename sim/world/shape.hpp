// Small numeric helpers shared by the generated-content formulas (terrain,
// climate, rivers, time of day). Each is written in the exact operation
// order the server uses; never reorder or fuse them.
#pragma once

#include "sim/js/number.hpp"
#include "sim/world/noise.hpp"

namespace world::shape {

// 0 below 0, 1 above 1, else v; NaN passes through.
constexpr double clamp01(double v) noexcept {
  if (v < 0.0) return 0.0;
  if (v > 1.0) return 1.0;
  return v;
}

// The smoothstep polynomial (3 - 2c) c^2, in the server's order.
constexpr double smooth(double c) noexcept { return (3.0 - (c + c)) * (c * c); }

// Octave factors 2.03^i as the doubles repeated multiplication gives.
inline constexpr double kOctave[5] = {1.0, 2.03, 4.120899999999999, 8.365426999999997,
                                      16.98181680999999};
inline constexpr double kWeight[5] = {1.0, 0.5, 0.25, 0.125, 0.0625};

// Octave sum of n layers of `layer` at (p, q), undivided: the caller divides
// by the weight sum (1.5, 1.75, 1.875, 1.9375 for n = 2..5).
template <int N>
inline double fbm(const Noise2D& layer, double p, double q) noexcept {
  static_assert(N >= 1 && N <= 5);
  double s = 0.0;
  for (int i = 0; i < N; ++i) s = (layer.get(p * kOctave[i], q * kOctave[i]) * kWeight[i]) + s;
  return s;
}

}  // namespace world::shape
