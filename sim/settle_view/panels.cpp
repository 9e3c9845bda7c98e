/*
 * Works out the tools' answers about the ground under the pointer, afresh on each call, from the
 * arguments and, where territory or placement matters, from a View. Territory questions turn a
 * point into a hex, the hex into its key and the key into a tile record, whose owner is then
 * compared with the own realm; founding compares it with the user id instead. Founding and wall
 * checks form their geometry here, pass it to the placement rules and hand back the resulting
 * text. Outlines and borders share one helper that drapes points over the terrain.
 */
#include "sim/settle_view/panels.hpp"

#include <cmath>

#include "sim/js/number.hpp"
#include "sim/map/hex.hpp"
#include "sim/settlement/keep.hpp"
#include "tables/tables.hpp"

namespace settle {

using settlement::BuildingType;
using settlement::Rect;
using settlement::XZ;

namespace {

// Points per hex side in outlines and borders.
constexpr int kSidePoints = 16;

// Must give the same text as the keys of the tile map, since View::tile finds a hex by this string
// alone.
std::string key_of(const map::hex::Hex& h) { return map::hex::hex_key(h.q, h.r); }

// The point at t along a side from a to b, lifted above the ground or sea.
Vec3f side_point(const settlement::placement::Ground& ground, const map::hex::Point& a, const map::hex::Point& b,
                 double t, double lift) {
  // Each point takes its own ground height, so a line follows the terrain between two corners.
  // Where the ground lies below 0 the sea level counts instead, which keeps the line above water.
  const double x = a.x + t * (b.x - a.x);
  const double z = a.z + t * (b.z - a.z);
  const double y = js::max(ground.height(x, z), 0) + lift;
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

}  // namespace

// Subtracts before narrowing to float: far from the origin the rounding of two narrowed edges
// would show up in the size.
Rect2f rect2(const Rect& r) noexcept {
  return {static_cast<float>(r.x0), static_cast<float>(r.z0), static_cast<float>(r.x1 - r.x0),
          static_cast<float>(r.z1 - r.z0)};
}

std::optional<Hit> hit_at(std::span<const BuildingRec> buildings, double x, double z) {
  for (const BuildingRec& b : buildings) {
    // Records whose type names no kind are passed over and cannot be hit.
    const auto p = placed_of(b);
    if (!p) continue;
    const Rect box = settlement::placed_rect(*p);
    bool hit = false;
    // A slanted run's axis-aligned box covers much ground beside the wall, so a run is tested by
    // distance to its line. A wall with no length, or one not above zero, falls through to the box
    // test. The Hit carries the box in both cases.
    if (p->kind == BuildingType::kWall && p->len && *p->len > 0) {
      hit = settlement::wall_distance(x, z, p->gx, p->gz, p->angle.value_or(0), *p->len) < 0.8;
    } else {
      hit = box.x0 <= x && x <= box.x1 && box.z0 <= z && z <= box.z1;
    }
    if (hit) return Hit{b.key, b.type, b.settlement, rect2(box), b.y.value_or(0)};
  }
  return std::nullopt;
}

ClaimCost claim_cost(double mine, std::optional<double> growth) {
  // The first hex adds no surcharge: mine = 0 and mine = 1 both give w = 0, hence 10, 15 and 5
  // without growth. With mine = 3 and growth = 4, w = 2 and f = 2, so food is (10 + 4) * 2 = 28,
  // wood (15 + 8) * 2 = 46 and stone (5 + 4) * 2 = 18.
  const double w = js::max(0, mine - 1);
  const double f = growth ? std::sqrt(*growth) : 1;
  return {js::round((10 + 2 * w) * f), js::round((15 + 4 * w) * f), js::round((5 + 2 * w) * f)};
}

std::vector<Vec3f> hex_outline(const settlement::placement::Ground& ground, double q, double r, double lift) {
  const auto c = map::hex::hex_corners(q, r, map::hex::kSize);
  std::vector<Vec3f> out;
  out.reserve(6 * kSidePoints + 1);
  for (size_t k = 0; k < 6; ++k) {
    // j / 16 stops at 15/16, because the end corner of this side is the first point of the next;
    // going on to 1 would give each corner twice.
    for (int j = 0; j < kSidePoints; ++j)
      out.push_back(side_point(ground, c[k], c[(k + 1) % 6], static_cast<double>(j) / kSidePoints, lift));
  }
  out.push_back(out.front());
  return out;
}

TilePanel tile_panel(const View& view, double x, double z) {
  TilePanel p;
  const map::hex::Hex h = map::hex::world_to_hex(x, z);
  p.q = h.q;
  p.r = h.r;
  p.key = key_of(h);
  // A hex without a record leaves owner and settlement empty; the rest of the panel is still
  // filled in.
  if (const TileRec* t = view.tile(p.key)) {
    p.owner = t->owner;
    p.settlement = t->settlement;
  }
  p.realm = view.realm();

  // Counted over the tile map: a key replicated twice counts once.
  for (const TileRec& t : view.snapshot().tiles)
    if (view.tile(t.key) == &t && t.owner == p.realm) p.mine += 1;
  p.cost = claim_cost(p.mine, view.snapshot().growth);

  // One own neighbour settles the answer, so the loop stops at the first. The hex itself is not
  // looked at, so borders can also be true for a hex the realm already holds.
  for (const map::hex::Hex& n : map::hex::hex_neighbors(h.q, h.r)) {
    const TileRec* t = view.tile(key_of(n));
    if (t != nullptr && t->owner == p.realm) {
      p.borders = true;
      break;
    }
  }
  if (view.env().tile) p.land = view.env().tile(h.q, h.r).land;
  p.corners = hex_outline(view.ground(), h.q, h.r, 0.6);
  return p;
}

std::vector<Vec3f> border(const View& view) {
  // The hex across side k (from corner k to corner k + 1), as an index into
  // hex_neighbors.
  static constexpr size_t kAcross[6] = {1, 0, 5, 4, 3, 2};
  const std::string& realm = view.realm();
  const auto own = [&](std::string_view key) {
    const TileRec* t = view.tile(key);
    return t != nullptr && t->owner == realm;
  };

  std::vector<Vec3f> out;
  for (const TileRec& t : view.snapshot().tiles) {
    // A key replicated twice is drawn once, from its first entry.
    if (view.tile(t.key) != &t || t.owner != realm) continue;
    const map::hex::Hex h = map::hex::parse_hex_key(t.key);
    const auto c = map::hex::hex_corners(h.q, h.r, map::hex::kSize);
    const auto n = map::hex::hex_neighbors(h.q, h.r);
    for (size_t k = 0; k < 6; ++k) {
      // A side shared by two own hexes lies inside the territory and is left out. A single hex
      // with no own neighbour gives all six sides, 6 * 16 * 2 = 192 points.
      if (own(key_of(n[kAcross[k]]))) continue;
      const auto& a = c[k];
      const auto& b = c[(k + 1) % 6];
      for (int j = 0; j < kSidePoints; ++j) {
        // Both ends are stored for each segment, since the list is read in pairs; the end of one
        // segment is therefore repeated as the start of the next.
        out.push_back(side_point(view.ground(), a, b, static_cast<double>(j) / kSidePoints, 0.5));
        out.push_back(side_point(view.ground(), a, b, static_cast<double>(j + 1) / kSidePoints, 0.5));
      }
    }
  }
  return out;
}

Found found(const View& view, double x, double z) {
  Found f;
  // The point is first snapped to a build cell; centre, height and owner are then taken from the
  // campfire's rectangle there, so the hex checked is the one under the centre, which may differ
  // from the hex under (x, z).
  const XZ cell = settlement::placement::campfire_cell(x, z);
  const Rect r = settlement::building_rect(BuildingType::kCampfire, cell.x, cell.z, 0);
  f.gx = cell.x;
  f.gz = cell.z;
  f.x = (r.x0 + r.x1) * 0.5;
  f.z = (r.z0 + r.z1) * 0.5;
  f.y = view.ground().height(f.x, f.z);

  // The server compares the hex's owner with the founder's user id here,
  // not with the realm that ownership uses elsewhere.
  const auto owner = view.owner(key_of(map::hex::world_to_hex(f.x, f.z)));
  // A hex without a record and one owned by the empty text both count as free here. The position
  // is already filled in at this point, so a refused answer still says where the campfire would
  // stand.
  if (owner && !owner->empty() && *owner != view.user_id()) {
    f.problem = kSomeoneHolds;
    return f;
  }
  std::vector<XZ> others;
  others.reserve(view.snapshot().settlements.size());
  for (const SettlementRec& s : view.snapshot().settlements) others.push_back({s.x, s.z});
  const Env& env = view.env();
  const auto problem = settlement::placement::campfire_problem(
      view.ground(), env.scatter, others, view.placed(), env.depleted, f.x, f.z,
      tables::tables().settlement.SETTLEMENT_SPACING);
  if (problem) f.problem = *problem;
  return f;
}

std::string wall_problem(const View& view, double gx, double gz, double angle, double len) {
  const Env& env = view.env();
  const settlement::placement::Owns owns = [&view](double x, double z) { return view.owns(x, z); };
  // The general rules for a run come first, so their text wins when the run is also too near a
  // fire.
  if (auto problem = settlement::placement::wall_run_problem(view.ground(), env.scatter, owns, view.placed(),
                                                             env.depleted, gx, gz, angle, len))
    return *problem;
  // The run is sampled at steps of at most 0.5 m, unless wall_points reaches its step cap, and
  // each sample is tested as a rectangle of no size. A run of 3.2 m gives ceil(6.4) = 7 steps, so
  // 8 points.
  for (const XZ& p : settlement::wall_points(gx, gz, angle, len, 0.5)) {
    for (const XZ& plot : view.plots())
      if (settlement::keep::plot_overlaps(Rect{p.x, p.z, p.x, p.z}, plot.x, plot.z).first)
        return std::string(kNearFire);
  }
  return {};
}

}  // namespace settle
