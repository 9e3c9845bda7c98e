/*
 * Holds the geometry of buildings: kinds and their sizes, the rectangles they cover on the build
 * grid, and the lines of wall runs. Sizes come from the buildings table in cells, are swapped for
 * odd quarter turns and are scaled by the build cell to world units. placed_rect picks the shape
 * for a standing building: the box round a wall run, the box round a finely turned dock, or the
 * plain grid rectangle. Wall sampling and distance both start from wall_ends, so they agree on
 * where a run lies.
 */
#include "sim/settlement/buildings.hpp"

#include <cmath>
#include <string>

#include "common/fatal.hpp"
#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "tables/tables.hpp"

namespace settlement {
namespace {

// The position in this list is the kind's byte, so the order must match BuildingType::Value;
// from_name, key and the size table all index by it.
constexpr std::array<std::string_view, BuildingType::kCount> kKeys = {
    "hut",      "longhouse", "farm",  "storage", "wall",  "campfire", "dock",
    "barracks", "knapper",   "range", "stables", "tower", "market"};

// A quarter turn clockwise seen from above, as the server writes it.
constexpr double kQuarter = -1.5707963267948966;

// The document's (w, d) of every kind, read once and then immutable.
const std::array<Cells, BuildingType::kCount>& sizes() {
  // The first call looks up every kind, so a kind absent from the table is fatal then, even if
  // another kind was asked for.
  static const std::array<Cells, BuildingType::kCount> table = [] {
    std::array<Cells, BuildingType::kCount> t{};
    for (size_t k = 0; k < BuildingType::kCount; ++k) {
      const auto& def = BuildingType::def(static_cast<BuildingType::Value>(k));
      t[k] = {static_cast<double>(def.w), static_cast<double>(def.d)};
    }
    return t;
  }();
  return table;
}

// Zero and NaN count as no length, while a negative length counts as real and runs backwards from
// the start.
bool real_length(const std::optional<double>& len) { return len && *len != 0 && !std::isnan(*len); }

}  // namespace

std::optional<BuildingType> BuildingType::from_name(std::string_view name) noexcept {
  for (size_t k = 0; k < kCount; ++k)
    if (kKeys[k] == name) return BuildingType(static_cast<Value>(k));
  return std::nullopt;
}

std::optional<BuildingType> BuildingType::from_byte(uint8_t byte) noexcept {
  if (byte >= kCount) return std::nullopt;
  return BuildingType(static_cast<Value>(byte));
}

std::string_view BuildingType::key(BuildingType kind) noexcept { return kKeys[kind.index()]; }

const tables::BuildingDef& BuildingType::def(BuildingType kind) {
  const auto* def = tables::tables().buildings.BUILDINGS.find(key(kind));
  if (def == nullptr) common::fatal("the buildings document has no kind " + std::string(key(kind)));
  return *def;
}

// Works for negative and unreduced turns: 3 - trunc(1.5) * 2 = 1 and -1 - trunc(-0.5) * 2 = -1 are
// odd, 2 - trunc(1) * 2 = 0 is even. The negated comparison makes NaN and fractional turns odd as
// well.
bool odd_turn(double rot) noexcept { return !(rot - std::trunc(rot * 0.5) * 2 == 0); }

double build_cell() { return tables::tables().buildings.BUILD_CELL; }

Cells footprint(BuildingType kind, double rot) {
  const Cells c = sizes()[kind.index()];
  return odd_turn(rot) ? Cells{c.d, c.w} : c;
}

namespace {
Rect rect_of(Cells turned, double gx, double gz) {
  // Cells are added before scaling, so the far edge of one building and the near edge of its
  // neighbour come from the same product and meet exactly.
  const double cell = build_cell();
  return {gx * cell, gz * cell, (turned.w + gx) * cell, (turned.d + gz) * cell};
}
}  // namespace

Rect building_rect(BuildingType kind, double gx, double gz, double rot) {
  return rect_of(footprint(kind, rot), gx, gz);
}

Rect standing_rect(const Placed& p) {
  Cells c = sizes()[p.kind.index()];
  // A range with form 0, which placed_of also gives when the field is absent, keeps the legacy
  // size. The swap for odd turns must come after this choice so that it applies to either size.
  if (p.kind == BuildingType::kRange && p.form == 0) {
    const auto& legacy = tables::tables().buildings.RANGE_LEGACY;
    c = {legacy.w, legacy.d};
  }
  if (odd_turn(p.rot)) c = {c.d, c.w};
  return rect_of(c, p.gx, p.gz);
}

Rect placed_rect(const Placed& p) {
  if (p.kind == BuildingType::kWall && real_length(p.len)) {
    const double cell = build_cell();
    const double angle = p.angle.value_or(0.0);
    const double sx = p.gx * cell, sz = p.gz * cell;
    const double ex = js::math::cos_v8(angle) * *p.len + sx;
    const double ez = js::math::sin_v8(angle) * *p.len + sz;
    const double t = tables::tables().buildings.WALL_RUN.thick;
    // The end may lie on either side of the start, hence min and max on both axes. A run from (0,
    // 0) at angle 0 with length 6 covers x from -t to 6 + t and z from -t to t.
    return {js::min(sx, ex) - t, js::min(sz, ez) - t, js::max(sx, ex) + t, js::max(sz, ez) + t};
  }
  if (p.kind == BuildingType::kDock && p.angle && *p.angle != 0 && !std::isnan(*p.angle)) {
    const auto c = dock_corners(p.gx, p.gz, p.rot, *p.angle);
    Rect r{c[0].x, c[0].z, c[0].x, c[0].z};
    for (size_t i = 1; i < c.size(); ++i) {
      r.x0 = js::min(r.x0, c[i].x);
      r.z0 = js::min(r.z0, c[i].z);
      r.x1 = js::max(r.x1, c[i].x);
      r.z1 = js::max(r.z1, c[i].z);
    }
    return r;
  }
  return standing_rect(p);
}

std::array<XZ, 4> dock_corners(double gx, double gz, double rot, double angle) {
  const double cell = build_cell();
  const Cells size = sizes()[BuildingType::kDock];
  // Half sizes stay unturned because yaw already contains the quarter turns; the turned footprint
  // serves only to find the centre. At rot = 1 and angle 0 the sine is -1, so the first corner is
  // (cx + hd, cz - hw), matching the swapped rectangle.
  const double hw = size.w * cell * 0.5;
  const double hd = size.d * cell * 0.5;
  const Cells turned = footprint(BuildingType::kDock, rot);
  const double cx = ((turned.w + gx) * cell + gx * cell) * 0.5;
  const double cz = ((turned.d + gz) * cell + gz * cell) * 0.5;
  const double yaw = rot * kQuarter - angle;
  const double c = js::math::cos_v8(yaw), s = js::math::sin_v8(yaw);
  const double a = c * hw, b = s * hw, e = hd * s, f = hd * c;
  return {{{(cx - a) - e, (cz + b) - f},
           {(cx + a) - e, (cz - b) - f},
           {(cx + a) + e, (cz - b) + f},
           {(cx - a) + e, (cz + b) + f}}};
}

WallEnds wall_ends(double gx, double gz, double angle, double len) {
  const double cell = build_cell();
  const double sx = gx * cell, sz = gz * cell;
  return {sx, sz, js::math::cos_v8(angle) * len + sx, js::math::sin_v8(angle) * len + sz};
}

std::vector<XZ> wall_points(double gx, double gz, double angle, double len, double step) {
  double n = std::ceil(len / step);
  // NaN has to leave before the limits below: it would pass both comparisons and reach the cast to
  // size_t.
  if (std::isnan(n)) return {};
  // At least one step, so a zero length still gives two points, both at the start. Steps are
  // evened out over the run: length 5 with step 2 gives 3 steps of 5/3, not a short last one.
  if (n < 1) n = 1;
  if (n > kMaxWallSteps) n = kMaxWallSteps;
  const WallEnds w = wall_ends(gx, gz, angle, len);
  const double dx = w.ex - w.sx, dz = w.ez - w.sz;
  std::vector<XZ> out;
  out.reserve(static_cast<size_t>(n) + 1);
  for (double i = 0; i <= n; i += 1) out.push_back({i * dx / n + w.sx, i * dz / n + w.sz});
  return out;
}

double wall_distance(double px, double pz, double gx, double gz, double angle, double len) {
  const WallEnds w = wall_ends(gx, gz, angle, len);
  const double dx = w.ex - w.sx, dz = w.ez - w.sz;
  const double ww = dx * dx + dz * dz;
  // t is the place along the run nearest to the point, cut to 0..1 so that beyond an end the
  // distance is to that end. For a run from (0, 0) to (10, 0) the point (13, 4) has t = 1.3, cut
  // to 1, and distance 5. A run of no length divides by 1 and measures from its start.
  double t = ((px - w.sx) * dx + (pz - w.sz) * dz) / (ww != 0 && !std::isnan(ww) ? ww : 1);
  t = js::max(0, js::min(1, t));
  return js::math::hypot_v8(px - (w.sx + dx * t), pz - (w.sz + dz * t));
}

double wall_cost(double len) {
  const auto& b = tables::tables().buildings;
  const double* stone = BuildingType::def(BuildingType::kWall).cost.find("stone");
  const double per = stone != nullptr ? *stone : 2.0;
  // The 0.01 forgives a run slightly over a whole number of steps: 3.005 steps cost 3, 3.02 cost
  // 4. The maximum below charges at least one step.
  const double n = std::ceil(len / b.WALL_RUN.step - 0.01);
  return per * js::max(1, n);
}

}  // namespace settlement
