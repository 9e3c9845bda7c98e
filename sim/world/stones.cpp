/*
 * Scatters stones over one 64-unit chunk and returns them as a flat run of float records.
 * stones_chunk runs three independent grid passes, for slopes, boulders and rivers; each jitters
 * one candidate per grid slot, drops it by terrain tests and a hashed chance, and appends
 * survivors through push. The slope pass also asks snow_cover, which is built on value_noise. The
 * draws depend only on the seed, slot, chunk and salt, so they repeat exactly.
 */
#include "sim/world/stones.hpp"

#include <cmath>

#include "sim/world/climate.hpp"
#include "sim/world/random.hpp"
#include "sim/world/shape.hpp"

namespace world::stones {
namespace {

using shape::clamp01;
using shape::smooth;

constexpr double kScale = 1.0 / 4294967296.0;  // 2^-32
constexpr double kPi = 3.141592653589793;

inline double smoothstep(double v) noexcept { return smooth(clamp01(v)); }

// One chunk's hashed draws: u(k, c, salt) in [0, 1).
struct Draw {
  double seed;
  // Each property of a stone uses its own salt, so adding a draw with a new salt leaves the
  // existing draws unchanged.
  double operator()(double k, double c, double salt) const noexcept {
    return random::hash_int(seed, k, c, salt) * kScale;
  }
};

// Appends one record of kRecord floats; the field order is the format readers rely on. The draw
// u_scale becomes t, and the three scales spread apart as t leaves 1: with p = 0.3 and q = 0.85, a
// draw of 0.5 gives 1 for each, while t = 1.15 gives about 1.219, 1.167 and 1.081.
void push(std::vector<float>& out, double id, double x, double y, double z, double size,
          double u_yaw, double u_scale, double p, double q, double variant) {
  const double t = u_scale * p + q;
  const double d = t - 1.0;
  const double rec[kRecord] = {kKind,
                               id,
                               x,
                               y,
                               z,
                               size,
                               2.0 * (u_yaw * kPi),
                               t * (d * 0.4 + 1.0),
                               t * (d * 0.1 + 1.0),
                               (1.0 - d * 0.4) * t,
                               variant};
  for (double v : rec) out.push_back(static_cast<float>(v));
}

// The 26 slots of 2.5 units span 65, so a stone of the last row or column can lie up to 1 unit
// past the chunk's edge.
void slope_stones(const WorldGen& gen, const Draw& u, double cx, double cz,
                  std::vector<float>& out) {
  const double x0 = 64.0 * cx;
  const double z0 = 64.0 * cz;
  const double c = cx * 31.0 + cz;
  for (int r = 0; r < 26; ++r) {
    for (int i = 0; i < 26; ++i) {
      // The slot number feeds the hash and is also the stone's id, so changing the grid size
      // changes both.
      const double k = kSlopeBase + 26 * r + i;
      const double x = (u(k, c, 61) + i) * 2.5 + x0;
      const double z = (u(k, c, 62) + r) * 2.5 + z0;
      const Terrain here = gen.terrain(false, x, z);
      const double H = here.height;
      if (H < 0.6) continue;
      const double dx = (gen.height_at(x + 1.0, z) - gen.height_at(x - 1.0, z)) * 0.5;
      const double dz = (gen.height_at(x, z + 1.0) - gen.height_at(x, z - 1.0)) * 0.5;
      const double slope = std::sqrt(dx * dx + dz * dz);
      // High ground takes stones on gentler slopes: the least slope falls from 0.5 at height 60 to
      // 0.28 at 115. The chance then grows from 0 at that slope to its full 0.65 to 0.95 at 0.6
      // above it.
      const double g = smoothstep((H - 60.0) / 55.0);
      const double t = g * -0.22 + 0.5;
      if (t > slope) continue;
      const double f = smoothstep((slope - t) / ((t + 0.6) - t));
      if (u(k, c, 63) > (g * 0.3 + 0.65) * f) continue;
      const double W = gen.level >= 4 ? here.water : 0.0;
      if (W > H - 0.2) continue;
      const TerrainSample S = gen.sample(x, z);
      const double n = std::sqrt((dx * dx + 1.0) + dz * dz);
      const double ny = 1.0 / n;
      // On the Snow biome only steep faces show stones: the test needs ny below about 0.557, a
      // slope near 1.5.
      if (S.biome == Biome::Snow) {
        // 0.5 - 0.7 as a double.
        if (!(smoothstep((ny - 0.7) / -0.19999999999999996) >= 0.8)) continue;
      } else {
        const double sigma = snow_cover(gen, S, x, z, -dz / n);
        const double A = smoothstep((ny - 0.6) / 0.21999999999999997);   // 0.82 - 0.6
        const double B = smoothstep((sigma - 0.4) / 0.19999999999999996) * 0.95;  // 0.6 - 0.4
        // A is 0 where ny is 0.6 or less, so ground steeper than about 1.33 keeps its stones
        // whatever the snow cover.
        if (A * B > 0.2) continue;
      }
      const double e = u(k, c, 64);
      const double size = ((e * e) * 0.75 + 0.22) + (g * e) * 0.7;
      // The stone sinks with slope and size: size 0.5 on a slope of 1 sits 0.45 below the ground
      // height.
      push(out, k, x, H + (slope * size) * -0.9, z, size, u(k, c, 66), u(k, c, 65), 0.3, 0.85,
           0.2);
    }
  }
}

void boulders(const WorldGen& gen, const Draw& u, double cx, double cz, std::vector<float>& out) {
  const double x0 = 64.0 * cx;
  const double z0 = 64.0 * cz;
  const double c = cx * 31.0 + cz;
  for (int r = 0; r < 14; ++r) {
    for (int i = 0; i < 14; ++i) {
      const double k = kBoulderBase + 14 * r + i;
      const double x = (u(k, c, 91) + i) * 4.5 + x0;
      const double z = (u(k, c, 92) + r) * 4.5 + z0;
      const Terrain here = gen.terrain(false, x, z);
      const double H = here.height;
      if (H < 1.5) continue;
      const double W = gen.level >= 4 ? here.water : 0.0;
      if (W > H - 0.5) continue;
      // Differences over 4 units, twice the span used for slope stones, so smaller bumps count
      // less.
      const double dx = (gen.height_at(x + 2.0, z) - gen.height_at(x - 2.0, z)) * 0.25;
      const double dz = (gen.height_at(x, z + 2.0) - gen.height_at(x, z - 2.0)) * 0.25;
      const double slope = std::sqrt(dz * dz + dx * dx);
      if (slope < 0.62) continue;
      // Boulders gather in patches.
      const double N = value_noise(u.seed + 131.0, x / 34.0 + H / 9.0, z / 34.0 - H / 13.0);
      const double a = std::fmin(1.0, std::fmax(0.0, (slope - 0.62) / 0.22999999999999998));
      const double v = smoothstep((N - 0.42) / 0.18);
      // The chance at full steepness, slope 0.85, is 0.16 outside a patch and 0.96 inside; at the
      // minimum slope of 0.62 it is close to 0.
      if (u(k, c, 93) > smooth(a) * (v * 0.8 + 0.16)) continue;
      const TerrainSample S = gen.sample(x, z);
      if (S.biome == Biome::Desert || S.biome == Biome::Snow) continue;
      const double e = u(k, c, 94);
      // Squaring the draw makes small boulders more common; sizes run from 1.7 to just under 4.7.
      const double size = ((e * e) * 2.4 + 1.7) + v * 0.6;
      push(out, k, x, (H - (slope * size) * 0.6) + size * -0.15, z, size, u(k, c, 96),
           u(k, c, 95), 0.2, 0.76, 0.2);
    }
  }
}

// Keeps stones in and beside shallow river water, from 0.4 above the surface to 0.5 below it.
void river_stones(const WorldGen& gen, const Draw& u, double cx, double cz,
                  std::vector<float>& out) {
  const double x0 = 64.0 * cx;
  const double z0 = 64.0 * cz;
  const double c = cx * 37.0 + cz;
  for (int r = 0; r < 21; ++r) {
    for (int i = 0; i < 21; ++i) {
      const double k = kRiverBase + 21 * r + i;
      const double x = (u(k, c, 71) + i) * 3.0 + x0;
      const double z = (u(k, c, 72) + r) * 3.0 + z0;
      const Terrain here = gen.terrain(false, x, z);
      const double H = here.height;
      if (H < 1.0) continue;
      const double g = (H - 25.0) / 70.0;
      const TerrainSample S = gen.sample(x, z);
      // Below level 4 the water counts as 0, and since H is at least 1 here, depth is -1 or less
      // and the river test rejects every slot.
      const double W = gen.level >= 4 ? here.water : 0.0;
      const double depth = W - H;
      if (S.biome == Biome::Snow && depth < 0.0) continue;
      if (!(S.river > 0.25 && depth > -0.4 && depth < 0.5)) continue;
      const double G = smoothstep(g);
      if (u(k, c, 73) > G * 0.4 + 0.25) continue;
      const double e = u(k, c, 74);
      double size = (e * e) * (G * 0.45 + 0.45) + 0.25;
      // Deeper water forces a larger stone: at depth 0.4 the size is at least 1.15, however small
      // the draw.
      size = std::fmax(size, (depth + depth) + 0.35);
      push(out, k, x, H + size * -0.1, z, size, u(k, c, 76), u(k, c, 75), 0.3, 0.85,
           e > 0.8 ? 6.2 : 2.2);
    }
  }
}

}  // namespace

// The caller divides the position by the cell size first. The blend adds its terms in a different
// order from scatter::cell_noise, so swapping one for the other can change the last bits.
double value_noise(double seed, double x, double z) noexcept {
  const double ix = std::floor(x);
  const double iz = std::floor(z);
  const double sx = smooth(x - ix);
  const double sz = smooth(z - iz);
  const double a = random::hash_int(seed, ix, iz, 31) * kScale;
  const double b = random::hash_int(seed, ix + 1.0, iz, 31) * kScale;
  const double c = random::hash_int(seed, ix, iz + 1.0, 31) * kScale;
  const double d = random::hash_int(seed, ix + 1.0, iz + 1.0, 31) * kScale;
  return (((a - b) - c) + d) * sx * sz + ((c - a) * sz + ((b - a) * sx + a));
}

double snow_cover(const WorldGen& gen, const TerrainSample& S, double x, double z,
                  double w) noexcept {
  return snow_cover(static_cast<double>(gen.seed), S, x, z, w);
}

// w is the z component of the upward unit normal. The Snow biome gets no fixed cover of 1 here;
// slope_stones handles that biome before calling.
double snow_cover(double s, const TerrainSample& S, double x, double z, double w) noexcept {
  if (S.water > 0.0 || S.height < 0.5) return 0.0;
  // Forest cover: cold forests and high ground hold snow under the trees.
  double phi = 0.0;
  if (S.biome != Biome::Beach && S.biome != Biome::Desert) {
    const double alpha = smoothstep((S.temperature - 0.56) / -0.14000000000000007);  // 0.42 - 0.56
    const double beta = smoothstep((S.temperature - 0.38) / -0.18);
    const double gamma = smoothstep((S.height - 35.0) / 75.0);
    const double m = std::fmax(beta, gamma);
    if (!(alpha * m < 0.02)) {
      const double F1 = value_noise(s + 53.0, x / 1500.0, z / 1500.0) * 0.85;
      const double F2 = value_noise(s + 59.0, x / 400.0, z / 400.0) * 0.15;
      const double J = smoothstep((S.height - 50.0) / 80.0) * 0.22;
      const double K = 0.56 - J;
      const double a1 = clamp01((S.height - 105.0) / 85.0);
      const double a2 = clamp01(((F2 + F1) - K) / ((0.74 - J) - K));
      // Above height 105 the forest cover no longer depends on the noise alone: the first term
      // rises to 0.72 at height 190, still scaled by alpha.
      phi = alpha * std::fmax(smooth(a1) * 0.72, m * smooth(a2));
    }
  }
  const double mu = std::fmax(smooth(clamp01((S.height - 70.0) / 80.0)) * 0.65,
                              smooth(clamp01((S.temperature - 0.3) / -0.16999999999999998)) * 0.5);
  if (phi < 0.02 && mu < 0.02) return 0.0;
  const double b = smoothstep((w + 0.04) / -0.26);
  // Slopes facing minus z hold more: full forest cover gives 0.8 at w = -0.04 or above, and
  // reaches the 0.97 cap by w = -0.3.
  const double phi2 = std::fmin(0.97, (b * 0.3 + 0.8) * phi);
  const double mu2 = std::fmin(0.62, (1.1 * b + 0.35) * mu);
  const double N20 = value_noise(s + 31.0, x / 20.0, z / 20.0) * 0.55;
  const double N6 = value_noise(s + 37.0, x / 6.0, z / 6.0) * 0.3;
  const double N2 = value_noise(s + 41.0, x / 2.2, z / 2.2) * 0.15;
  // The cover sets the noise level at which snow appears: at 0.62, noise of 0.28 gives 0 and 0.53
  // gives 1.
  return clamp01((N2 + (N6 + N20) - (1.025 - std::fmax(phi2, mu2))) * 4.0 + 0.5);
}

std::vector<float> stones_chunk(const WorldGen& gen, double cx, double cz) {
  std::vector<float> out;
  const Draw u{static_cast<double>(gen.seed)};
  slope_stones(gen, u, cx, cz, out);
  boulders(gen, u, cx, cz, out);
  river_stones(gen, u, cx, cz, out);
  return out;
}

// Packs a into the whole part and x into the fraction: a = 3 with x = 0.5 gives 5.5. The cap of
// 0.95 keeps x from spilling into the next whole number, as long as a is small enough for a float
// to hold the fraction.
float forced(uint32_t a, double x) noexcept {
  return static_cast<float>((static_cast<double>(a) + 2.0) + std::fmin(0.95, std::fmax(0.0, x)));
}

}  // namespace world::stones
