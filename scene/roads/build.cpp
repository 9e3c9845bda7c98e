/*
 * Rebuilds village and road meshes from a snapshot, but only for items whose signature differs
 * from the one the caller already knows. Buildings are read first, because villages take their
 * centre and their signature from them; villages follow, then country roads. All of them also mark
 * one new bare-ground grid, which is published whole at the end, so the marks are made for
 * unchanged items too. A build that is stopped early returns nothing and leaves the published grid
 * alone. Village plans, land tiles and road results are kept in the shared state between builds.
 */
#include "scene/roads/build.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_map>

#include "common/elapsed.hpp"
#include "scene/roads/marks.hpp"
#include "scene/roads/planner_view.hpp"
#include "sim/js/number.hpp"
#include "sim/js/text.hpp"
#include "sim/settlement/buildings.hpp"
#include "sim/settlement/placement.hpp"
#include "tables/tables.hpp"

namespace roads {
namespace {

using Clock = std::chrono::steady_clock;
using settlement::BuildingType;

std::string fixed_point(double x, double z, unsigned digits) {
  return js::to_fixed(x, digits) + ',' + js::to_fixed(z, digits);
}

// A text -> text lookup over a snapshot list (keys of a map are unique).
using Lookup = std::unordered_map<std::string_view, std::string_view>;
// Keys and values are views into the strings of the list, which must outlive the lookup and stay
// unmodified.
Lookup lookup(const std::vector<std::pair<std::string, std::string>>& list) {
  Lookup out;
  out.reserve(list.size());
  for (const auto& [k, v] : list) out.emplace(k, v);
  return out;
}

std::optional<std::string> find(const Lookup& l, std::string_view key) {
  const auto it = l.find(key);
  if (it == l.end()) return std::nullopt;
  return std::string(it->second);
}

Tris bridge_mesh(const scene::Terrain& terrain, const std::vector<Bridge>& decks) {
  Tris t;
  for (const Bridge& d : decks) footbridge(d, terrain, t);
  return t;
}

std::vector<XZ> points_of(std::span<const settlement::roads::RoadPoint> line) {
  std::vector<XZ> out;
  out.reserve(line.size());
  for (const auto& p : line) out.push_back({p.x, p.z});
  return out;
}

// The build's working state.
struct Work {
  Shared& shared;
  const Snap& snap;
  const Signatures& known;
  const scene::Terrain& terrain;
  Lookup tiles;
  Lookup relations;
  Bare bare;
  std::unordered_map<std::string, XZ> campfires;
  std::unordered_map<std::string, std::vector<XZ>> building_points;
  std::unordered_map<std::string, uint64_t> owner_tiles;
  Built out;

