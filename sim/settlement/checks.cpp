// The placement checks: founding a settlement, laying a wall run, placing a
// dock, and objects that must be cleared off a plot first.
#include <array>
#include <cmath>
#include <string>

#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/js/text.hpp"
#include "sim/settlement/placement.hpp"
#include "sim/world/scatter_cache.hpp"
#include "tables/tables.hpp"

namespace settlement::placement {
namespace {

constexpr const char* kTaken = "Something is already here";
constexpr const char* kTooWet = "Too wet";
// A quarter turn counts as -pi/2, so yaw falls as rot grows: rot 1 with angle 0 gives a yaw of
// -pi/2, and dock_problem then expects open water toward -x.
constexpr double kQuarter = -1.5707963267948966;

// A name's position is the kind byte that scatter_radius and scatter_swing take, so reordering the
// list would give kinds each other's radius and action.
constexpr std::array<std::string_view, kScatterKinds> kScatterNames = {
    "broadleaf", "pine", "bush", "rock", "pebble", "flower", "fern", "reed", "cactus", "mushroom", "fruit"};

struct KindInfo {
  std::array<double, kScatterKinds> radius{};
  std::array<bool, kScatterKinds> swing{};
};

// Resolves the names once, on the first call. A kind missing from SCATTER_RADIUS gets radius 0,
// and one missing from NODES cannot be swung at, so clearable_under passes over it.
const KindInfo& kind_info() {
  static const KindInfo info = [] {
    const auto& t = tables::tables();
    KindInfo k;
    for (size_t i = 0; i < kScatterKinds; ++i) {
      const double* r = t.world.SCATTER_RADIUS.find(kScatterNames[i]);
      k.radius[i] = r != nullptr ? *r : 0.0;
      const auto* node = t.items.NODES.find(kScatterNames[i]);
      k.swing[i] = node != nullptr && node->action == "swing";
    }
    return k;
  }();
  return info;
}

// An absent, zero or NaN length marks a wall without a run. campfire_problem tests such a wall by
// its box, and wall_run_problem skips it.
bool real_length(const std::optional<double>& len) { return len && *len != 0 && !std::isnan(*len); }

// "Not for a fire: " and the problem with its first letter lower-cased.
std::string not_for_a_fire(std::string_view problem) {
  std::string out = "Not for a fire: ";
  out.append(problem);
  const size_t first = out.size() - problem.size();
  if (first < out.size() && out[first] >= 'A' && out[first] <= 'Z') out[first] = static_cast<char>(out[first] + 32);
  return out;
}

// The campfire's plot problems, before the "Not for a fire: " prefix.
Problem campfire_plot(const Ground& ground, const ChunkItems& scatter, BuildingType kind, double gx,
                      double gz, const Rect& rect, const Depleted& depleted) {
  // The ground tests come before the scatter search, so a wet plot is reported as wet even when a
  // tree stands on it. A drop of exactly 3 m passes.
  const BaseHeight base = building_base_height(ground, kind, gx, gz, 0);
  if (base.low < 0.4) return kTooWet;
  if (stands_in_water(ground, rect)) return kTooWet;
  if (base.high - base.low > 3) return too_steep(base.high - base.low);
  return cleared_problem(scatter, rect, depleted);
}

}  // namespace

double scatter_radius(uint8_t kind) { return kind < kScatterKinds ? kind_info().radius[kind] : 0.0; }
bool scatter_swing(uint8_t kind) { return kind < kScatterKinds && kind_info().swing[kind]; }

XZ campfire_cell(double x, double z) {
  const double cell = build_cell();
  return {js::round(x / cell) - 1, js::round(z / cell) - 1};
}

std::string too_steep(double drop) {
  return "Too steep: the ground drops " + js::to_fixed(drop, 1) + " m across it (" + js::num_str(3) +
         " m at most). Try flatter ground";
}

std::string_view blocker(uint8_t kind) noexcept {
  if (kind == kScatterCactus) return "Chop the cactus first";
  if (kind == kScatterRock) return "Break the boulder first";
  return "Chop the tree first";
}

std::vector<Clearable> clearable_under(const ChunkItems& scatter, const Rect& rect, const Depleted& depleted,
                                       double margin) {
  std::vector<Clearable> out;
  if (!scatter) return out;
  const double size = tables::tables().world.CHUNK_SIZE;
  // Objects in a neighbouring chunk can reach over the plot's edge, so the range is widened by 4 m
  // and the margin. With x0 = 1 and no margin, floor(-3 / size) is -1 for chunks larger than 3 m,
  // which brings in the chunk before. Scaled radii must therefore stay within 4 m.
  const double cz0 = std::floor((rect.z0 - 4 - margin) / size), cz1 = std::floor((rect.z1 + 4 + margin) / size);
  const double cx0 = std::floor((rect.x0 - 4 - margin) / size), cx1 = std::floor((rect.x1 + 4 + margin) / size);
  // A box this large (or not finite) is not a plot; nothing is searched.
  if (!(cz1 - cz0 < kMaxChunkSpan) || !(cx1 - cx0 < kMaxChunkSpan)) return out;
  std::vector<Scattered> items;
  for (double cz = cz0; cz <= cz1; cz += 1) {
    for (double cx = cx0; cx <= cx1; cx += 1) {
      items.clear();
      scatter(cx, cz, items);
      for (const Scattered& it : items) {
        const double reach = scatter_radius(it.kind) * it.scale + margin;
        if (reach == 0 || std::isnan(reach) || !scatter_swing(it.kind)) continue;
        // Edges count: an object at x = 9 with reach 1 touches a plot starting at x0 = 10 and is
        // listed. Objects are treated as squares here, so wall_run_problem measures the distance
        // again.
        if (!(rect.x0 <= it.x + reach && it.x - reach <= rect.x1 && rect.z0 <= it.z + reach &&
              it.z - reach <= rect.z1))
          continue;
        std::string key = world::scatter::scatter_key(cx, cz, static_cast<double>(it.id));
        if (depleted && depleted(key)) continue;
        out.push_back({std::move(key), it.x, it.z, it.kind});
      }
    }
  }
  return out;
}

// The message names the first object in search order, chunk rows by z and then x, not the nearest
// one.
Problem cleared_problem(const ChunkItems& scatter, const Rect& rect, const Depleted& depleted) {
  const auto list = clearable_under(scatter, rect, depleted, 0);
  if (list.empty()) return std::nullopt;
  return std::string(blocker(list.front().kind));
}

Problem campfire_problem(const Ground& ground, const ChunkItems& scatter, std::span<const XZ> others,
                         std::span<const Placed> placed, const Depleted& depleted, double x, double z,
                         double min_gap) {
  const XZ cell = campfire_cell(x, z);
  const Rect rect = building_rect(BuildingType::kCampfire, cell.x, cell.z, 0);

  for (const Placed& p : placed) {
    if (p.kind == BuildingType::kWall && real_length(p.len)) {
      // A run is tested by its points, since the box of a diagonal run covers much free ground.
      // The plot is grown by 0.2 m on each side.
      for (const XZ& q : wall_points(p.gx, p.gz, p.angle.value_or(0.0), *p.len, 0.5))
        if (rect.x0 - 0.2 < q.x && q.x < rect.x1 + 0.2 && rect.z0 - 0.2 < q.z && q.z < rect.z1 + 0.2)
          return kTaken;
      continue;
    }
    const Rect r = placed_rect(p);
    if (r.x0 < rect.x1 && r.z0 < rect.z1 && rect.x0 < r.x1 && rect.z0 < r.z1) return kTaken;
  }

  if (auto problem = campfire_plot(ground, scatter, BuildingType::kCampfire, cell.x, cell.z, rect, depleted))
    return not_for_a_fire(*problem);

  for (const XZ& o : others)
    if (min_gap > js::math::hypot_v8(o.x - x, o.z - z)) return "Too close to another settlement";

  if (ground.height(x, z) < 1) return "Too wet to settle";

  const double radius = tables::tables().settlement.SETTLEMENT_RADIUS;
  double count = 0, land = 0, level = 0;
  // Samples 12 directions, pi/6 apart, at a quarter, half and three quarters of the radius: 36
  // points. At least 18 must be land above 0.5 m. Level ground is counted only on land but divided
  // by all 36, so 9 level points are enough.
  for (const double f : {0.25, 0.5, 0.75}) {
    for (double a = 0; a < 6.283185307179586; a += 0.5235987755982988) {
      const double px = js::math::cos_v8(a) * radius * f + x;
      const double pz = js::math::sin_v8(a) * radius * f + z;
      count += 1;
      if (ground.height(px, pz) > 0.5) {
        land += 1;
        if (buildable_slope(ground, px, pz).first) level += 1;
      }
    }
  }
  if (land / count < 0.5) return "Too much water around here to settle";
  if (level / count < 0.25) return "Too steep to settle here: find a spot with a little level ground around it";
  return std::nullopt;
}

Problem wall_run_problem(const Ground& ground, const ChunkItems& scatter, const Owns& owns,
                         std::span<const Placed> placed, const Depleted& depleted, double gx, double gz,
                         double angle, double len) {
  const auto& run = tables::tables().buildings.WALL_RUN;
  // The 0.000001 slack keeps a run of exactly the least or greatest length from failing on
  // rounding. NaN must be refused here: a NaN length gives no points, and the land, water and
  // slope loops would then test nothing.
  if (!std::isfinite(angle) || !std::isfinite(len) || len < run.step - 0.000001 || len > run.max + 0.000001)
    return "Bad request";

  const auto points = wall_points(gx, gz, angle, len, 0.5);
  for (const XZ& p : points)
    if (!owns || !owns(p.x, p.z)) return "Outside your land: a wall runs on your own tiles";

  std::vector<double> heights;
  heights.reserve(points.size());
  for (const XZ& p : points) {
    const auto s = ground.surface(p.x, p.z);
    if (s.height < 0.4 || s.water > s.height) return kTooWet;
    heights.push_back(s.height);
  }
  for (size_t i = 1; i < points.size(); ++i) {
    const XZ& a = points[i - 1];
    const XZ& b = points[i];
    // Rise over ground distance between neighbouring points: across 0.5 m the height may change by
    // about 0.55 m.
    if (std::fabs(heights[i] - heights[i - 1]) / js::math::hypot_v8(b.x - a.x, b.z - a.z) > 1.1)
      return "Too steep for a wall here";
  }

  const double t = run.thick;
  for (const Placed& p : placed) {
    if (p.kind != BuildingType::kWall) {
      const Rect r = standing_rect(p);
      for (const XZ& q : points)
        if (r.x0 - t < q.x && q.x < r.x1 + t && r.z0 - t < q.z && q.z < r.z1 + t) return kTaken;
      continue;
    }
    if (!real_length(p.len)) continue;
    const double other_angle = p.angle.value_or(0.0);
    int close = 0;
    for (const XZ& q : points)
      if (wall_distance(q.x, q.z, p.gx, p.gz, other_angle, *p.len) < t) ++close;
    // Up to two points of the new run may lie within the thickness of an existing one, which
    // leaves room for runs to meet at an end. The count starts afresh for each wall.
    if (close > 2) return kTaken;
  }

  const WallEnds e = wall_ends(gx, gz, angle, len);
  // A run may point toward smaller x or z, so the ends are put in order first. The box of a
  // diagonal run holds much ground off the line, hence the distance test on each object found.
  const Rect box{js::min(e.sx, e.ex), js::min(e.sz, e.ez), js::max(e.sx, e.ex), js::max(e.sz, e.ez)};
  for (const Clearable& c : clearable_under(scatter, box, depleted, 0.5))
    if (wall_distance(c.x, c.z, gx, gz, angle, len) < scatter_radius(c.kind) + t) return std::string(blocker(c.kind));
  return std::nullopt;
}

Problem dock_problem(const Ground& ground, double gx, double gz, double rot, double angle) {
  const XZ c = [&] {
    const double cell = build_cell();
    const Cells f = footprint(BuildingType::kDock, rot);
    return XZ{((f.w + gx) * cell + gx * cell) * 0.5, ((f.d + gz) * cell + gz * cell) * 0.5};
  }();
  // Half the unturned depth, since yaw already carries the turn, less 0.5 m so that both probes
  // fall inside the ends of the dock.
  const double half = static_cast<double>(BuildingType::def(BuildingType::kDock).d) * build_cell() * 0.5 - 0.5;
  const double yaw = rot * kQuarter - angle;
  const double s = js::math::sin_v8(yaw), co = js::math::cos_v8(yaw);

  const auto inner = ground.surface(c.x - half * s, c.z - half * co);
  // The shore end needs ground at least 0.3 m above the water, the far end water at least 0.4 m
  // deep.
  if (inner.height - inner.water < 0.3) return "A dock starts on the shore: turn it (R) so its end reaches the water";
  const double ox = half * s + c.x, oz = half * co + c.z;
  const auto outer = ground.surface(ox, oz);
  if (outer.water - outer.height < 0.4) return "A dock needs open water at its end";
  if (ground.flow(ox, oz) > 0.05 || ground.flow(c.x, c.z) > 0.05) return "Docks go on a lake or the sea, not a river";
  return std::nullopt;
}

}  // namespace settlement::placement
