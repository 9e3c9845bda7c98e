// Internal to the walker: the values one step computes once and shares
// between its stages and the movement models.
#pragma once

#include <cmath>

#include "sim/walker/constants.hpp"
#include "sim/walker/place.hpp"
#include "sim/walker/walker.hpp"

namespace walker {

struct Walker::Step {
  const K& k;
  double x0, y0, z0;  // position at the start of the step
  double a_r, a_f;    // axes clamped to -1..1
  double d_r, d_f;    // move direction, at most unit length
  double g0, w0;      // ground and water at the start
  double speed;       // target speed S
  double tx, tz;      // target horizontal velocity
};

namespace detail {

// Clamp that never has undefined behaviour, whatever the bounds; NaN passes.
inline double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// An angle wrapped into -pi..pi.
inline double wrap(double a) { return std::atan2(std::sin(a), std::cos(a)); }

// 1 - exp(-rate * dt): the share of the way an exponential approach covers.
inline double ease(double rate, double dt) { return 1 - std::exp(-rate * dt); }

// The place's height raised to its floor where it offers one that is a number.
inline double ground_at(const Place& place, double x, double z) {
  const double h = place.height(x, z);
  const std::optional<double> f = place.floor(x, z);
  if (f && !std::isnan(*f) && (std::isnan(h) || *f > h)) return *f;
  return h;
}

}  // namespace detail
}  // namespace walker
