/*
 * Picks each owner's home settlement and plans a road from it to that owner's other settlements.
 * The map made by homes_of is handed to world_roads, which finds the home by id, checks with
 * land_linked that the owner may cross the land between, and only then starts the plan_road search
 * with the caller's cache. The WorldGen overload wraps the generator as terrain and passes its
 * seed on.
 */
#include "sim/settlement/country.hpp"

#include <unordered_map>
#include <unordered_set>

#include "sim/js/number.hpp"
#include "tables/tables.hpp"

namespace settlement::roads {

Homes homes_of(std::span<const Settle> settles) {
  Homes homes;
  // Owners whose current home is a colony: any non-colony settlement of
  // theirs replaces it.
  std::unordered_set<std::string> colony_home;
  for (const Settle& s : settles) {
    const auto it = homes.find(s.owner);
    if (s.colony) {
      if (it == homes.end()) {
        homes.emplace(s.owner, s.id);
        colony_home.insert(s.owner);
      }
      continue;
    }
    // Take one owner's ids in list order: colony 7, then 12 and 9, which are not colonies. 12
    // replaces 7 because a colony only holds the place, then 9 replaces 12 because it is lower.
    bool take = false;
    if (it == homes.end() || colony_home.contains(s.owner)) {
      take = true;
    } else {
      // Comparisons with NaN are false: a non-numeric id neither wins nor
      // loses its place.
      take = js::str_to_num(it->second) > js::str_to_num(s.id);
    }
    if (take) {
      // Assigning keeps the owner's position in the ordered map, so the order of first appearance
      // survives a change of home.
      homes.insert_or_assign(s.owner, s.id);
      colony_home.erase(s.owner);
    }
  }
  return homes;
}

std::vector<CountryRoad> world_roads(const TerrainView& terrain, uint32_t seed, RoadCache& cache,
                                     std::span<const Settle> settles, const Homes& homes, const PassTest& pass,
                                     const Cancelled& cancelled) {
  std::vector<CountryRoad> out;
  if (settles.empty() || homes.empty()) return out;
  const double margin = tables::tables().buildings.COUNTRY_ROAD.margin;
  // The first settlement of each id.
  std::unordered_map<std::string_view, const Settle*> by_id;
  // The keys view the strings in settles, and emplace keeps the first entry of a repeated id.
  for (const Settle& s : settles) by_id.emplace(s.id, &s);
  for (const Settle& s : settles) {
    const auto home_id = homes.find(s.owner);
    if (home_id == homes.end() || home_id->second == s.id) continue;
    const auto found = by_id.find(home_id->second);
    if (found == by_id.end()) continue;
    const Settle* home = found->second;
    if (cancelled && cancelled()) break;
    if (!land_linked(pass, s.owner, s.x, s.z, home->x, home->z)) continue;
    const std::string& owner = s.owner;
    // Captures references, so the test must not outlive this pass of the loop.
    const HexTest test = [&pass, &owner](std::string_view key) { return pass(owner, key); };
    std::vector<RoadPoint> line = plan_road(terrain, seed, cache, test, home->x, home->z, s.x, s.z, margin, cancelled);
    if (cancelled && cancelled()) break;  // a search cut short gives no road
    out.push_back({s.id, std::move(line)});
  }
  return out;
}

std::vector<CountryRoad> world_roads(const world::WorldGen& world, RoadCache& cache, std::span<const Settle> settles,
                                     const Homes& homes, const PassTest& pass, const Cancelled& cancelled) {
  return world_roads(WorldTerrain(world), world.seed, cache, settles, homes, pass, cancelled);
}

}  // namespace settlement::roads
