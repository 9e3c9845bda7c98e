/*
 * Lowers a base height into river valleys and channels and settles the water level there. One pass
 * over the segments near the point cuts valleys, finds the nearest segment and gathers banks,
 * joins and channels in lists. Banks and then joins lift the ground again, the nearest segment and
 * the gathered channels cut the bed, and lake levels are weighed last, because that choice needs
 * the finished bed and river water.
 */
#include "sim/world/carve.hpp"

#include <cmath>
#include <limits>

#include "common/saturate.hpp"
#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/world/rivers.hpp"
#include "sim/world/shape.hpp"

namespace world::carve {

using js::max;
using js::min;
using js::math::hypot_v8;
using shape::clamp01;
using shape::smooth;

namespace {

// Negated, it is the level of a missing lake, so two missing lakes compare equal and no ground or
// water lies below one.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Depth of a channel below its surface, cut only 0.35 deep where the shore
// noise n is near 1.
inline double offset(double D, double n) noexcept { return ((-min(D, 0.35)) + D) * n - D; }

// Whether the straight way from (x, z) to the lake cell centre (cx, cz)
// enters the lake or stays below its level in raw height.
bool reaches_lake(const WorldGen& gen, const Drainage& drainage, double x, double z, double cx, double cz,
                  double lake_level) {
  // Samples lie at most about 3 units apart: a way of 10 units gives 4 steps of 2.5. At least one
  // step keeps the division below from being by zero.
  const int steps = common::saturate_cast<int32_t>(max(1.0, std::ceil(hypot_v8(cx - x, cz - z) / 3.0)));
  for (int i = 1; i <= steps; ++i) {
    const double k = static_cast<double>(i) / static_cast<double>(steps);
    const double px = (cx - x) * k + x;
    const double pz = k * (cz - z) + z;
    if (drainage.lake_at(false, px, pz) > 0.0) return true;
    // Tested after the lake lookup, so high ground inside a lake cell does not block the way.
    if (gen.seed_terrain(true, px, pz).height >= lake_level - 0.1) return false;
  }
  return true;
}

}  // namespace

Terrain carve(const WorldGen& gen, const Drainage& drainage, double h, double x, double z, size_t limit) {
  const rivers::Point m = rivers::meander(gen, x, z);
  const double mx = m.x, mz = m.z;

  // Lakes: the level of the point's own lake, and of one it borders.
  const double here = drainage.lake_at(false, x, z);
  const double level_here = here > 0.0 ? gen.river_level(here, 0.0) : -kInf;
  // Kept as the stored lake value, not a river level, because lake_cell_near matches cells by
  // exact equality with it.
  const double near = here > 0.0 ? here : drainage.lake_at(true, x, z);
  const double lake_level = near > 0.0 ? gen.river_level(near, 0.0) : -kInf;
  const double lake_weight = (near > 0.0 && lake_level > 0.0) ? drainage.lake_weight(x, z) : 0.0;

  // Entries wait in lists because banks and joins fade against bd, which is final only after the
  // last segment.
  SpillList<3, kTriples> banks(limit);
  SpillList<3, kTriples> joins(limit);
  SpillList<4, kQuads> channels(limit);
  double o = h;
  const RiverSegment* best = nullptr;
  size_t best_index = 0;
  double best_t = 0.0;
  double bd = kInf;
  double lowest = kInf;
  double weight_sum = 0.0, level_sum = 0.0;

  const auto segments = drainage.segments();
  for (uint32_t index : drainage.near(mx, mz)) {
    const RiverSegment& s = segments[index];
    const auto [t, dist] = rivers::project(s, mx, mz);
    if (dist >= Drainage::kReach) continue;
    const bool closer = dist < bd;
    if (closer) {
      best = &s;
      best_index = index;
      best_t = t;
    }
    const double J = rivers::surface(gen, s, t);
    const double width = gen.channel_width(index, s.width0, s.width1, t, mx, mz);
    const double w = js::math::exp_v8(dist / -3.0);

    // The bed sinks from the surface towards the filled height far out.
    const double bed = max(J, (s.fill1 - s.fill0) * t + s.fill0 - 1.0);
    // The floor equals the surface J up to the channel's edge and reaches the bed 60 units beyond.
    // Shortening (width + 60.0) - width to 60.0 could change the last bits of the result.
    const double floor = (bed - J) * smooth(clamp01((dist - width) / ((width + 60.0) - width))) + J;
    // Higher ground gets a wider valley: 30 units above the floor gives 0.5, so the slope below
    // ends 125 units past the channel's edge instead of 50.
    const double depth = min(60.0, max(0.0, h - floor)) / 60.0;
    const double bank_level = ((1.0 - smooth(clamp01((width - 3.0) / 3.0))) * -0.45 + 0.6) + floor;
    const double L = (dist - width) / ((width + 30.0) - width);
    const double y = clamp01((dist - width) / ((depth * 150.0 + (width + 50.0)) - width));
    const double fall = 1.0 - smooth(y);
    // Each segment blends from h, not from o, and the minimum keeps the deepest cut, so
    // overlapping valleys do not add up. At full strength, h = 20 with a target of 10 gives 10.8.
    o = min(o, (min(h, smooth(clamp01(L)) * 1.6 + bank_level) - h) * ((fall * fall) * 0.92) + h);

    const double hops = rivers::hops(s, t);
    const double v = hops * 0.5;
    if (dist < width * 0.9 && lowest > J && smooth(clamp01(v)) > 0.12) lowest = J;
    if (width + 30.0 > dist && hops > 0.0) {
      banks.push({min(h, smooth(clamp01(L)) * 1.6 + bank_level),
                  smooth(min(1.0, v)) *
                      (1.0 - smooth(clamp01((dist - (width + 10.0)) / ((width + 30.0) - (width + 10.0))))),
                  dist});
    }
    if (width > dist) {
      // Read back by position: surface, width, cut strength, and the share that deepens the bed
      // with hops.
      channels.push({J, width, smooth(clamp01(hops / 0.4)) * (1.0 - smooth(clamp01(dist / width))),
                     smooth(clamp01(v))});
    }
    if (closer) bd = dist;
    weight_sum += w;
    level_sum += J * w;
    if (J > 0.0 && width + 50.0 > dist) {
      // A river not more than 0.01 above the lake level loses its join where lake cells surround
      // the point. Without a lake the level is minus infinity and f stays 1.
      const double f = 0.01 + lake_level < J ? 1.0 : 1.0 - lake_weight;
      const double g = clamp01((width - 3.0) / 3.0);
      const double r = clamp01((dist - (width + 15.0)) / ((width + 50.0) - (width + 15.0)));
      const double u = clamp01((((max(J, t * (s.level1 - s.level0) + s.level0) + 0.8) - h) - 1.0) / 1.5);
      const double q = (1.0 - smooth(u) * (1.0 - smooth(g))) * ((smooth(clamp01(v)) * (1.0 - smooth(r))) * f);
      joins.push({J + 0.8, q, dist});
    }
  }

  // Banks rise to the lowest bank level around, fading out past the
  // nearest channel.
  for (size_t i = 0; i < banks.size(); ++i) {
    const auto& a = banks[i];
    // Full up to 2 units beyond the nearest distance and gone at 6. Each bank blends from the o
    // already raised by earlier ones, so list order can matter.
    o = max(o, (a[0] - o) * (a[1] * (1.0 - smooth(clamp01((a[2] - (2.0 + bd)) / ((6.0 + bd) - (2.0 + bd)))))) + o);
  }
  // Confluences: ground between joining rivers is lifted to their surface.
  const double avg = weight_sum > 0.0 ? level_sum / weight_sum + 0.8 : kInf;
  double e = o;
  for (size_t i = 0; i < joins.size(); ++i) {
    const auto& b = joins[i];
    // Every join blends from the fixed o, so unlike the banks their order has no effect. A join
    // fades once it is over 4 above the weighted average: 6 above gives 0.5 before smoothing, 8
    // above removes it.
    e = max(e, (b[0] - o) *
                       ((1.0 - smooth(clamp01(((b[0] - avg) - 4.0) * 0.25))) *
                        (b[1] * (1.0 - smooth(clamp01((b[2] - (6.0 + bd)) / ((12.0 + bd) - (6.0 + bd))))))) +
                   o);
  }

  double carved = e, river = 0.0, bank = 0.0, water = 0.0;
  bool reach = false;
  // Whether the lake's level floods the point: decided by the river water
  // when the point lies in a river with water below a lake it can reach,
  // else by the lake lying above both the water and the carved ground.
  bool lake_step = false;
  bool decide = true;
  if (best != nullptr) {
    const RiverSegment& s = *best;
    const double Jb = rivers::surface(gen, s, best_t);
    const double Wb = gen.channel_width(best_index, s.width0, s.width1, best_t, mx, mz);
    const double hb = rivers::hops(s, best_t);
    const double a = clamp01(0.5 * hb);
    const double b = clamp01(hb / 0.4);
    const double c = clamp01(bd / Wb);
    const double d2 = clamp01(bd / (3.3 * Wb));
    // Measures how far the ground lies under the river surface, from 1.5 to 4 units: a surface of
    // 10 over ground at 7 gives 0.6. The water below then shifts towards 0.3 above the carved bed
    // instead of hanging over falling ground.
    const double tb = clamp01(((Jb - e) - 1.5) / 2.5);
    const double n = smooth(clamp01((gen.noise(9).get(mx / 180.0, mz / 180.0) - 0.36) / 0.12));
    const double D = (smooth(a) * 0.35 + 0.15) + smooth(clamp01((Wb - 1.5) / 4.5)) * 1.7;
    double rf = (1.0 - smooth(c)) * smooth(b);
    bank = smooth(b) * (1.0 - smooth(d2));
    carved = (min(e, Jb + offset(D, n)) - e) * rf + e;
    for (size_t i = 0; i < channels.size(); ++i) {
      const auto& k = channels[i];
      const double Dk = (k[3] * 0.35 + 0.15) + smooth(clamp01((k[1] - 1.5) / 4.5)) * 1.7;
      // Starts from e again, so crossing channels yield the deepest single cut, not a sum.
      carved = min(carved, (min(e, k[0] + offset(Dk, n)) - e) * k[2] + e);
      rf = max(rf, k[2]);
    }
    river = rf;

    if (rf > 0.1) {
      double Q = ((0.3 + carved) - Jb) * smooth(tb) + Jb;
      Q = min(Q, lowest);
      // Caps the water at the channel's own depth above the carved ground; 0 means no river water.
      water = max(0.0, min(Q, carved - offset(D, n)));
      // Only a point outside the lake but bordering it, with base ground over 0.3 below its level,
      // pays for the terrain samples of reaches_lake.
      if (level_here != lake_level && lake_level - 0.3 > h) {
        if (const auto cell = drainage.lake_cell_near(x, z, near)) {
          reach = reaches_lake(gen, drainage, x, z, cell->x, cell->z, lake_level);
        }
      }
      if (level_here != lake_level && water > 0.0) {
        decide = false;
        lake_step = reach && carved < lake_level && water < lake_level;
      }
    }
  }
  if (decide) lake_step = lake_level > water && lake_level > carved;
  // A point in its own lake floods at once. A shore point also needs base ground below the lake,
  // and either a way to it or a bed cut by less than 0.3, so a deep channel beside a lake does not
  // fill by mere nearness.
  if (lake_step && (level_here == lake_level || (lake_level > h && (reach || carved > h - 0.3)))) {
    water = lake_level;
  }

  Terrain out;
  out.height = carved;
  out.river = river;
  out.bank = bank;
  out.water = water;
  return out;
}

}  // namespace world::carve
