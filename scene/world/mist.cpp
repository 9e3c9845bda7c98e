/*
 * Examines a cell's lattice for points where the water surface is steep and the river flows, and
 * turns them into fall emitters at the foot of the drop or rapids emitters at the point. Both
 * kinds use wet_reach to either side to find their centre and half width. Falls are checked
 * against emitters already found and rapids are counted, so the visiting order decides which
 * candidates survive.
 */
#include "scene/world/mist.hpp"

#include <cmath>
#include <limits>

#include "sim/world/random.hpp"

namespace scene::mist {
namespace {

// How far the water reaches from (x, z) along (ux, uz): the last step of
// 0.5 up to 14 whose point is wet enough (water above 0 and at least 0.05
// over the ground); 0 when the first step is not.
double wet_reach(const Terrain& t, double x, double z, double ux, double uz) {
  // Stops at the first step that is not wet, so water beyond a bar is not counted; a bank at 4.2
  // gives 4.
  double last = 0;
  for (int i = 1; i <= 28; ++i) {
    const double s = 0.5 * i;
    const world::Surface p = t.surface(x + s * ux, z + s * uz);
    if (!(p.water > 0 && p.height <= p.water - 0.05)) break;
    last = s;
  }
  return last;
}

}  // namespace

std::vector<Emitter> scan(const Terrain& t, int64_t cx, int64_t cz) {
  std::vector<Emitter> out;
  if (!t.has_water()) return out;
  const double seed = static_cast<double>(t.seed());
  const double ox = kCell * static_cast<double>(cx);
  const double oz = kCell * static_cast<double>(cz);
  int rapids = 0;
  for (int r = 0; r < 8; ++r) {
    // Points sit at odd offsets 1 to 15 from the corner, so neighbouring cells share none.
    const double z = oz + 2 * r + 1;
    for (int c = 0; c < 8; ++c) {
      const double x = ox + 2 * c + 1;
      const double w = t.water(x, z);
      if (!(w > 0)) continue;

      // Steepness of the water surface over 4 units in the four directions,
      // wet neighbours only.
      double slope = 0;
      const double around[4] = {t.water(x + 4, z), t.water(x, z + 4), t.water(x - 4, z),
                                t.water(x, z - 4)};
      for (double level : around) {
        if (level > 0) {
          const double d = std::fabs(level - w) * 0.25;
          if (d > slope) slope = d;
        }
      }
      if (slope < 0.3) continue;
      const world::Flow flow = t.flow(x, z);
      if (flow.strength < 0.3) continue;
      const double fx = flow.dx, fz = flow.dz;
      const double jitter = static_cast<double>(world::random::hash_int(seed, x, z, 41)) * 0x1p-32;
      const double w4 = t.water(x + 4 * fx, z + 4 * fz);
      const double w12 = t.water(x + 12 * fx, z + 12 * fz);

      // A fall needs a drop of more than 1 within 4 units downstream, then a pool whose level
      // changes by less than 1.2 over the next 8. Levels 5, 2 and 2 qualify; 5, 2 and 0.5 are left
      // to the rapids test.
      const bool fall = slope >= 0.4 && w - 1 > w4 && w4 > 0 && w12 > 0 &&
                        std::fabs(w4 - w12) * 0.125 < 0.15;
      if (fall) {
        // The foot of the drop, moved across the stream to its deepest probe.
        const double b0x = x + 4.5 * fx, b0z = z + 4.5 * fz;
        double bx = b0x, bz = b0z;
        // Starting at minus infinity lets a probe with negative depth be taken when nothing better
        // follows.
        double deepest = -std::numeric_limits<double>::infinity();
        for (int j = 6; j >= -6; --j) {
          const double qx = b0x + j * fz, qz = b0z - j * fx;
          const world::Surface q = t.surface(qx, qz);
          const double depth = q.water - q.height;
          if (depth > deepest) {
            deepest = depth;
            bx = qx;
            bz = qz;
          }
        }
        bool near_fall = false;
        for (const Emitter& e : out) {
          if (e.fall_strength > 0 && std::hypot(e.x - bx, e.z - bz) < 6) {
            near_fall = true;
            break;
          }
        }
        // Neighbouring points above one drop lead to nearly the same foot. A repeat is dropped
        // altogether and does not become rapids.
        if (near_fall) continue;
        const double left = wet_reach(t, bx, bz, -fz, fx);
        const double right = wet_reach(t, bx, bz, fz, -fx);
        const double half = (left + right) / 2;
        if (half < 0.5) continue;
        // With left = 4 and right = 2 the span is 6 wide, so half is 3 and the centre moves 1
        // towards the left bank.
        const double off = (left - right) / 2;
        Emitter e;
        e.x = bx - fz * off;
        e.y = w12 < w4 ? w12 : w4;  // w4 when w12 is NaN
        e.z = bz + fx * off;
        e.flow_x = fx;
        e.flow_z = fz;
        e.fall_strength = std::fmin((w - w4) * 0.25, 1.0);
        e.rapids_strength = 0;
        e.half_width = half;
        e.jitter = jitter;
        out.push_back(e);
        continue;
      }

      // Steeper water passes more often: at slope 0.3 a jitter of 0.5 passes and 0.6 does not,
      // while from 0.75 up the jitter no longer matters.
      if (rapids >= kMaxRapids || !(jitter < slope + 0.25)) continue;
      const double left = wet_reach(t, x, z, -fz, fx);
      const double right = wet_reach(t, x, z, fz, -fx);
      const double half = (left + right) / 2;
      if (half < 0.5) continue;
      const double off = (left - right) / 2;
      Emitter e;
      e.x = x - fz * off;
      e.y = w;
      e.z = z + fx * off;
      e.flow_x = fx;
      e.flow_z = fz;
      e.fall_strength = 0;
      // Water that rises downstream gives 0. A dry point there reads as level 0, so w = 5 would
      // give 1.25 and is cut to 1.2.
      e.rapids_strength = std::fmin(std::fmax((w - w4) * 0.25, 0.0), 1.2);
      e.half_width = half;
      e.jitter = jitter;
      out.push_back(e);
      ++rapids;
    }
  }
  return out;
}

}  // namespace scene::mist
