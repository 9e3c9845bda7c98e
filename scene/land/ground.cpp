/*
 * Computes the ground colour and layer weights of one vertex from its terrain sample, the seed and
 * the position. `ground` carries one linear colour through ordered steps: biome colour, shore
 * soil, water bed, then a biome-specific scaling. Each step blends what the one before left, so
 * changing their order changes the result. `layers` instead adds up raw weights and normalizes
 * them at the end. Both draw on `value_noise` with different seed offsets and cell sizes, so that
 * their patterns do not coincide.
 */
#include "scene/land/ground.hpp"

#include <cmath>

#include "sim/world/climate.hpp"
#include "sim/world/random.hpp"
#include "sim/world/shape.hpp"
#include "tables/tables.hpp"

namespace scene::land {
namespace {

using world::Biome;
using world::shape::clamp01;

// smoothstep of a value limited to 0..1.
double S(double t) { return world::shape::smooth(clamp01(t)); }

// The fixed colours as the exact linear doubles the display bytes give.
constexpr Linear kShoreSoil{0.10363409665513738, 0.08690125178766034, 0.04777575355617064};
constexpr Linear kShallowBed{0.2631747163984916, 0.20835965596076741, 0.11657577617857154};
// The deep bed colour (59, 70, 54) minus the shallow bed colour.
constexpr Linear kDeepMinusShallow{-0.22322754539696602, -0.15017247848708198,
                                   -0.08369985923018772};

// The factor is 2^-32, which scales an unsigned 32-bit value to 0 up to just below 1.
double corner(double seed, double fx, double fz) {
  return static_cast<double>(world::random::hash_int(seed, fx, fz, 31)) * 2.3283064365386963e-10;
}

// The loaded tables take precedence; `Biome::info` answers only for an id they do not have.
const tables::BiomeDef& biome_def(uint8_t id) {
  if (const tables::BiomeDef* def = tables::tables().biome_indexed(id)) return *def;
  return Biome::info(id);
}

}  // namespace

double lin(double c) { return std::pow(c / 255, 2.2); }

Linear lin_rgb(uint32_t rgb) {
  return {lin(static_cast<double>((rgb >> 16) & 0xFFu)), lin(static_cast<double>((rgb >> 8) & 0xFFu)),
          lin(static_cast<double>(rgb & 0xFFu))};
}

double value_noise(double seed, double cell, double x, double z) {
  // floor, not truncation, keeps cells the same size across zero: x = -9 with cell 45 lies in cell
  // -1 at fraction 0.8.
  const double fx = std::floor(x / cell);
  const double fz = std::floor(z / cell);
  const double tx = S(x / cell - fx);
  const double tz = S(z / cell - fz);
  const double h00 = corner(seed, fx, fz);
  const double h10 = corner(seed, fx + 1, fz);
  const double h01 = corner(seed, fx, fz + 1);
  const double h11 = corner(seed, fx + 1, fz + 1);
  // Bilinear blend written as h00 plus the x, z and mixed terms. At a cell edge it depends only on
  // the two corners there, so adjoining cells meet without a step.
  return ((((h00 - h10) - h01) + h11) * tx) * tz + ((h01 - h00) * tz + ((h10 - h00) * tx + h00));
}

Linear ground(double seed, const world::TerrainSample& s, double x, double z) {
  const double h = s.height;
  Linear c = lin_rgb(biome_def(s.biome).ground);

  if (s.biome != Biome::Beach && h > -1 && h < 1.4) {
    // The pull starts at 0 at height 1.4, so there is no edge there, and reaches its full 0.7 at
    // 0.2. At 0.8 it is 0.35.
    const double a = S((h - 1.4) / -1.2) * 0.7;
    c.r = c.r + a * (kShoreSoil.r - c.r);
    c.g = c.g + a * (kShoreSoil.g - c.g);
    c.b = c.b + a * (kShoreSoil.b - c.b);
  }

  if (s.water > 0) {
    // Height relative to the water surface, negative under water. The bed colour begins to show
    // 0.3 above the surface and reaches its 0.85 share 0.1 below it; the bed itself turns from
    // shallow to deep over the first 1.8 units. At depth 0.9, A is 0.85 and B is 0.5.
    const double d = h - s.water;
    const double f = std::fmin(std::fmax(0.0, (d - 0.3) / -0.4), 1.0);
    const double A = world::shape::smooth(f) * 0.85;
    const double w = std::fmin(std::fmax(0.0, d / -1.8), 1.0);
    const double B = world::shape::smooth(w);
    const Linear target{kShallowBed.r + B * kDeepMinusShallow.r, kShallowBed.g + B * kDeepMinusShallow.g,
                        kShallowBed.b + B * kDeepMinusShallow.b};
    c.r = c.r + A * (target.r - c.r);
    c.g = c.g + A * (target.g - c.g);
    c.b = c.b + A * (target.b - c.b);
  }

  switch (s.biome) {
    case Biome::Beach: {
      // Rises from 0 at height 0.6 to 1 at height 0, where red, green and blue keep 0.58, 0.54 and
      // 0.45 of their value. Blue loses the most, so wet sand also turns warmer.
      const double e = S((h - 0.6) / -0.6);
      c.r = c.r * (e * -0.42 + 1);
      c.g = c.g * (e * -0.46 + 1);
      c.b = c.b * (e * -0.55 + 1);
      break;
    }
    case Biome::Desert:
    case Biome::Snow:
      break;
    default: {
      const double v = value_noise(seed, 170, x, z);
      const double tint = (v + v) + (-1);
      const double bright = (value_noise(seed + 7, 60, x, z) - 0.5) * 0.12 + 1;
      // tint runs from -1 to 1. Positive values raise red and green and lower blue, negative ones
      // do the reverse; both branches give a factor of 1 at 0, so they join smoothly.
      if (tint > 0) {
        c.r = c.r * (0.16 * tint + 1);
        c.g = c.g * (0.05 * tint + 1);
        c.b = c.b * (1 - tint * 0.18);
      } else {
        c.r = c.r * (0.14 * tint + 1);
        c.g = c.g * (0.02 * tint + 1);
        c.b = c.b * (1 - tint * 0.1);
      }
      c.r = c.r * bright;
      c.g = c.g * bright;
      c.b = c.b * bright;
      break;
    }
  }
  return c;
}

std::array<double, 8> layers(double seed, const world::TerrainSample& s, double x, double z) {
  const double h = s.height;
  const double nA = value_noise(seed + 11, 45, x, z);
  const double nB = value_noise(seed + 13, 9, x, z);
  std::array<double, 8> w{};
  // Raw weights; they need not sum to 1 here. In Grassland, nA = 0.735 gives w[3] = 0.3 beside
  // w[0] = 1, which ends as about 0.23 and 0.77 if no wet weight is added.
  switch (s.biome) {
    case Biome::Beach: w[4] = 1; break;
    case Biome::Grassland:
      w[0] = 1;
      w[3] = 0.6 * S((nA - 0.62) / 0.22999999999999998);
      break;
    case Biome::Forest:
      w[1] = 1;
      w[0] = 0.8 * S((nA - 0.55) * 4);
      break;
    case Biome::Savanna:
      w[3] = 1;
      w[0] = 0.7 * S((nA - 0.35) / 0.4);
      break;
    case Biome::Desert:
      w[5] = 1;
      w[3] = 0.5 * S((nA - 0.6) * 4);
      break;
    case Biome::Taiga:
      w[2] = 1;
      w[0] = 0.5 * S((nA - 0.6) * 4);
      break;
    case Biome::Tundra:
      w[0] = 0.6;
      w[7] = nB * 0.4 + 0.4;
      break;
    case Biome::Mountain:
      w[0] = 0.6 * S((nA - 0.3) / 0.39999999999999997);
      w[7] = nB * 0.3 + 0.6;
      break;
    case Biome::Snow: w[7] = 1; break;
    default: w[6] = 1; break;  // Ocean, River and any other id
  }
  // Added rather than set, since the default case may already have given layer 6 its 1. Beach
  // takes less of it, and only below height 0.5.
  if (s.biome != Biome::Beach) {
    if (h < 1.4) w[6] += 1.5 * S((h - 1.4) / -1.2);
  } else {
    w[6] += 0.6 * S((h - 0.5) / -0.8);
  }
  // Reaches 0.2 above the water surface. The 3 outweighs the biome: against a single weight of 1
  // it ends as 0.75.
  if (s.water > 0 && h - 0.2 < s.water) w[6] += 3;
  const double V = w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7];
  // A sum that is not above zero is divided by 1 instead, which avoids a division by zero.
  const double div = V > 0 ? V : 1;
  for (double& v : w) v = v / div;
  return w;
}

}  // namespace scene::land
