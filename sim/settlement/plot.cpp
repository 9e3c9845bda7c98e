// Ground measures under a building, pads and home-area ownership.
#include <cfloat>
#include <cmath>

#include "common/saturate.hpp"
#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/map/hex.hpp"
#include "sim/settlement/placement.hpp"
#include "tables/tables.hpp"

namespace settlement::placement {
namespace {

// Minus a quarter turn per step of rot: rot 1 gives sin = -1, so a dock's outer end then lies on
// the -x side of its centre.
constexpr double kQuarter = -1.5707963267948966;

// Calls f(x, z) for every point of the plot grid of `r`: x from x0 in steps
// of half a cell while x <= x1 (outer), z likewise (inner). Stops early when
// f returns true; returns whether it did.
template <class F>
bool walk_plot(const Rect& r, F&& f) {
  // Both edges are included. The counters end the loops even where coordinates are so large that
  // adding step no longer changes them; a NaN bound visits nothing.
  const double step = build_cell() * 0.5;
  int i = 0;
  for (double x = r.x0; x <= r.x1 && i < kMaxPlotSteps; x += step, ++i) {
    int j = 0;
    for (double z = r.z0; z <= r.z1 && j < kMaxPlotSteps; z += step, ++j)
      if (f(x, z)) return true;
  }
  return false;
}

// Centre of a kind's footprint at a turn, as the dock rules compute it.
XZ turned_centre(BuildingType kind, double gx, double gz, double rot) {
  const double cell = build_cell();
  const Cells c = footprint(kind, rot);
  // The mean of the near and far edge: with cell 2, gx 2 and width 4 the edges are 4 and 12, the
  // centre 8.
  return {((c.w + gx) * cell + gx * cell) * 0.5, ((c.d + gz) * cell + gz * cell) * 0.5};
}

// Half the length of a dock-like kind less half a metre.
double dock_half(BuildingType kind) {
  return static_cast<double>(BuildingType::def(kind).d) * build_cell() * 0.5 - 0.5;
}

// Rounds to single precision and widens back, as a Float32 store does.
double to_f32(double v) { return static_cast<double>(common::to_float32(v)); }

}  // namespace

// Returning false from the visitor keeps the walk going over the whole grid. If the grid has no
// points, count stays 0 and the mean is NaN, with low and high left at their infinite start
// values.
BaseHeight building_base_height(const Ground& ground, BuildingType kind, double gx, double gz, double rot) {
  if (kind == BuildingType::kDock) return {0, 0, 0};
  double sum = 0, count = 0, low = INFINITY, high = -INFINITY;
  walk_plot(building_rect(kind, gx, gz, rot), [&](double x, double z) {
    const double h = ground.height(x, z);
    sum += h;
    count += 1;
    if (h < low) low = h;
    if (h > high) high = h;
    return false;
  });
  return {sum / count, low, high};
}

double building_y(const Ground& ground, BuildingType kind, double gx, double gz, double rot) {
  if (kind != BuildingType::kDock) return building_base_height(ground, kind, gx, gz, rot).mean;
  const XZ c = turned_centre(kind, gx, gz, rot);
  const double half = dock_half(kind);
  const double yaw = rot * kQuarter;
  const double ox = js::math::sin_v8(yaw) * half + c.x;
  const double oz = half * js::math::cos_v8(yaw) + c.z;
  const double water = ground.surface(ox, oz).water;
  // Only negative levels are raised to 0, so a dock at water level -0.3 stands at 0.
  return water < 0 ? 0.0 : water;
}

bool stands_in_water(const Ground& ground, const Rect& rect) {
  return walk_plot(rect, [&](double x, double z) {
    const auto s = ground.surface(x, z);
    // Strictly above: water exactly level with the ground counts as dry. The first wet point ends
    // the walk.
    return s.water > s.height;
  });
}

std::pair<bool, double> buildable_slope(const Ground& ground, double x, double z) {
  const XZ pts[5] = {{x + 0, 0 + z}, {x - 3, z - 3}, {x + 3, z - 3}, {x - 3, z + 3}, {x + 3, z + 3}};
  double low = INFINITY, high = -INFINITY;
  for (const XZ& p : pts) {
    const double h = ground.height(p.x, p.z);
    if (h < low) low = h;
    if (h > high) high = h;
  }
  const double relief = high - low;
  // Heights 10, 11, 12, 9 and 12.5 give a relief of 3.5 and are refused; exactly 3 still passes.
  return {relief <= 3, relief};
}

DockEnds dock_ends(BuildingType kind, double gx, double gz, double rot, double angle) {
  const double yaw = rot * kQuarter - angle;
  const XZ c = turned_centre(kind, gx, gz, rot);
  const double half = dock_half(kind);
  const double vx = half * js::math::sin_v8(yaw), vz = half * js::math::cos_v8(yaw);
  // The inner and outer ends mirror each other about the centre. At rot 0 and angle 0 the offset
  // is purely along z, so the outer end has the larger z.
  return {{c.x - vx, c.z - vz}, {c.x + vx, c.z + vz}, c};
}

std::optional<double> pad_for(const Ground& ground, BuildingType kind, double gx, double gz, double rot) {
  switch (kind) {
    case BuildingType::kWall:
    case BuildingType::kCampfire:
    case BuildingType::kDock:
    case BuildingType::kRange:
    case BuildingType::kTower:
      return std::nullopt;
    default:
      break;
  }
  Placed p;
  p.gx = gx;
  p.gz = gz;
  p.rot = rot;
  p.kind = kind;
  // Uses the same rectangle as pad_of, so the ground judged here is the ground the pad will later
  // cover.
  const Rect r = standing_rect(p);
  const double cx = (r.x0 + r.x1) * 0.5, cz = (r.z0 + r.z1) * 0.5;
  const double hx = (r.x1 - r.x0) * 0.5, hz = (r.z1 - r.z0) * 0.5;

  // The flatness test of the pads, sampling the ground with pads applied and
  // keeping the lowest and highest sample.
  const double s = js::math::sin_v8(0.0), c = js::math::cos_v8(0.0);
  // Number of intervals along a side, about one per metre: half 5 gives 10, hence 11 samples as
  // the loops include both ends. Short sides get 2, and the cap bounds the work for huge
  // rectangles.
  auto count = [](double half) {
    int32_t n = common::saturate_cast<int32_t>(std::ceil(half * 2));
    if (n < 3) n = 2;
    return n > kMaxPlotSteps ? kMaxPlotSteps : n;
  };
  const int32_t nx = count(hx), nz = count(hz);
  double low = INFINITY, high = -INFINITY;
  for (int32_t i = 0; i <= nx; ++i) {
    // Runs from -hx at i = 0 to +hx at i = nx, so the edges themselves are sampled.
    const double m = (i * (hx * 2)) / nx - hx;
    const double bx = c * m + cx, bz = cz - m * s;
    for (int32_t j = 0; j <= nz; ++j) {
      const double o = (j * (hz * 2)) / nz - hz;
      const double h = ground.height(s * o + bx, o * c + bz);
      if (h < low) low = h;
      if (h > high) high = h;
    }
  }
  const bool flat = !(high - low > 2.5);
  // Midway between the extremes, not the mean of the samples: low 10 and high 12 give 11. A relief
  // below 0.12 needs no levelling, and one above 2.5 is too much for a pad.
  const double level = (high + low) * 0.5;
  if (!flat || high - low < 0.12) return std::nullopt;

  // Nine points: the centre and a ring 3 m outside the plot. With level 11, water above 10.6 at
  // one of them refuses the pad.
  const double xs[3] = {cx - (hx + 3), cx, cx + (hx + 3)};
  const double zs[3] = {cz - (hz + 3), cz, cz + (hz + 3)};
  for (double x : xs)
    for (double z : zs)
      if (ground.surface(x, z).water > level - 0.4) return std::nullopt;
  // Rounded so that the level is unchanged by being stored in single precision.
  return to_f32(level);
}

world::Pad pad_of(const Placed& placed, double level) {
  // The turn is already contained in this axis-aligned rectangle, which is why the pad's own angle
  // is 0.
  const Rect r = standing_rect(placed);
  world::Pad pad;
  pad.x = (r.x0 + r.x1) * 0.5;
  pad.z = (r.z0 + r.z1) * 0.5;
  pad.half_x = (r.x1 - r.x0) * 0.5;
  pad.half_z = (r.z1 - r.z0) * 0.5;
  pad.angle = 0;
  pad.level = level;
  return pad;
}

bool in_home_area(std::string_view home_key, double fx, double fz, double x, double z) {
  if (js::math::hypot_v8(x - fx, z - fz) > tables::tables().settlement.SETTLEMENT_RADIUS) return false;
  const auto hex = map::hex::world_to_hex(fx, fz);
  // home_key belongs to the point, while the hex computed here belongs to the campfire; equal keys
  // mean both share a hex. The radius alone would let the area spill into neighbouring hexes.
  return map::hex::hex_key(hex.q, hex.r) == home_key;
}

bool owns_point(const OwnerLookup& owner, std::string_view realm, const std::optional<XZ>& home, double x,
                double z) {
  const auto hex = map::hex::world_to_hex(x, z);
  const std::string key = map::hex::hex_key(hex.q, hex.r);
  const std::optional<std::string> who = owner ? owner(key) : std::nullopt;
  if (who && *who == realm) return true;
  // Another realm's claim beats closeness to the campfire. An empty owner string falls through to
  // the home test, just as a missing entry does.
  if (who && !who->empty()) return false;
  return home && in_home_area(key, home->x, home->z, x, z);
}

}  // namespace settlement::placement
