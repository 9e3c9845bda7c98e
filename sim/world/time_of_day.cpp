#include "sim/world/time_of_day.hpp"

#include <cmath>

#include "sim/world/shape.hpp"
#include "tables/tables.hpp"

namespace world::time {

double day_rate(double t) noexcept {
  // 0.45000000000000007 is the double of 0.8 - 0.35, so 0.35 + m is 0.8.
  const double m = (t < 0.22 || t > 0.78) ? 1.65 : 0.45000000000000007;
  const double a = std::fabs(t - 0.25);
  const double b = std::fabs(t - 0.75);
  const double e = (b < a) ? b : a;  // a NaN second distance gives the first
  double c = (e - 0.02) / 0.05;
  if (!(c >= 0.0)) c = 0.0;  // below 0, or NaN
  if (c > 1.0) c = 1.0;
  return shape::smooth(c) * m + 0.35;
}

double advance_time(double t, double dt, double day_length) noexcept {
  const double u = (day_rate(t) / day_length) * dt + t;
  return std::fmod(u, 1.0);  // the sign of u, like JavaScript's %
}

double advance_time(double t, double dt) {
  return advance_time(t, dt, tables::tables().world.DAY_LENGTH_SEC);
}

}  // namespace world::time
