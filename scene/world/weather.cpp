/*
 * Turns noise and terrain readings at a point into weather by pushing them through clamped,
 * smoothed ramps and multiplying the ramps that must hold together. WeatherField::at fills the
 * numbers from the layers that Noises::of built, and kind_of then names the result. recent_rain
 * repeats that sampling at earlier clock times, while humidity_at needs the terrain alone.
 */
#include "scene/world/weather.hpp"

#include <cmath>

#include "sim/world/random.hpp"
#include "sim/world/shape.hpp"

namespace scene::weather {
namespace {

using world::shape::clamp01;

double smoothstep(double t) { return world::shape::smooth(t); }

}  // namespace

std::string_view WeatherField::kind_of(const WeatherField& w) {
  // The order ranks the kinds: dust 0.4 with storm 0.9 is still "dust". A value equal to its limit
  // falls through.
  if (w.dust > 0.35) return "dust";
  if (w.storm > 0.3) return "storm";
  if (w.precip > 0.2) return w.snow ? "snow" : "rain";
  if (w.cloud > 0.55) return "cloudy";
  return "clear";
}

Noises Noises::of(int64_t seed) {
  // Seeds that differ only in their upper 32 bits share the same weather; -1 becomes 0xFFFFFFFF.
  const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(seed));
  auto random = world::random::mulberry32(low ^ 0x77EA7u);
  Noises n;
  n.n0 = world::Noise2D::make(random);
  n.n1 = world::Noise2D::make(random);
  n.n2 = world::Noise2D::make(random);
  return n;
}

WeatherField WeatherField::at(const Noises& noises, const Terrain& terrain, double x, double z,
                              double t) {
  // The fronts drift with the clock.
  const double fx = (x - 3.2 * t) / 2600;
  const double fz = (z - 1.6 * t) / 2600;
  const double f = noises.n0.get(fx, fz);
  const double g = noises.n1.get(3.1 * fx + t / 900, 3.1 * fz);
  const world::TerrainSample s = terrain.sample(x, z);
  const double h = s.height, m = s.moisture, temp = s.temperature;
  const double l = noises.n2.get(x / 1500 - t / 400, z / 1500);
  const double b = (0.35 * g + 0.7 * f) + 0.5 * (m - 0.45);

  WeatherField w;
  // 0.7000000000000001 is used exactly as the rule states it.
  w.cloud = smoothstep(clamp01((b + 0.15) / 0.7000000000000001));
  // Both factors must be above zero, so ground at moisture 0.2 or below gets no precipitation
  // however high b is; moisture 0.4 with b at 0.75 gives the full amount.
  w.precip = smoothstep(clamp01((m - 0.2) / 0.2)) * smoothstep(clamp01((b - 0.38) / 0.37));
  w.storm = temp > 0.4 ? smoothstep(clamp01((b - 0.7) * 4)) : 0.0;
  w.snow = temp < 0.34 || h > 150;
  // 0.19999999999999996 is the double 0.7 - 0.5.
  w.dust = smoothstep(clamp01((l - 0.1) / 0.6)) * smoothstep(clamp01((0.32 - m) / 0.14)) *
           smoothstep(clamp01((temp - 0.5) / 0.19999999999999996));
  // The weights add up to 1.8, so the sum needs the cap to stay within 1.
  w.wind = std::fmin(1.0, 0.7 * w.dust + (0.3 * w.precip + 0.8 * w.storm));
  w.kind = kind_of(w);
  return w;
}

double recent_rain(const Noises& noises, const Terrain& terrain, double x, double z, double clock) {
  // 1 - (k - 1) / 6 for k = 1..6, as 64-bit results.
  static constexpr double kWeight[6] = {1.0, 0.8333333333333334, 0.6666666666666667,
                                        0.5, 0.33333333333333337, 0.16666666666666663};
  double best = 0;
  for (int k = 1; k <= 6; ++k) {
    const double p = WeatherField::at(noises, terrain, x, z, clock - 60.0 * k).precip;
    const double v = k == 1 ? p : p * kWeight[k - 1];
    if (v > best) best = v;
  }
  return best;
}

double humidity_at(const Terrain& terrain, double x, double y, double z) {
  const double m = terrain.sample(x, z).moisture;
  int cnt = 0;
  for (int k = 0; k < 8; ++k) {
    // 0.785 radians, not an exact quarter of pi.
    const double a = k * 0.785;
    if (terrain.height(x + 400 * std::cos(a), z + 400 * std::sin(a)) < 0) ++cnt;
  }
  // The sea term counts only where moisture exceeds 0.35. Moisture 0.6 with four of eight points
  // under water at y = 60 gives 0.15 + 0.175 = 0.325, which the limit below cuts to 0.3.
  const double v = (0.9 * (m - 0.5) + 0.06) +
                   smoothstep(clamp01((m - 0.35) * 4)) * (cnt * 0.125 * 0.35) -
                   0.35 * smoothstep(clamp01((y - 60) / 160));
  return 1 + std::fmin(std::fmax(v, -0.3), 0.3);
}

}  // namespace scene::weather
