#include "sim/settle_view/ghost.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/js/number.hpp"
#include "sim/settlement/keep.hpp"
#include "sim/walker/solids.hpp"

namespace settle {

using settlement::BuildingType;
using settlement::Rect;
using settlement::XZ;
using settlement::placement::Ground;
using settlement::placement::Scattered;

namespace {

constexpr std::string_view kOutside = "Outside your land: build on your own tiles, or claim this one on the map";
constexpr std::string_view kTaken = "Something is already here";
constexpr std::string_view kTooWet = "Too wet";
constexpr double kQuarter = -1.5707963267948966;

// Most points a call keeps; past this the ground is asked directly. A ghost
// reads a few hundred to a few thousand distinct points.
constexpr size_t kMaxCachedPoints = size_t{1} << 16;

struct PointKey {
  uint64_t x, z;
  friend bool operator==(const PointKey&, const PointKey&) = default;
};
struct PointHash {
  size_t operator()(const PointKey& k) const noexcept {
    return static_cast<size_t>((k.x * 0x9E3779B97F4A7C15ull) ^ (k.z + 0x632BE59BD9B4E019ull + (k.x << 6)));
  }
};
PointKey key_of(double x, double z) noexcept { return {std::bit_cast<uint64_t>(x), std::bit_cast<uint64_t>(z)}; }

// The ground of one call: every height and water level it reads is kept, so
// that the plot grids of neighbouring cells, which share most of their
// points, are sampled once. Heights come from the same query as the water.
class CachedGround final : public Ground {
 public:
  explicit CachedGround(const Ground& ground) : ground_(ground) {}

  double height(double x, double z) const override { return surface(x, z).height; }
  Surface surface(double x, double z) const override {
    const PointKey k = key_of(x, z);
    if (const auto it = points_.find(k); it != points_.end()) return it->second;
    const Surface s = ground_.surface(x, z);
    if (points_.size() < kMaxCachedPoints) points_.emplace(k, s);
    return s;
  }
  double flow(double x, double z) const override { return ground_.flow(x, z); }

 private:
  const Ground& ground_;
  mutable std::unordered_map<PointKey, Surface, PointHash> points_;
};

// A placed building as the overlap test reads it: a wall run's points with
// their bounds (NaN points left out of them: they are inside nothing), or the
// box of anything else.
struct Shape {
  bool run = false;
  std::vector<XZ> points;
  Rect box;
};

// What one call reads, kept for all the cells and tries of the call.
class Probe {
 public:
  explicit Probe(const View& view) : view(view), ground(view.ground()) {
    const auto& env = view.env();
    if (env.scatter) {
      scatter = [this](double cx, double cz, std::vector<Scattered>& out) {
        const PointKey k = key_of(cx, cz);
        auto it = chunks_.find(k);
        if (it == chunks_.end()) {
          std::vector<Scattered> items;
          this->view.env().scatter(cx, cz, items);
          it = chunks_.emplace(k, std::move(items)).first;
        }
        out = it->second;
      };
    }
    shapes.reserve(view.placed().size());
    for (const settlement::Placed& p : view.placed()) {
      Shape s;
      s.run = p.kind == BuildingType::kWall && p.len && *p.len != 0;
      if (s.run) {
        s.points = settlement::wall_points(p.gx, p.gz, p.angle.value_or(0), *p.len, 0.5);
        s.box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const XZ& q : s.points) {
          if (q.x < s.box.x0) s.box.x0 = q.x;
          if (q.x > s.box.x1) s.box.x1 = q.x;
          if (q.z < s.box.z0) s.box.z0 = q.z;
          if (q.z > s.box.z1) s.box.z1 = q.z;
        }
      } else {
        s.box = settlement::placed_rect(p);
      }
      shapes.push_back(std::move(s));
    }
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  const View& view;
  CachedGround ground;
  settlement::placement::ChunkItems scatter;
  std::vector<Shape> shapes;

