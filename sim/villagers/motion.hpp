// Movement and steering shared by the villagers' frame loop and their day
// routine: ground height, turning, walking straight at a point, the day
// walk with its push handling, and the day routine itself. Internal to the
// villager simulation.
#pragma once

#include <cmath>

#include "sim/js/math.hpp"
#include "sim/villagers/place.hpp"
#include "sim/villagers/villager.hpp"

namespace villagers::detail {

inline constexpr double kTwoPi = 6.283185307179586;

inline double hdist(double ax, double az, double bx, double bz) noexcept {
  const double dx = bx - ax, dz = bz - az;
  return std::sqrt(dx * dx + dz * dz);
}
inline double hdist(const Vec3& a, const XZ& b) noexcept { return hdist(a.x, a.z, b.x, b.z); }

// The heading that faces (dx, dz).
inline double heading_of(double dx, double dz) noexcept { return js::math::atan2_v8(-dx, -dz); }

// Turns `yaw` toward `target` by the wrapped difference times min(rate*dt, 1).
inline void turn(double& yaw, double target, double rate, double dt) noexcept {
  const double diff = target - yaw;
  const double w = js::math::atan2_v8(js::math::sin_v8(diff), js::math::cos_v8(diff));
  const double k = rate * dt;
  const double turned = yaw + w * (k < 1 ? k : 1);
  // A target that is not a number (a point from malformed state) turns
  // nothing rather than losing the heading for good.
  if (std::isfinite(turned)) yaw = turned;
}

// Moves the villager by (mx, mz), then out of building solids; returns the
// position between the two. A step or push that would leave it at a point
// that is not finite is not taken, so a malformed target cannot carry a
// villager off for good.
inline Vec3 move(Villager& v, const Place& place, double mx, double mz) {
  const double nx = v.pos.x + mx, nz = v.pos.z + mz;
  if (std::isfinite(nx) && std::isfinite(nz)) {
    v.pos.x = nx;
    v.pos.z = nz;
  }
  const Vec3 moved = v.pos;
  place.collide(v.pos);
  if (!(std::isfinite(v.pos.x) && std::isfinite(v.pos.z))) v.pos = moved;
  return moved;
}

// A building floor at the point, else the terrain no lower than -1.3.
inline double ground_y(const Place& place, double x, double z) {
  if (const auto f = place.floor(x, z)) return *f;
  const double h = place.height(x, z);
  return h < -1.3 ? -1.3 : h;
}

// Drops the errand with the tool, load and work motion that went with it.
inline void drop_errand(Villager& v) noexcept {
  v.errand.reset();
  v.work = work::kNone;
  v.item = item::kNone;
  v.load = load::kNone;
}

// One frame of walking straight at `p` at `speed` (never past it), through
// `via`, stepping aside for a while when pushed back by buildings; turns
// toward the direction walked with `rate`.
void walk_direct(Villager& v, const Place& place, Rng& rng, XZ p, double speed, double rate, double dt);

// One frame of the day routine: wandering and errands.
void day_routine(Villager& v, const Home& home, const Place& place, Rng& rng, double dt);

// The shore spot nearest in search order around (hx, hz): on rings of 20 to
// 160, 24 directions each, the first water point's first dry step back
// toward home. None when there is no water within reach.
std::optional<XZ> find_water(const Place& place, double hx, double hz);

}  // namespace villagers::detail