  // An id the caller does not know counts as changed.
  bool unchanged(const std::string& id, const std::string& sig) const {
    const auto it = known.find(id);
    return it != known.end() && it->second == sig;
  }
};

void buildings(Work& w) {
  for (const Bld& b : w.snap.blds) {
    const auto kind = BuildingType::from_byte(b.kind);
    // A byte that names no building type is skipped: it leaves no mark and does not enter the
    // village signature.
    if (!kind) continue;
    const settlement::Rect r =
        settlement::placed_rect(settlement::placed(*kind, b.gx, b.gz, b.rot, b.angle, b.len, b.form));
    mark_building(w.bare, *kind, b.rot, r);
    const XZ centre{(r.x0 + r.x1) * 0.5, (r.z0 + r.z1) * 0.5};
    if (*kind == BuildingType::kCampfire) {
      // If a settlement has several campfires, the last one in the snapshot is its centre.
      // Campfires stay out of the building points and act on the signature through the centre in
      // the plan key.
      w.campfires[b.settlement] = centre;
    } else {
      w.building_points[b.settlement].push_back(centre);
    }
  }
}

// The village plan of `s`: the kept one while its key holds, else a new one.
std::shared_ptr<const settlement::layout::VillagePlan> plan_for(Work& w, const Settle& s, const std::string& key,
                                                                double cx, double cz, double seed) {
  // Held while the plan is made as well, so two builds cannot plan the same village twice; the
  // price is that another build waits here.
  const std::lock_guard lock(w.shared.plans_mutex);
  if (const auto it = w.shared.plans.find(s.id); it != w.shared.plans.end() && it->second.key == key) {
    return it->second.plan;
  }
  const Lookup& tiles = w.tiles;
  const settlement::placement::OwnerLookup owner = [&tiles](std::string_view k) { return find(tiles, k); };
  const settlement::XZ home{s.x, s.z};
  const settlement::layout::Owned owns = [&](double x, double z) {
    return settlement::placement::owns_point(owner, s.owner, home, x, z);
  };
  const PlannerView view(w.terrain);
  auto plan = std::make_shared<const settlement::layout::VillagePlan>(
      settlement::layout::plan_village(view, owns, cx, cz, seed));
  // Keeps one plan per settlement and replaces the one with the old key. Whoever still holds the
  // old plan keeps it alive through the shared pointer.
  w.shared.plans[s.id] = {key, plan};
  return plan;
}

void village(Work& w, const Settle& s) {
  const auto fire = w.campfires.find(s.id);
  // The campfire is the centre of the village; without one it is the settlement's own position.
  const double cx = fire != w.campfires.end() ? fire->second.x : s.x;
  const double cz = fire != w.campfires.end() ? fire->second.z : s.z;
  const auto pts = w.building_points.find(s.id);
  const std::span<const XZ> points =
      pts != w.building_points.end() ? std::span<const XZ>(pts->second) : std::span<const XZ>();
  const auto owned = w.owner_tiles.find(s.owner);
  const std::string key = plan_key(owned != w.owner_tiles.end() ? owned->second : 0, cx, cz);
  // A campsite counts as level 0 in both the signature and the mesh; the two must use the same
  // value, or a change of level would not reach the mesh.
  const double level = s.campsite ? 0 : s.level;
  std::string sig = village_signature(key, points, level);
  const double seed = js::str_to_num(s.id);

  const auto plan = plan_for(w, s, key, cx, cz, seed);
  // Needed even when the mesh is unchanged, because the bare-ground marks below depend on it.
  const std::vector<double> reach = settlement::layout::road_reach(*plan, points);
  // The prefixes v here and r for roads keep a village and a road with the same id apart in the
  // one signature table.
  std::string id = "v" + s.id;

  if (!w.unchanged(id, sig)) {
    Item item;
    item.id = id;
    item.sig = sig;
    item.ground = village_mesh(w.terrain, *plan, reach, seed, level);
    const double span = tables::tables().buildings.BRIDGE.streetSpan;
    for (std::size_t j = 0; j < plan->roads.size() && j < reach.size(); ++j) {
      if (!(reach[j] > 0)) continue;
      const auto& street = plan->roads[j];
      // Decks are looked for only on the part of the street that is built, so no bridge stands
      // beyond its end.
      const std::vector<XZ> line = trim_street(street.points, street.lens, reach[j]);
      const std::vector<Bridge> decks = road_bridges(w.terrain, line, span);
      item.bridges.insert(item.bridges.end(), decks.begin(), decks.end());
    }
    item.bridge = bridge_mesh(w.terrain, item.bridges);
    w.out.items.push_back(std::move(item));
  }
  // Unchanged items are listed here too, without an entry in items: that is how a kept item
  // differs from one that is gone. The strings are moved, so this must stay after their last use.
  w.out.live.emplace_back(std::move(id), std::move(sig));

  // The square is bare only once at least one street is built.
  if (std::any_of(reach.begin(), reach.end(), [](double r) { return r > 0; })) {
    mark_square(w.bare, plan->x, plan->z, plan->square_r);
  }
  for (std::size_t j = 0; j < plan->roads.size() && j < reach.size(); ++j) {
    if (reach[j] != 0) mark_street(w.bare, plan->roads[j], reach[j]);
  }
}

map::territory::WorldKey world_key(const scene::Terrain& t) { return {t.seed(), t.level()}; }

// Whether a realm may run a road through a hex, from the snapshot's tiles
// and relations and the shared open-land and tile caches.
settlement::roads::PassTest pass_test(Work& w) {
  const Lookup& tiles = w.tiles;
  const Lookup& relations = w.relations;
  const scene::Terrain& terrain = w.terrain;
  map::territory::TileCache& cache = w.shared.tiles;
  settlement::roads::LandOf land_of = [&terrain, &cache](double q, double r) {
    // Samples the terrain for the tile cache. The world key carries seed and level, so land worked
    // out for one world is not taken for another.
    const auto sampler = [&terrain](double x, double z) {
      const world::TerrainSample s = terrain.sample(x, z);
      return map::territory::GroundSample{s.height, s.biome};
    };
    return cache.get(world_key(terrain), sampler, q, r).land;
  };
  return settlement::roads::road_pass([&tiles](std::string_view k) { return find(tiles, k); },
                                      [&relations](std::string_view k) { return find(relations, k); },
                                      w.shared.open_land, world_key(terrain), std::move(land_of),
                                      tables::tables().settlement.MIN_CLAIM_LAND);
}

void country_road(Work& w, settlement::roads::CountryRoad& road) {
  std::string sig = road_signature(road.line);
  std::string id = "r" + road.id;
  if (!w.unchanged(id, sig)) {
    const std::vector<XZ> line = points_of(road.line);
    Item item;
    item.id = id;
    item.sig = sig;
    item.road = true;
    item.ground = road_mesh(w.terrain, line, js::str_to_num(road.id));
    item.bridges = road_bridges(w.terrain, line, tables::tables().buildings.BRIDGE.maxSpan);
    item.bridge = bridge_mesh(w.terrain, item.bridges);
    w.out.items.push_back(std::move(item));
  }
  w.out.live.emplace_back(std::move(id), std::move(sig));
  // Outside the signature test, since the new grid starts empty and a road that keeps its mesh
  // would otherwise lose its marks.
  mark_road(w.bare, road.line);
}

}  // namespace

std::string level_text(double level) { return js::num_str(level); }

// 120 tiles and a centre of (10.26, -3) give 120:10.3,-3.0. With one decimal, a tiny shift of the
// centre mostly keeps the plan.
std::string plan_key(uint64_t tiles, double cx, double cz) {
  return std::to_string(tiles) + ':' + fixed_point(cx, cz, 1);
}

std::string village_signature(const std::string& plan_key, std::span<const XZ> points, double level) {
  std::vector<std::string> texts = point_texts(points);
  // Sorted so that the same buildings in another snapshot order give the same signature and no new
  // mesh.
  std::sort(texts.begin(), texts.end());
  std::string sig = plan_key;
  sig += ':';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) sig += ';';
    sig += texts[i];
  }
  sig += ':';
  sig += level_text(level);
  return sig;
}

