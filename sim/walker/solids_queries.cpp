// What the solids answer: floors, ladders, push-outs and entrance waypoints.
#include <cmath>

#include "sim/js/math.hpp"
#include "sim/settlement/keep.hpp"
#include "sim/walker/solids.hpp"
#include "tables/tables.hpp"

namespace walker {
namespace {

using settlement::BuildingType;
namespace keep = settlement::keep;

// Answers point queries from the cell index. Each query fetches the list of one cell and goes
// through it in building order, testing the point in a keep's frame, in a building's turned axes
// or against its rectangle. The floor, ladder and entrance queries return at the first match,
// while collide_r goes on through the list, so each push starts from where the previous one left
// the body. Collision and routing inside keeps are delegated to the settlement's keep functions,
// with points turned into the keep's frame and back.
constexpr double kQuarter = 1.5707963267948966;

// A point in a keep's own frame and back.
settlement::XZ to_keep(const Placed& p, double x, double z) {
  // Shifts to the frame's origin, then rotates; to_world is the exact inverse and the two must
  // change together. With the frame at the origin and a yaw of a quarter turn, (2, 0) becomes (0,
  // 2), and to_world brings it back to (2, 0).
  const double dx = x - p.frame_x, dz = z - p.frame_z;
  const double s = std::sin(p.frame_yaw), c = std::cos(p.frame_yaw);
  return {dx * c - dz * s, dx * s + dz * c};
}
settlement::XZ to_world(const Placed& p, settlement::XZ uv) {
  const double s = std::sin(p.frame_yaw), c = std::cos(p.frame_yaw);
  return {p.frame_x + uv.x * c + uv.z * s, p.frame_z - uv.x * s + uv.z * c};
}

// Unequal, with NaN counting as a difference.
bool moved(double a, double b) { return !(a == b); }

settlement::Placed as_settlement(const Placed& s) {
  settlement::Placed p;
  p.angle = s.angle;
  p.len = s.len;
  p.gx = s.gx;
  p.gz = s.gz;
  p.rot = s.rot;
  p.kind = s.kind;
  p.form = s.form;
  return p;
}

settlement::XZ centre(const Placed& s) {
  const settlement::Rect r = settlement::standing_rect(as_settlement(s));
  return {(r.x0 + r.x1) * 0.5, (r.z0 + r.z1) * 0.5};
}

// A 3 m square around the keep-frame point (-8.3, -1.2), edges excluded. The point must stay the
// one at which with_bases sampled lookout_ground.
bool in_lookout(const Placed& p, double x, double z) {
  const auto uv = to_keep(p, x, z);
  return std::abs(uv.x + 8.3) < 1.5 && std::abs(uv.z + 1.2) < 1.5;
}

// A wall whose length is zero or NaN is not a run and is pushed as a box instead. This must agree
// with wall_run, which decides the base height.
bool is_wall_run(const Placed& p) { return p.kind == BuildingType::kWall && p.len != 0 && !std::isnan(p.len); }

struct Inset {
  double x, z;
};

// How far each side of the standing rectangle moves inward before the body's radius is added. For
// a single wall, an odd quarter turn swaps which axis is thin: where that extent is one cell of 2
// m, an inset of 0.7 m a side leaves a slab 0.6 m thick.
Inset inset_of(const Placed& p, double cell) {
  switch (p.kind) {
    case BuildingType::kHut:
      return {0.4, 0.4};
    case BuildingType::kLonghouse:
      return {0.3, 0.3};
    case BuildingType::kCampfire:
      return {0.9, 0.9};
    case BuildingType::kWall:
      if (settlement::odd_turn(p.rot)) return {cell * 0.5 - 0.3, 0.05};
      return {0.05, cell * 0.5 - 0.3};
    default:
      return {0.05, 0.05};
  }
}

// Finds the point of the run's centre line nearest the body and puts the body exactly `thick` away
// from it. The caller must already have found the body closer than that, or this would pull it in.
void push_wall_run(const Placed& p, Vec3& pos, double thick) {
  const double cell = settlement::build_cell();
  const double ax = p.gx * cell, az = p.gz * cell;
  const double ex = js::math::cos_v8(p.angle) * p.len + ax;
  const double ez = js::math::sin_v8(p.angle) * p.len + az;
  const double dx = ex - ax, dz = ez - az;
  double l = dx * dx + dz * dz;
  if (l == 0) l = 1;
  double q = ((pos.x - ax) * dx + (pos.z - az) * dz) / l;
  // Clamping to the segment makes a body beyond either end be pushed away from the end point,
  // which rounds the wall's ends.
  q = q < 0 ? 0 : (q > 1 ? 1 : q);
  const double cx = ax + q * dx, cz = az + q * dz;
  double nx = pos.x - cx, nz = pos.z - cz;
  // On the centre line there is no outward direction, so the perpendicular of the run is used
  // instead.
  if (std::hypot(nx, nz) < 0.0001) {
    nx = -dz;
    nz = dx;
  }
  double nl = std::hypot(nx, nz);
  if (nl == 0) nl = 1;
  // With thick = 0.6 and the body 0.2 away, the offset is scaled by 3.
  pos.x = cx + nx * (thick / nl);
  pos.z = cz + nz * (thick / nl);
}

void push_box(const Placed& p, Vec3& pos, double radius) {
  const double cell = settlement::build_cell();
  const settlement::Rect r = settlement::standing_rect(as_settlement(p));
  const Inset in = inset_of(p, cell);
  const double xa = r.x0 + in.x - radius, za = r.z0 + in.z - radius;
  const double xb = r.x1 - in.x + radius, zb = r.z1 - in.z + radius;
  // Lying exactly on the grown box's edge counts as outside, so a body just pushed there is not
  // pushed again.
  if (pos.x <= xa || pos.z <= za || pos.x >= xb || pos.z >= zb) return;
  // The nearest side wins, ties going to the earlier of -x, +x, -z, +z.
  const double depth[4] = {pos.x - xa, xb - pos.x, pos.z - za, zb - pos.z};
  int side = 0;
  // Depths of 0.2, 3, 0.5 and 2 pick side 0, and the body moves 0.2 m toward -x.
  for (int i = 1; i < 4; ++i)
    if (depth[i] < depth[side]) side = i;
  switch (side) {
    case 0: pos.x = xa; break;
    case 1: pos.x = xb; break;
    case 2: pos.z = za; break;
    default: pos.z = zb; break;
  }
}

}  // namespace

std::optional<double> Solids::floor_at(double x, double z) const {
  const auto* list = cell(x, z);
  if (list == nullptr) return std::nullopt;
  const auto& t = tables::tables();
  const double cell_m = settlement::build_cell();
  for (uint32_t i : *list) {
    const Placed& p = placed_[i];
    if (p.walk_in) {
      if (p.level >= 3 && in_lookout(p, x, z)) return p.lookout_ground + 5.6;
      continue;
    }
    if (p.kind == BuildingType::kDock) {
      const auto c = centre(p);
      // A dock can be turned by a free angle besides its quarter turns, so the point is rotated
      // into the dock's axes and compared with the unturned width and depth.
      const double a_t = -p.rot * kQuarter - p.angle;
      const double st = std::sin(a_t), ct = std::cos(a_t);
      const double a = ct * (x - c.x) - st * (z - c.z);
      const double b = st * (x - c.x) + ct * (z - c.z);
      const auto& def = BuildingType::def(BuildingType::kDock);
      if (std::abs(a) <= def.w * cell_m * 0.5 && std::abs(b) <= def.d * cell_m * 0.5)
        return p.base + t.buildings.DOCK.deck + 0.05;
    } else if (p.kind == BuildingType::kTower) {
      const auto c = centre(p);
      const double a_t = -p.rot * kQuarter;
      const double st = std::sin(a_t), ct = std::cos(a_t);
      if (std::abs(st * (z - c.z) - ct * (x - c.x)) < 1.5 && std::abs(st * (x - c.x) + ct * (z - c.z)) < 1.5)
        return p.base + 6.36;
    }
  }
  return std::nullopt;
}

std::optional<double> Solids::ladder_at(double x, double z) const {
  const auto* list = cell(x, z);
  if (list == nullptr) return std::nullopt;
  for (uint32_t i : *list) {
    const Placed& p = placed_[i];
    if (p.walk_in) {
      if (p.level < 3) continue;
      const auto uv = to_keep(p, x, z);
      // The ladder strip starts where the lookout square ends, 1.5 m from its centre, and yields
      // the same height as floor_at, so a climb ends level with the floor.
      const double h = uv.x + 8.3;
      if (h > 1.5 && h < 2.9 && std::abs(uv.z + 1.2) < 0.6) return p.lookout_ground + 5.6;
    } else if (p.kind == BuildingType::kTower) {
      const auto c = centre(p);
      const double a_t = -p.rot * kQuarter;
      const double st = std::sin(a_t), ct = std::cos(a_t);
      const double along = st * (x - c.x) + ct * (z - c.z);
      if (std::abs(ct * (x - c.x) - st * (z - c.z)) < 0.6 && along > 1.8 && along < 3.2) return p.base + 6.36;
    }
  }
  return std::nullopt;
}

void Solids::collide_r(Vec3& pos, HeightFn ground, double radius) const {
  // Looked up once, from the position before any push. The margin used when filing the boxes keeps
  // close neighbours in this list even after a push crosses a cell border.
  const auto* list = cell(pos.x, pos.z);
  if (list == nullptr) return;
  const double thick = tables::tables().buildings.WALL_RUN.thick + radius;
  for (uint32_t i : *list) {
    const Placed& p = placed_[i];
    if (!p.solid) continue;
    if (p.walk_in) {
      settlement::XZ uv = to_keep(p, pos.x, pos.z);
      const settlement::XZ was = uv;
      keep::push_out(p.level, uv, pos.y - ground(pos.x, pos.z), radius);
      // Converting back only after a real change keeps rounding in the round trip from nudging an
      // untouched body, which the walker would count as a push.
      if (moved(uv.x, was.x) || moved(uv.z, was.z)) {
        const auto w = to_world(p, uv);
        pos.x = w.x;
        pos.z = w.z;
      }
    } else if (is_wall_run(p)) {
      if (settlement::wall_distance(pos.x, pos.z, p.gx, p.gz, p.angle, p.len) >= thick) continue;
      // A run is cleared by height above the ground at the body, whereas the boxes below compare
      // with the building's stored y.
      if (pos.y > ground(pos.x, pos.z) + 3) continue;
      push_wall_run(p, pos, thick);
    } else {
      if (pos.y > p.y + 3) continue;
      push_box(p, pos, radius);
    }
  }
}

void Solids::collide(Vec3& pos, HeightFn ground) const {
  collide_r(pos, ground, tables::tables().world.PLAYER_RADIUS);
}

settlement::XZ Solids::way_in(double x, double z, double tx, double tz) const {
  // The cell is the target's, not the walker's, so a keep matters only when the target is near it.
  const auto* list = cell(tx, tz);
  if (list == nullptr) return {tx, tz};
  for (uint32_t i : *list) {
    const Placed& p = placed_[i];
    if (!p.walk_in) continue;
    const auto from = to_keep(p, x, z);
    const auto to = to_keep(p, tx, tz);
    const auto w = keep::way_in(p.level, from.x, from.z, to.x, to.z);
    // The first keep that alters the target decides the waypoint. If none does, the caller gets
    // its own tx and tz back without rounding.
    if (moved(w.x, to.x) || moved(w.z, to.z)) return to_world(p, w);
  }
  return {tx, tz};
}

}  // namespace walker
