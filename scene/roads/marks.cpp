/*
 * Raises cells of the bare-ground grid under and around buildings, squares, streets and country
 * roads. Footprints, squares and streets are marked in whole building cells through mark_cell,
 * while building rings, door paths and country roads go straight to unit cells. Everything ends in
 * mark, which narrows the 64-bit indices. As marks only raise a cell, a strong core and its weaker
 * margin may overlap and be laid in either order.
 */
#include "scene/roads/marks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/saturate.hpp"
#include "tables/tables.hpp"

namespace roads {
namespace {

using settlement::BuildingType;

constexpr int64_t kLo = std::numeric_limits<int32_t>::min();
constexpr int64_t kHi = std::numeric_limits<int32_t>::max();

// floor, as a 32-bit integer (saturating, NaN as 0), widened.
int64_t fl(double v) noexcept { return common::saturate_floor<int32_t>(v); }

// Indices are worked out in 64 bits so that adding ring or path offsets near the 32-bit limits
// cannot overflow; the clamp then moves outside cells onto the limit.
int32_t cell32(int64_t v) noexcept { return static_cast<int32_t>(std::clamp(v, kLo, kHi)); }

void mark(Bare& bare, int64_t x, int64_t z, uint8_t v) { bare.mark(cell32(x), cell32(z), v); }

// The building grid: the cell size and its whole-unit width c.
struct Cells {
  double cell;
  int64_t c;
};
Cells cells() {
  const double cell = settlement::build_cell();
  return {cell, common::saturate_cast<int32_t>(cell)};
}

// Every unit cell of building cell (gx, gz).
void mark_cell(Bare& bare, const Cells& g, int64_t gx, int64_t gz, uint8_t v) {
  for (int64_t j = 0; j < g.c; ++j) {
    for (int64_t i = 0; i < g.c; ++i) mark(bare, gx * g.c + i, gz * g.c + j, v);
  }
}

// Every building cell of [x0, x1] x [z0, z1] (cell indices by floor).
void mark_cells(Bare& bare, const Cells& g, double x0, double z0, double x1, double z1, uint8_t v) {
  // Floor keeps negative ground right: with a cell of 2, x = -1 falls in cell -1, which covers
  // units -2 and -1.
  const int64_t gx0 = fl(x0 / g.cell), gx1 = fl(x1 / g.cell);
  const int64_t gz0 = fl(z0 / g.cell), gz1 = fl(z1 / g.cell);
  for (int64_t gz = gz0; gz <= gz1; ++gz) {
    for (int64_t gx = gx0; gx <= gx1; ++gx) mark_cell(bare, g, gx, gz, v);
  }
}

bool has_ring(BuildingType kind) { return kind != BuildingType::kWall && kind != BuildingType::kDock; }

bool has_door(BuildingType kind) {
  switch (kind) {
    case BuildingType::kHut:
    case BuildingType::kLonghouse:
    case BuildingType::kStorage:
    case BuildingType::kBarracks:
    case BuildingType::kKnapper:
    case BuildingType::kStables:
    case BuildingType::kMarket:
      return true;
    default:
      return false;
  }
}

// Every building cell holding a point within `radius` of (px, pz), offsets
// in whole units from -radius.
void mark_disc(Bare& bare, const Cells& g, double px, double pz, double radius, uint8_t v) {
  // Written as a negation so that NaN is refused along with negative radii. A square with r from
  // -1 up to just under 2 thus gets a margin but no core.
  if (!(radius >= 0) || radius > kMaxMarkSpan) return;
  for (double dx = -radius; dx <= radius; dx += 1) {
    for (double dz = -radius; dz <= radius; dz += 1) {
      if (dx * dx + dz * dz > radius * radius) continue;
      mark_cell(bare, g, fl((px + dx) / g.cell), fl((pz + dz) / g.cell), v);
    }
  }
}

}  // namespace

void mark_building(Bare& bare, BuildingType kind, double rot, const settlement::Rect& r) {
  const double w = r.x1 - r.x0;
  const double d = r.z1 - r.z0;
  if (!(w >= 0 && w <= kMaxMarkSpan && d >= 0 && d <= kMaxMarkSpan)) return;
  const Cells g = cells();
  // The 0.01 keeps an edge that lies on a boundary out of the next cell: x1 = 8 ends in unit 7.
  if (g.c > 0) mark_cells(bare, g, r.x0, r.z0, r.x1 - 0.01, r.z1 - 0.01, 255);

  const int64_t fx0 = fl(r.x0), fx1 = fl(r.x1 - 0.01);
  const int64_t fz0 = fl(r.z0), fz1 = fl(r.z1 - 0.01);
  if (has_ring(kind)) {
    for (int64_t z = fz0 - 2; z <= fz1 + 2; ++z) {
      for (int64_t x = fx0 - 2; x <= fx1 + 2; ++x) {
        // Steps outside the footprint, 0 or less within it: for units 4 to 7, x = 3 gives 1 (180)
        // and x = 2 gives 2 (96).
        const int64_t dist = std::max({fx0 - x, x - fx1, fz0 - z, z - fz1});
        if (dist <= 0) continue;
        // Leaves out the four outermost corners, which rounds the ring.
        if ((x == fx0 - 2 || x == fx1 + 2) && (z == fz0 - 2 || z == fz1 + 2)) continue;
        mark(bare, x, z, dist == 1 ? 180 : 96);
      }
    }
  }
  if (has_door(kind)) {
    // The mask wraps whole turns and negatives: 5 becomes 1 and -1 becomes 3.
    const int32_t q = common::saturate_round<int32_t>(rot) & 3;
    static constexpr int kFacing[4][2] = {{0, 1}, {-1, 0}, {0, -1}, {1, 0}};
    const int dx = kFacing[q][0], dz = kFacing[q][1];
    static constexpr uint8_t kValues[4][3] = {{180, 180, 180}, {180, 180, 180}, {96, 180, 96}, {96, 96, 96}};
    for (int64_t s = 1; s <= 4; ++s) {
      const uint8_t* v = kValues[s - 1];
      if (dx != 0) {
        const int64_t x = dx > 0 ? fx1 + s : fx0 - s;
        // A door side from 4 to 8 has its middle at unit 6, so the path covers units 5 to 7.
        const int64_t m = fl((r.z0 + r.z1) * 0.5);
        for (int64_t k = -1; k <= 1; ++k) mark(bare, x, m + k, v[k + 1]);
      } else {
        const int64_t z = dz > 0 ? fz1 + s : fz0 - s;
        const int64_t m = fl((r.x0 + r.x1) * 0.5);
        for (int64_t k = -1; k <= 1; ++k) mark(bare, m + k, z, v[k + 1]);
      }
    }
  }
}

void mark_square(Bare& bare, double px, double pz, double r) {
  const Cells g = cells();
  if (g.c <= 0) return;
  mark_disc(bare, g, px, pz, r - 2, 255);
  mark_disc(bare, g, px, pz, r + 1, 128);
}

void mark_street(Bare& bare, const settlement::layout::Road& street, double reach) {
  const Cells g = cells();
  if (g.c <= 0) return;
  const double w = settlement::layout::road_width(street);
  const double a = 0.3 * w;
  const double b = 0.5 * w + 1.6;
  const std::size_t n = std::min(street.points.size(), street.lens.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (street.lens[k] > reach) continue;
    const XZ& p = street.points[k];
    // Each point marks an axis-aligned patch whatever the street's direction: a width of 4 gives
    // half sides of 1.2 for the core and 3.6 for the margin.
    mark_cells(bare, g, p.x - a, p.z - a, p.x + a, p.z + a, 255);
    mark_cells(bare, g, p.x - b, p.z - b, p.x + b, p.z + b, 128);
  }
}

void mark_road(Bare& bare, std::span<const settlement::roads::RoadPoint> line) {
  const double r = tables::tables().buildings.COUNTRY_ROAD.width * 0.5 + 0.6;
  for (const auto& p : line) {
    for (int64_t z = fl(p.z - r); z <= fl(p.z + r); ++z) {
      for (int64_t x = fl(p.x - r); x <= fl(p.x + r); ++x) {
        // Measured from the middle of the unit cell. A NaN coordinate fails the test below and
        // marks nothing.
        const double ex = static_cast<double>(x) + 0.5 - p.x;
        const double ez = static_cast<double>(z) + 0.5 - p.z;
        if (ex * ex + ez * ez < r * r) mark(bare, x, z, 217);
      }
    }
  }
}

}  // namespace roads