 private:
  std::unordered_map<PointKey, std::vector<Scattered>, PointHash> chunks_;
};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Why a building of `kind` with its corner at cell (gx, gz) may not stand
// there; empty when it may. `fine` is 0 for every kind but the dock.
std::string cell_problem(const Probe& pr, BuildingType kind, double gx, double gz, double rot, double fine) {
  Rect rect;
  std::array<XZ, 4> points;
  if (kind == BuildingType::kDock && fine != 0) {
    settlement::Placed p;
    p.angle = fine;
    p.gx = gx;
    p.gz = gz;
    p.rot = rot;
    p.kind = BuildingType::kDock;
    rect = settlement::placed_rect(p);
    points = settlement::dock_corners(gx, gz, rot, fine);
  } else {
    rect = settlement::building_rect(kind, gx, gz, rot);
    points = {XZ{rect.x0, rect.z0}, XZ{rect.x1, rect.z0}, XZ{rect.x0, rect.z1}, XZ{rect.x1, rect.z1}};
  }

  for (const XZ& p : points)
    if (!pr.view.owns(p.x, p.z)) return std::string(kOutside);

  for (const Shape& s : pr.shapes) {
    if (s.run) {
      // A point strictly inside the grown rectangle lies within the bounds
      // of the points, so bounds clear of it clear every point.
      if (!(s.box.x0 < rect.x1 + 0.2 && rect.x0 - 0.2 < s.box.x1 && s.box.z0 < rect.z1 + 0.2 &&
            rect.z0 - 0.2 < s.box.z1))
        continue;
      for (const XZ& q : s.points)
        if (rect.x0 - 0.2 < q.x && q.x < rect.x1 + 0.2 && rect.z0 - 0.2 < q.z && q.z < rect.z1 + 0.2)
          return std::string(kTaken);
    } else if (s.box.x0 < rect.x1 && rect.x0 < s.box.x1 && s.box.z0 < rect.z1 && rect.z0 < s.box.z1) {
      return std::string(kTaken);
    }
  }

  if (kind == BuildingType::kDock) {
    if (auto problem = settlement::placement::dock_problem(pr.ground, gx, gz, rot, fine)) return *problem;
  } else {
    const auto base = settlement::placement::building_base_height(pr.ground, kind, gx, gz, rot);
    if (base.low < 0.4 || settlement::placement::stands_in_water(pr.ground, rect)) return std::string(kTooWet);
    if (base.high - base.low > 3) return settlement::placement::too_steep(base.high - base.low);
  }

  auto cleared = settlement::placement::cleared_problem(pr.scatter, rect, pr.view.env().depleted);
  return cleared ? std::move(*cleared) : std::string();
}

// The offsets of the nearby search, row by row (dz, then dx, ascending),
// every cell within three cells but the pointed one: 28 of them.
struct Near {
  int dx, dz, d2;
};
constexpr auto kNear = [] {
  std::array<Near, 28> out{};
  size_t n = 0;
  for (int dz = -3; dz <= 3; ++dz)
    for (int dx = -3; dx <= 3; ++dx) {
      const int d2 = dx * dx + dz * dz;
      if (d2 >= 1 && d2 <= 9) out[n++] = {dx, dz, d2};
    }
  return out;
}();

// The ghost at one point. With `finish_failed` false a ghost that has a
// problem comes back with its cell and problem only (the dock snap drops
// such tries).
Ghost place(const Probe& pr, BuildingType kind, double rot, double px, double pz, double fine, bool finish_failed) {
  const View& view = pr.view;
  const double fine_used = kind == BuildingType::kDock ? fine : 0;
  const settlement::Cells fp = settlement::footprint(kind, rot);
  const double cell = settlement::build_cell();

  Ghost g;
  g.gx = js::round(px / cell - fp.w * 0.5);
  g.gz = js::round(pz / cell - fp.d * 0.5);
  g.problem = cell_problem(pr, kind, g.gx, g.gz, rot, fine_used);

  if (!g.ok() && (starts_with(g.problem, "Too steep") || starts_with(g.problem, "Too wet")) &&
      kind != BuildingType::kWall && kind != BuildingType::kDock) {
    const Near* best = nullptr;
    for (const Near& n : kNear) {
      if (best != nullptr && !(n.d2 < best->d2)) continue;
      if (cell_problem(pr, kind, g.gx + n.dx, g.gz + n.dz, rot, fine_used).empty()) best = &n;
    }
    if (best != nullptr) {
      g.gx += best->dx;
      g.gz += best->dz;
      g.snapped = true;
      g.problem.clear();
    }
  }

  const Rect rect = settlement::building_rect(kind, g.gx, g.gz, rot);
  g.x = (rect.x0 + rect.x1) * 0.5;
  g.z = (rect.z0 + rect.z1) * 0.5;
  g.rect = rect2(rect);
  g.angle = rot * kQuarter - fine_used;

  if (kind != BuildingType::kCampfire && g.ok()) {
    for (const XZ& plot : view.plots())
      if (settlement::keep::plot_overlaps(rect, plot.x, plot.z).first) {
        g.problem = kNearFire;
        break;
      }
  }
  if (!g.ok() && !finish_failed) return g;

  const auto pad = settlement::placement::pad_for(pr.ground, kind, g.gx, g.gz, rot);
  const bool rule_height = kind == BuildingType::kFarm || kind == BuildingType::kCampfire ||
                           kind == BuildingType::kDock || kind == BuildingType::kRange;
  if (rule_height) {
    g.y = pad ? *pad : settlement::placement::building_y(pr.ground, kind, g.gx, g.gz, rot);
  } else {
    // The other kinds stand on the highest ground under them.
    const double level = pad.value_or(0);
    const auto on_pad = [level](double, double) { return level; };
    const auto on_ground = [&pr](double x, double z) { return pr.ground.height(x, z); };
    const auto standing = pad ? walker::standing_height(on_pad, rect) : walker::standing_height(on_ground, rect);
    if (standing && std::isfinite(*standing))
      g.y = *standing;
    else
      g.y = pad ? *pad : pr.ground.height(g.x, g.z);
  }
  g.grades = pad.has_value();
  g.floor = pad ? *pad : g.y;
  return g;
}

// rot reduced to 0..3 (-1 gives 3).
int64_t quarter(int64_t rot) noexcept { return ((rot % 4) + 4) % 4; }

}  // namespace

Ghost ghost_in(const View& view, BuildingType kind, int64_t rot, double px, double pz, double fine) {
  const Probe probe(view);
  return place(probe, kind, static_cast<double>(rot), px, pz, fine, true);
}

std::optional<Ghost> ghost(const View& view, std::string_view kind, double px, double pz, int64_t rot,
                           double fine) {
  const auto k = BuildingType::from_name(kind);
  if (!k) return std::nullopt;
  return ghost_in(view, *k, rot, px, pz, fine);
}

DockCandidates::DockCandidates(int64_t reach) noexcept {
  if (reach < 0) return;
  reach_ = static_cast<int32_t>(reach > kMaxDockReach ? kMaxDockReach : reach);
  dx_ = -reach_;
}

std::optional<DockCandidates::Offset> DockCandidates::next() noexcept {
  if (reach_ < 0) return std::nullopt;
  if (pending_) {
    pending_ = false;
    return Offset{dx_ - 1, pending_dz_};
  }
  // Squared distances in turn; for each, dx ascending and, for a dx, the
  // negative dz before the positive one.
  const int32_t last = 2 * reach_ * reach_;
  while (dist_ <= last) {
    while (dx_ <= reach_) {
      const int32_t dx = dx_++;
      const int32_t rem = dist_ - dx * dx;
      if (rem < 0) continue;
      int32_t dz = static_cast<int32_t>(std::sqrt(static_cast<double>(rem)));
      while (dz * dz > rem) --dz;
      while ((dz + 1) * (dz + 1) <= rem) ++dz;
      if (dz * dz != rem || dz > reach_) continue;
      if (dz > 0) {
        pending_ = true;
        pending_dz_ = dz;
      }
      return Offset{dx, -dz};
    }
    ++dist_;
    dx_ = -reach_;
  }
  return std::nullopt;
}

std::optional<DockSnap> dock_snap(const View& view, double px, double pz, int64_t rot, double fine, int64_t reach) {
  const Probe probe(view);
  const double cell = settlement::build_cell();
  const int64_t base = quarter(rot);
  DockCandidates candidates(reach);
  while (const auto off = candidates.next()) {
    const bool at_pointer = off->dx == 0 && off->dz == 0;
    const double x = px + off->dx * cell;
    const double z = pz + off->dz * cell;
    for (int64_t k = 0; k < 4; ++k) {
      if (at_pointer && (k == 0 || k == 2)) continue;
      const int64_t r = quarter(base + k);
      Ghost g = place(probe, BuildingType::kDock, static_cast<double>(r), x, z, fine, false);
      if (g.ok()) return DockSnap{std::move(g), r};
    }
  }
  return std::nullopt;
}

}  // namespace settle
