// Building the solids: the height each building stands at, the keeps'
// frames and lookout ground, and the 16 m cell index.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/saturate.hpp"
#include "sim/settlement/keep.hpp"
#include "sim/walker/solids.hpp"
#include "tables/tables.hpp"

namespace walker {
namespace {

using settlement::BuildingType;

// Turns building records into collision solids. with_bases finds each building's rectangle, drops
// boxes that fail sane_box, copies the rest into placed_ with the base height it was given, and
// files each entry's index under the 16 m cells its enlarged box touches. cell() is the matching
// lookup, so both must scale and floor coordinates in the same way. base_of and standing_height
// work out the heights, but with_bases does not call them.
constexpr double kCellScale = 0.0625;  // 1 / 16 m cells

bool wall_run(const Building& b) { return b.kind == BuildingType::kWall && b.len != 0 && !std::isnan(b.len); }

settlement::Placed as_placed(const Building& b) {
  return settlement::placed(b.kind, b.gx, b.gz, b.rot, b.angle, b.len, b.form);
}

// Whether a box is one the solids can index at a bounded cost.
bool sane_box(const settlement::Rect& r) {
  const double lo = -kSolidWorldMargin, hi = tables::tables().world.WORLD_SIZE + kSolidWorldMargin;
  for (double v : {r.x0, r.z0, r.x1, r.z1})
    if (!(v >= lo && v <= hi)) return false;  // NaN fails too
  // The span limit bounds the indexing work: 256 m plus a 12 m margin on both sides is 280 m, at
  // most 19 cells along an axis.
  return r.x1 - r.x0 <= kMaxSolidSpan && r.z1 - r.z0 <= kMaxSolidSpan && r.x0 <= r.x1 && r.z0 <= r.z1;
}

}  // namespace

std::optional<double> standing_height(HeightFn ground, const settlement::Rect& rect) {
  const double w = (rect.x1 - rect.x0) - 0.3;
  const double d = (rect.z1 - rect.z0) - 0.3;
  // Written as a negated test so that a NaN size also gives no height.
  if (!(w > 0 && d > 0)) return std::nullopt;
  const double cap = kMaxStandingSteps;
  // A 4.8 m side leaves w = 4.5, so nx = 5 and six samples lie 0.9 m apart. Capping before the
  // cast keeps a huge size within int range.
  const int nx = static_cast<int>(std::min(std::max(std::ceil(w), 2.0), cap));
  const int nz = static_cast<int>(std::min(std::max(std::ceil(d), 2.0), cap));
  double best = -std::numeric_limits<double>::infinity();
  for (int i = 0; i <= nx; ++i) {
    for (int j = 0; j <= nz; ++j) {
      const double h = ground(rect.x0 + 0.15 + i * w / nx, rect.z0 + 0.15 + j * d / nz);
      if (h > best) best = h;  // NaN samples are ignored
    }
  }
  return best - 0.06;
}

double Solids::base_of(const Building& b, HeightFn ground) {
  if (b.kind == BuildingType::kFarm || b.kind == BuildingType::kCampfire || b.kind == BuildingType::kDock ||
      wall_run(b))
    return b.y;
  const auto h = standing_height(ground, settlement::standing_rect(as_placed(b)));
  return h ? *h : b.y;
}

Solids Solids::with_bases(std::vector<std::pair<Building, double>> pairs, HeightFn ground) {
  Solids out;
  out.placed_.reserve(pairs.size());
  for (const auto& [b, base] : pairs) {
    const settlement::Rect r = settlement::placed_rect(as_placed(b));
    // A dropped record leaves no gap, so an index into placed_ need not match the position in
    // pairs.
    if (!sane_box(r)) continue;

    Placed p;
    p.walk_in = b.kind == BuildingType::kCampfire && b.level >= 2;
    if (p.walk_in) {
      const auto frame = settlement::keep::Frame::of(b.gx, b.gz, b.rot, b.angle);
      p.frame_x = frame.x;
      p.frame_z = frame.z;
      p.frame_yaw = frame.yaw;
      const double s = std::sin(frame.yaw), c = std::cos(frame.yaw);
      // The keep-frame point turned into world axes, with the same rotation as to_world in the
      // queries. Sampling it once here lets floor_at and ladder_at work without a ground function.
      p.lookout_ground = ground((frame.x - 8.3 * c) - 1.2 * s, (8.3 * s + frame.z) - 1.2 * c);
    }
    p.gx = b.gx;
    p.gz = b.gz;
    p.rot = b.rot;
    p.angle = b.angle;
    p.len = b.len;
    p.y = b.y;
    p.pad = b.pad;
    p.form = b.form;
    p.level = b.level;
    p.kind = b.kind;
    p.base = base;
    p.solid = BuildingType::def(b.kind).solid;

    const auto k = static_cast<uint32_t>(out.placed_.size());
    out.placed_.push_back(p);
    // Queries read only the cell holding their point, so a box must also be filed in cells it
    // nearly reaches. With x0 = 20 and m = 8, (20 - 8) / 16 floors to cell 0, although the box
    // itself starts in cell 1.
    const double m = p.walk_in ? 12 : 8;
    const auto i0 = common::saturate_floor<int64_t>((r.x0 - m) * kCellScale);
    const auto i1 = common::saturate_floor<int64_t>((r.x1 + m) * kCellScale);
    const auto j0 = common::saturate_floor<int64_t>((r.z0 - m) * kCellScale);
    const auto j1 = common::saturate_floor<int64_t>((r.z1 + m) * kCellScale);
    for (int64_t i = i0; i <= i1; ++i)
      for (int64_t j = j0; j <= j1; ++j) out.cells_[{i, j}].push_back(k);
  }
  return out;
}

const std::vector<uint32_t>* Solids::cell(double x, double z) const {
  const auto it = cells_.find({common::saturate_floor<int64_t>(x * kCellScale),
                               common::saturate_floor<int64_t>(z * kCellScale)});
  return it == cells_.end() ? nullptr : &it->second;
}

}  // namespace walker
