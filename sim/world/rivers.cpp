// River queries of the world generator: the drainage model's installation
// with its segment steepness, channel widths, the flow direction at a point
// (noise-line rivers below level 5, the nearest segment from level 5 on)
// and waterfall strength.
#include "sim/world/rivers.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "common/fatal.hpp"
#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/world/shape.hpp"

namespace world {

using js::max;
using js::min;
using js::math::hypot_v8;
using shape::clamp01;
using shape::smooth;

namespace rivers {

Point meander(const WorldGen& gen, double x, double z) noexcept {
  const Noise2D& n4 = gen.noise(4);
  // The offsets 71.3 and 41.9 read one noise layer at different places, so the x and z shifts do
  // not move in step.
  const double ox = n4.get(x / 140.0 + 71.3, z / 140.0) * 9.0;
  const double oz = n4.get(x / 140.0, z / 140.0 - 41.9) * 9.0;
  return {x + ox, z + oz};
}

Projection project(const RiverSegment& s, double mx, double mz) noexcept {
  const double dx = s.x1 - s.x0, dz = s.z1 - s.z0;
  double len2 = dz * dz + dx * dx;
  if (len2 == 0.0 || std::isnan(len2)) len2 = 1.0;
  // Clamping t makes points beyond an end measure to that end: on a segment from (0, 0) to (10,
  // 0), the point (13, 4) has t = 1.3, cut to 1, and distance 5.
  const double t = clamp01(((mz - s.z0) * dz + (mx - s.x0) * dx) / len2);
  const double dist = hypot_v8((mx - s.x0) - dx * t, (mz - s.z0) - dz * t);
  return {t, dist};
}

double surface(const WorldGen& gen, const RiverSegment& s, double t) noexcept {
  const double along = gen.river_level((s.fill1 - s.fill0) * t + s.fill0, s.steep);
  // The mismatch at the downstream end is spread over the length, so t = 1 lands on level1 unless
  // level0 is lower. If river_level gives 10.4 there and level1 is 10, t = 0.5 takes off 0.2.
  const double end = gen.river_level(s.fill1, s.steep) - s.level1;
  return min(s.level0, along - end * t);
}

}  // namespace rivers

void WorldGen::take_drainage(std::shared_ptr<const Drainage> drainage) {
  std::vector<float> steep;
  if (drainage) {
    steep.reserve(drainage->segments().size());
    // Entry i must belong to segment i, because falls_near reads this list with the segment's own
    // index.
    for (const RiverSegment& s : drainage->segments()) steep.push_back(static_cast<float>(steepness_of(s)));
  }
  // The list is filled before the model is visible to any river query.
  steepness_ = std::move(steep);
  drainage_ = std::move(drainage);
}

double WorldGen::steepness_of(const RiverSegment& s) const noexcept {
  // A fall per unit of length from 0.2 to 0.7 maps onto 0 to 1: a drop of 9 over 20 units is 0.45,
  // halfway before smoothing.
  const double drop = rivers::surface(*this, s, 0.0) - rivers::surface(*this, s, 1.0);
  double len = hypot_v8(s.x1 - s.x0, s.z1 - s.z0);
  if (len == 0.0 || std::isnan(len)) len = 1.0;
  // 0.49999999999999994 is the double of 0.7 - 0.2.
  return smooth(clamp01((drop / len - 0.2) / 0.49999999999999994));
}

double WorldGen::channel_width(size_t index, double w0, double w1, double t, double mx, double mz) const {
  if (index >= steepness_.size()) {
    common::fatal("river segment " + std::to_string(index) + " outside the steepness list of " +
                  std::to_string(steepness_.size()));
  }
  const double st = steepness_[index];
  const double base = w0 + (w1 - w0) * t;
  // -0.30000000000000004 is the double of 0.7 - 1: r vanishes at both ends.
  const double r = (smooth(clamp01(t / 0.3)) * st) * smooth(clamp01((t - 1.0) / -0.30000000000000004));
  if (r <= 0.0) return base;
  // r blends the base width towards 0.62 of itself, varied by noise. With base 10, r 0.5 and noise
  // 0, u is 0.5 × (6.2 - 10) + 10 = 8.1.
  const double u =
      r * (((noise_[4].get(5.1 + mx / 13.0, mz / 13.0 - 2.7) * 0.38 + 1.0) * (0.62 * base)) - base) + base;
  // The outer min wins over the 1.2 floor, so a base of 1.0 stays 1.0 and steepness never widens a
  // channel.
  return min(base, max(1.2, u));
}

Flow WorldGen::flow_at(double x, double z) const {
  const double strength = terrain(false, x, z).river;
  if (strength < 0.05) return {};
  if (level < 5) {
    // The rivers are the zero lines of layer 7 over the warped point; the
    // flow runs along the line, downhill.
    const Noise2D& n0 = noise_[0];
    const Noise2D& n7 = noise_[7];
    // The warp constants match off_river_lines in the scatter code; changed in one place only, the
    // two would disagree on where rivers run.
    auto n = [&](double p, double q) {
      const double a = n0.get(p / 1500.0, q / 1500.0);
      const double b = n0.get(p / 1500.0 + 31.7, q / 1500.0 - 11.3);
      return n7.get((p + 320.0 * a) / 1700.0, (q + 320.0 * b) / 1700.0);
    };
    const double gx = n(x + 3.0, z) - n(x - 3.0, z);
    const double gz = n(x, z + 3.0) - n(x, z - 3.0);
    double k = hypot_v8(gx, gz);
    if (k == 0.0 || std::isnan(k)) k = 1.0;
    // A quarter turn of the gradient follows the line, but its sign says nothing about downhill,
    // so the probes below may reverse it. A zero gradient leaves the direction zero.
    const double dx = -gz / k, dz = gx / k;
    if (level == 4) {
      const double A = reach_raw_at(x + 40.0 * dx, z + 40.0 * dz);
      const double B = reach_raw_at(x - 40.0 * dx, z - 40.0 * dz);
      // A near tie cannot decide the direction, so it falls through to the terrain heights.
      if (std::fabs(A - B) > 0.0001) {
        if (B < A) return {-dx, -dz, strength};
        return {dx, dz, strength};
      }
    }
    auto R = [&](double k2) { return seed_terrain(true, x + k2 * dx, z + k2 * dz).height; };
    if (R(120.0) + R(240.0) > R(-120.0) + R(-240.0)) return {-dx, -dz, strength};
    return {dx, dz, strength};
  }
  if (!drainage_) common::fatal("river flow at generation level 5 or above without a drainage model");
  const rivers::Point m = rivers::meander(*this, x, z);
  const RiverSegment* best = nullptr;
  double best_dist = std::numeric_limits<double>::infinity();
  const auto segments = drainage_->segments();
  for (uint32_t i : drainage_->near(m.x, m.z)) {
    const RiverSegment& s = segments[i];
    const double dist = rivers::project(s, m.x, m.z).dist;
    // The strict test keeps the first of equally near segments and passes over a NaN distance.
    if (dist < best_dist) {
      best = &s;
      best_dist = dist;
    }
  }
  if (best == nullptr) return {};
  const double dx = best->x1 - best->x0, dz = best->z1 - best->z0;
  double len = hypot_v8(dx, dz);
  if (len == 0.0 || std::isnan(len)) len = 1.0;
  return {dx / len, dz / len, strength};
}

double WorldGen::falls_near(double x, double z) const {
  if (level < 5) return 0.0;
  if (!drainage_) common::fatal("waterfalls at generation level 5 or above without a drainage model");
  const rivers::Point m = rivers::meander(*this, x, z);
  double result = 0.0;
  const auto segments = drainage_->segments();
  for (uint32_t i : drainage_->near(m.x, m.z)) {
    const RiverSegment& s = segments[i];
    const double st = steepness_[i];
    if (!(st > 0.0) || !(s.hops0 >= 1.0)) continue;
    // Full strength holds within 12 units of the segment and fades to nothing at 180.
    const double dist = rivers::project(s, m.x, m.z).dist - 12.0;
    // A drop of 1 or less gives 0, and 12 or more gives 1.
    const double q = clamp01(((rivers::surface(*this, s, 0.0) - rivers::surface(*this, s, 1.0)) - 1.0) / 11.0);
    const double wide = clamp01((max(s.width0, s.width1) - 1.5) / 3.5);
    const double near = clamp01(dist / 168.0);
    const double v = (1.0 - smooth(near)) * (((smooth(wide) * 0.5 + 0.5) * smooth(q)) * st);
    result = max(result, v);
  }
  return result;
}

}  // namespace world
