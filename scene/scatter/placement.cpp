/*
 * Turns an item's position, scale and rotation into a model variant or an orientation, and
 * compares pad lists. A tree's position gives tree_hash, tree_draw derives a second draw from it,
 * and pine_kind or broadleaf_kind walks that draw through weighted bands. rock_lie combines yaw
 * and rod through mul.
 */
#include "scene/scatter/placement.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <set>

#include "common/saturate.hpp"
#include "sim/js/math.hpp"
#include "sim/world/shape.hpp"

namespace scene::scatter {
namespace {

constexpr double kPi = std::numbers::pi;

using PadBits = std::array<uint64_t, 6>;

// Bit patterns give std::set a strict order even for not-a-number fields, which comparing doubles
// would not.
PadBits bits(const world::Pad& p) {
  return {std::bit_cast<uint64_t>(p.x),      std::bit_cast<uint64_t>(p.z),
          std::bit_cast<uint64_t>(p.half_x), std::bit_cast<uint64_t>(p.half_z),
          std::bit_cast<uint64_t>(p.angle),  std::bit_cast<uint64_t>(p.level)};
}

std::set<PadBits> bit_set(const world::Pads* pads) {
  std::set<PadBits> out;
  if (pads != nullptr)
    for (const world::Pad& p : pads->list()) out.insert(bits(p));
  return out;
}

Rect square(const world::Pad& p, double margin) {
  const double e = std::hypot(p.half_x, p.half_z) + 3 + margin;
  return {p.x - e, p.z - e, p.x + e, p.z + e};
}

}  // namespace

Mat3 yaw(double a) {
  const double c = js::math::cos_v8(a);
  const double s = js::math::sin_v8(a);
  return {c, 0, s, 0, 1, 0, -s, 0, c};
}

Mat3 rod(double ux, double uy, double uz, double t) {
  const double c = std::cos(t);
  const double s = std::sin(t);
  const double k = 1 - c;
  return {c + k * ux * ux,      -s * uz + k * ux * uy, s * uy + k * ux * uz,
          s * uz + k * uy * ux, c + k * uy * uy,       -s * ux + k * uy * uz,
          -s * uy + k * uz * ux, s * ux + k * uz * uy, c + k * uz * uz};
}

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  return r;
}

double frac(double v) { return v - std::trunc(v); }

double tree_hash(double x, double z) {
  const double s = js::math::sin_v8(x * 12.9898 + z * 78.233);
  // JavaScript's % is fmod: exact, with the sign of the dividend.
  const double v = std::fmod(s * 43758.5453, 1.0) + 1;
  // Adding 1 lifts a negative remainder and this folds the rest back: -0.3 becomes 0.7, while 0.3
  // becomes 1.3 and then 0.3 again.
  return std::fmod(v, 1.0);
}

double tree_draw(double h) { return frac(91.7 * h); }

int32_t pine_kind(double h, double y) {
  const double g = tree_draw(h);
  double t;
  if (y <= 50) {
    t = 0;
  } else if (y >= 110) {
    t = 1;
  } else {
    const double u = (y - 50) / 60;
    t = u * u * (3 - 2 * u);
  }
  const double a = 0.47 - 0.2 * t;
  const double b = 0.03 + 0.3 * t;
  // The weights sum to 1 on low ground but to 1.1 from y = 110 up, so the draw is scaled by their
  // sum. A draw of g = 0.8 gives variant 2 at y = 50 and variant 4 at y = 110.
  const double total = (((a + 0.3) + 0.13) + 0.07) + b;
  double q = g * total;
  if (q < 0.3) return 0;
  q = q - 0.3;
  if (q < a) return 1;
  q = q - a;
  if (q < 0.13) return 2;
  q = q - 0.13;
  if (q < 0.07) return 3;
  q = q - 0.07;
  if (q < b) return 4;
  // Catches a q that rounding in the subtractions leaves at b or just above.
  return 1;
}

int32_t broadleaf_kind(double h, double v) {
  const double g = tree_draw(h);
  const int32_t n = common::saturate_cast<int32_t>(static_cast<double>(std::round(static_cast<float>(v))));
  switch (n) {
    case 1: return g < 0.9 ? 6 : 5;
    case 2: return g < 0.94 ? 7 : 5;
    case 3: return g < 0.62 ? 8 : 9;
    case 4: return 10;
    default: break;
  }
  if (g < 0.04) return 4;
  if (g < 0.08) return 5;
  return std::clamp(common::saturate_floor<int32_t>((g - 0.08) / 0.92 * 4), 0, 3);
}

bool crowds(double dx, double dz, double scale) {
  const double d = std::sqrt(dx * dx + dz * dz);
  // The lower bound keeps a tree from crowding itself when it is among those tested.
  return d > 0.01 && d < 7.5 * scale;
}

Lie rock_lie(const Terrain& terrain, double x, double z, bool stone, double scale, double rotation) {
  const double gx = (terrain.height(x + 1, z) - terrain.height(x - 1, z)) * 0.5;
  const double gz = (terrain.height(x, z + 1) - terrain.height(x, z - 1)) * 0.5;
  const double g = std::sqrt(gx * gx + gz * gz);
  // Nearly flat ground has no useful downhill direction, and the tilt axis below divides by g.
  if (g < 0.0001) return {yaw(rotation), 0};
  const double down = std::atan2(-gx, -gz);
  const double w = world::shape::smooth(std::clamp((g - 0.15) * 4, 0.0, 1.0));
  const double target = down + 1.6 * (rotation / (2 * kPi) - 0.5);
  double turn = std::fmod(target - rotation + kPi, 2 * kPi);
  if (turn < 0) turn += 2 * kPi;
  // turn less pi is the shortest signed turn from rotation to target, applied in proportion to w:
  // rotation 0, target 1 and w = 0.5 give 0.5.
  const double turned = (turn * w + rotation) - kPi * w;
  const double tilt = std::min(0.75 * std::atan(g), 0.6);
  // The turn about the vertical acts first, then the tilt tips the model downhill about the
  // horizontal axis across the slope.
  Lie lie{mul(rod(-gz / g, 0, gx / g, tilt), yaw(turned)), 0};
  // Sinks a rock by the slope its tilt does not follow: g = 1 tilts by 0.589, leaving 0.332, so at
  // scale 1 it drops about 0.3.
  if (!stone) lie.drop = std::max(g - std::tan(tilt), 0.0) * scale * 0.9;
  return lie;
}

std::vector<Rect> pads_moved(const world::Pads* old_pads, const world::Pads& new_pads, double margin) {
  const std::set<PadBits> before = bit_set(old_pads);
  const std::set<PadBits> after = bit_set(&new_pads);
  std::vector<Rect> out;
  if (old_pads != nullptr)
    for (const world::Pad& p : old_pads->list())
      if (!after.contains(bits(p))) out.push_back(square(p, margin));
  for (const world::Pad& p : new_pads.list())
    if (!before.contains(bits(p))) out.push_back(square(p, margin));
  return out;
}

}  // namespace scene::scatter
