/*
 * Keeps a walker out of the walls and blocks of a campfire's keep and leads it in through gate and
 * door. Frame::of gives the centre and yaw of the local frame that way_in and push_out work in.
 * Wall segments come from one table built on first use, blocks are made on each call, and push_out
 * reads both. way_in gives one point at a time and keeps no state, so a route comes from asking
 * again as the walker moves.
 */
#include "sim/settlement/keep.hpp"

#include <algorithm>
#include <cmath>

namespace settlement::keep {
namespace {

constexpr double kPi = 3.141592653589793;

// Hall walls: two low side walls, the high back wall and the front wall with
// a door 1.7 m wide.
constexpr Seg kHall[] = {
    {-3.5, -6, -3.5, 6, 2.5}, {3.5, -6, 3.5, 6, 2.5},  {-3.5, -6, 3.5, -6, 6.1},
    {-3.5, 6, -0.85, 6, 6.1}, {0.85, 6, 3.5, 6, 6.1},
};

struct Lists {
  std::vector<Seg> hall;
  std::vector<Seg> walled;
};

const Lists& lists() {
  static const Lists l = [] {
    Lists out;
    out.hall.assign(std::begin(kHall), std::end(kHall));
    out.walled = out.hall;
    const auto r = ring();
    out.walled.insert(out.walled.end(), r.begin(), r.end());
    return out;
  }();
  return l;
}

double sign(double d) { return d > 0 ? 1.0 : d < 0 ? -1.0 : d; }

}  // namespace

Frame Frame::of(double gx, double gz, double rot, double angle) {
  const Cells c = footprint(BuildingType::kCampfire, rot);
  const double cell = build_cell();
  return {(gx * cell + (c.w + gx) * cell) * 0.5, (gz * cell + (c.d + gz) * cell) * 0.5,
          rot * -1.5707963267948966 - (std::isfinite(angle) ? angle : 0.0)};
}

std::vector<Seg> ring() {
  // Both ends lie 0.192 rad from +z (pi/2), one on each side, which leaves a gate of 2 * 8.9 *
  // sin(0.192) = 3.4 m.
  constexpr double from = 1.7629885744950193, to = 7.66178938627436;
  constexpr double n = kRingSegments;
  std::vector<Seg> out;
  out.reserve(kRingSegments);
  for (int k = 0; k < kRingSegments; ++k) {
    const double i = k;
    const double a0 = (i * (to - from)) / n + from;
    const double a1 = ((i + 1) * (to - from)) / n + from;
    out.push_back({std::cos(a0) * kRingRadius, std::sin(a0) * kRingRadius, std::cos(a1) * kRingRadius,
                   std::sin(a1) * kRingRadius, 4});
  }
  return out;
}

std::span<const Seg> segs(uint8_t level) {
  if (level < 2) return {};
  return level == 2 ? std::span<const Seg>(lists().hall) : std::span<const Seg>(lists().walled);
}

std::vector<Block> blocks(uint8_t level) {
  std::vector<Block> out;
  if (level < 2) return out;
  out.push_back({-1.2, -1.2, 1.2, 1.2, 0.5});  // the hearth
  if (level >= 3) {
    // The lookout: a square of half size 1.25 round (-8.3, -1.2).
    const double cx = -8.3, cz = -1.2, h = 1.25;
    out.push_back({cx - h, cz - h, cx + h, cz + h, 3});
  }
  return out;
}

std::pair<bool, double> plot_overlaps(const Rect& plot, double px, double pz) {
  // fmin/fmax drop a NaN operand, so a NaN bound takes its partner's value.
  const double x0 = std::fmin(plot.x0, plot.x1), x1 = std::fmax(plot.x0, plot.x1);
  const double z0 = std::fmin(plot.z0, plot.z1), z1 = std::fmax(plot.z0, plot.z1);
  // Clamping gives the plot's nearest point: for a plot from 0 to 4 on both axes and the point
  // (10, 12) it is (4, 4), so the distance is hypot(6, 8) = 10 and the plot is too close.
  const double qx = std::fmin(std::fmax(px, x0), x1);
  const double qz = std::fmin(std::fmax(pz, z0), z1);
  const double d = std::hypot(qx - px, qz - pz);
  return {d < 10.5, d};
}

XZ way_in(uint8_t level, double px, double pz, double tx, double tz) {
  if (level < 2) return {tx, tz};
  if (level >= 3 && std::hypot(tx, tz) < kRingRadius && std::hypot(px, pz) > 8.5) {
    const double a = std::atan2(pz, px);
    // Wraps the angle from the gate into -pi..pi so the shorter way round is taken. A walker at
    // (10.7, 0) gets d = -pi/2 and a step of -0.6, hence the point at 0.6 rad, about (8.8, 6.0).
    const double d = std::atan2(std::sin(a - kPi / 2), std::cos(a - kPi / 2));
    if (std::fabs(d) < 0.22) return {px * 0.2, 7.300000000000001};
    const double step = sign(d) * std::min(std::fabs(d), 0.6);
    return {std::cos(a - step) * 10.700000000000001, std::sin(a - step) * 10.700000000000001};
  }
  const bool target_in = std::fabs(tx) < 3.5 && std::fabs(tz) < 6;
  const bool walker_in = std::fabs(px) < 3.5 && std::fabs(pz) < 6;
  // A walker behind the hall is led round a corner. At level 2, from (1, -8), the points are (4.7,
  // -7.2), (4.7, 7.2), (1.41, 7), (0.42, 7) and, once in line with the door, (0, 4.8).
  if (target_in && !walker_in) {
    if (pz > 5.8 && (pz > 6.6 || std::fabs(px) < 3.9)) {
      if (std::fabs(px) < 0.55) return {0, 4.8};
      return {px * 0.3, 7};
    }
    const double x = px < 0 ? -4.7 : 4.7;
    const double z = pz < -5.5 ? (std::fabs(px) < 4.6000000000000005 ? -7.2 : 7.2) : 7.2;
    return {x, z};
  }
  return {tx, tz};
}

void push_out(uint8_t level, XZ& pos, double y, double radius) {
  if (level < 2) return;
  if (!std::isfinite(pos.x) || !std::isfinite(pos.z)) return;
  // Segments are bare lines, and the extra 0.2 m gives them thickness. Each wall works on the
  // position the one before it left, so their order can matter.
  const double reach = radius + 0.2;
  for (const Seg& s : segs(level)) {
    if (y > s.top) continue;
    const double mx = s.x1 - s.x0, mz = s.z1 - s.z0;
    const double mm = mx * mx + mz * mz;
    double t = 0;
    if (mm != 0) t = std::clamp(((pos.x - s.x0) * mx + (pos.z - s.z0) * mz) / mm, 0.0, 1.0);
    const double qx = s.x0 + t * mx, qz = s.z0 + t * mz;
    const double dist = std::hypot(pos.x - qx, pos.z - qz);
    if (!(dist < reach)) continue;
    double nx = pos.x - qx, nz = pos.z - qz;
    if (dist < 0.0001) {
      // On the line itself there is no nearer side, so the perpendicular pointing away from the
      // frame's origin is chosen: on the wall at x = 3.5 the walker goes toward +x.
      if (qx * mz > qz * mx) {
        nx = mz;
        nz = -mx;
      } else {
        nx = -mz;
        nz = mx;
      }
    }
    const double len = std::hypot(nx, nz);
    if (!(len > 0)) continue;  // a zero-length segment under the walker gives no direction
    pos.x = qx + nx * reach / len;
    pos.z = qz + nz * reach / len;
  }
  for (const Block& b : blocks(level)) {
    if (y > b.top) continue;
    const double r = radius;
    if (!(b.x0 - r < pos.x && pos.x < b.x1 + r && b.z0 - r < pos.z && pos.z < b.z1 + r)) continue;
    // The walker leaves by the nearest face. At (1, 0) with radius 0.3 the hearth grows to 1.5
    // each way, the depths are 2.5, 0.5, 1.5 and 1.5, and x becomes 1.5.
    const double depth[4] = {pos.x - (b.x0 - r), (b.x1 + r) - pos.x, pos.z - (b.z0 - r), (b.z1 + r) - pos.z};
    int best = 0;
    for (int i = 1; i < 4; ++i)
      if (depth[i] < depth[best]) best = i;
    switch (best) {
      case 0: pos.x = b.x0 - r; break;
      case 1: pos.x = b.x1 + r; break;
      case 2: pos.z = b.z0 - r; break;
      default: pos.z = b.z1 + r; break;
    }
  }
}

}  // namespace settlement::keep