// A line of 37 points from (0.2, 0.4) to (120, 45) gives 0,0>120,45:37, and an empty line gives
// :0.
std::string road_signature(std::span<const settlement::roads::RoadPoint> line) {
  std::string sig;
  if (!line.empty()) {
    sig = fixed_point(line.front().x, line.front().z, 0) + '>' + fixed_point(line.back().x, line.back().z, 0);
  }
  return sig + ':' + std::to_string(line.size());
}

std::optional<Built> rebuild(Shared& shared, const Snap& snap, const Signatures& known, std::stop_token stop) {
  const Clock::time_point start = Clock::now();
  Work w{shared, snap, known, shared.terrain(), lookup(snap.tiles), lookup(snap.relations), {}, {}, {}, {}, {}};
  buildings(w);
  // The tile counts are part of each plan key, so they must be complete before the first village.
  for (const auto& [key, owner] : snap.tiles) ++w.owner_tiles[owner];
  for (const Settle& s : snap.settles) {
    if (stop.stop_requested()) return std::nullopt;
    village(w, s);
  }
  w.out.villages = snap.settles.size();
  w.out.villages_ms = common::elapsed_ms(start);

  const settlement::roads::Homes homes = settlement::roads::homes_of(snap.settles);
  const settlement::roads::PassTest pass = pass_test(w);
  std::vector<settlement::roads::CountryRoad> roads =
      settlement::roads::world_roads(PlannerView(w.terrain), w.terrain.seed(), shared.road_cache, snap.settles, homes,
                                     pass, [&stop] { return stop.stop_requested(); });
  if (stop.stop_requested()) return std::nullopt;
  for (settlement::roads::CountryRoad& road : roads) country_road(w, road);
  w.out.roads = roads.size();

  // Comes after the last stop check and the last mark: readers get a finished grid that no longer
  // changes.
  publish(std::make_shared<const Bare>(std::move(w.bare)));
  w.out.ms = common::elapsed_ms(start);
  // A member of a local is not moved on return by itself; without the explicit move, the meshes
  // would be copied.
  return std::move(w.out);
}

}  // namespace roads
