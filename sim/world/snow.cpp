/*
 * Works out snow cover from 0 to 1 for one point out of its terrain sample, the seed, the slope
 * direction and the position. snow_field rejects water and low ground, weighs forest snow from
 * winter_forest against open cold ground, and roughens the edge with cell_noise. No state is kept
 * between calls.
 */
#include "sim/world/snow.hpp"

#include <cmath>

#include "sim/world/climate.hpp"
#include "sim/world/random.hpp"
#include "sim/world/shape.hpp"

namespace world::scatter {
namespace {

using shape::clamp01;

// smoothstep of a value clamped to 0..1.
double S(double t) { return shape::smooth(clamp01(t)); }

double H(double s, double i, double k) {
  return static_cast<double>(random::hash_int(s, i, k, 31)) * 0x1p-32;
}

// The larger of a and b; a when b is NaN.
double larger_or_first(double a, double b) { return b > a ? b : a; }

}  // namespace

// floor keeps the cells continuous below zero: x = -1 with cell 20 lies in cell -1 at fraction
// 0.95. Neighbouring cells hash the same shared corners, so the value has no jump at a boundary.
double cell_noise(double s, double x, double z, double cell) {
  const double i = std::floor(x / cell);
  const double k = std::floor(z / cell);
  const double fx = x / cell - i;
  const double fz = z / cell - k;
  const double sx = S(fx);
  const double sz = S(fz);
  const double h00 = H(s, i, k);
  const double h10 = H(s, i + 1, k);
  const double h01 = H(s, i, k + 1);
  const double h11 = H(s, i + 1, k + 1);
  return h00 + (h10 - h00) * sx + (h01 - h00) * sz + (h00 - h10 - h01 + h11) * sx * sz;
}

double winter_forest(const TerrainSample& s, double seed, double x, double z) {
  if (s.height < 0.5 || s.biome == Biome::Beach || s.biome == Biome::Desert) return 0;
  const double alt = S((s.height - 35) / 75);
  // -0.14000000000000007 is the double 0.42 - 0.56.
  const double gate = S((s.temperature - 0.56) / -0.14000000000000007);
  const double chill = S((s.temperature - 0.38) / -0.18);
  // Height can stand in for cold here, but gate still multiplies the result, so at temperature
  // 0.56 or more even a peak gets 0.
  const double cold = larger_or_first(alt, chill);
  if (gate * cold < 0.02) return 0;
  const double n = 0.15 * cell_noise(seed + 59, x, z, 400) + 0.85 * cell_noise(seed + 53, x, z, 1500);
  // High ground needs less noise: the band runs from 0.56 to 0.74 up to height 50 and slides to
  // 0.34 to 0.52 at height 130.
  const double j = 0.22 * S((s.height - 50) / 80);
  const double lo = 0.56 - j;
  const double width = (0.74 - j) - lo;
  const double f = larger_or_first(cold * S((n - lo) / width), 0.72 * S((s.height - 105) / 85));
  return gate * f;
}

double snow_field(const TerrainSample& s, double seed, double nz, double x, double z) {
  if (s.water > 0) return 0;
  if (s.height < 0.5) return 0;
  if (s.biome == Biome::Snow) return 1;
  const double high = 0.65 * S((s.height - 70) / 80);
  // -0.16999999999999998 is the double 0.13 - 0.3.
  const double cool = 0.5 * S((s.temperature - 0.3) / -0.16999999999999998);
  const double m = high > cool ? high : cool;  // cool when high is NaN
  const double forest = winter_forest(s, seed, x, z);
  // Without this exit, noise above 0.9 would still leave a little snow where the cover is 0.
  if (forest < 0.02 && m < 0.02) return 0;
  const double lee = S((nz + 0.04) / -0.26);
  const double cover = std::fmax(std::fmin((0.3 * lee + 0.8) * forest, 0.97),
                                 std::fmin((1.1 * lee + 0.35) * m, 0.62));
  const double n = 0.15 * cell_noise(seed + 41, x, z, 2.2) +
                   (0.3 * cell_noise(seed + 37, x, z, 6) + 0.55 * cell_noise(seed + 31, x, z, 20));
  return clamp01((n - (1.025 - cover)) * 4 + 0.5);
}

double snowed(double snow) {
  // 0.19999999999999996 is the double 0.6 - 0.4.
  return S((snow - 0.4) / 0.19999999999999996);
}

}  // namespace world::scatter
