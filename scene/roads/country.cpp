/*
 * Chooses one home settlement for each owner, then plans a line from that home out to the owner's
 * other settlements. The map made by homes_of steers world_roads, which skips the homes themselves
 * and settlements with no land link. Both walk the settlements in input order, so that order
 * decides between rival colonies and sets the order of the roads.
 */
#include "scene/roads/country.hpp"

#include <unordered_set>

#include "sim/js/number.hpp"
#include "tables/tables.hpp"

namespace roads {

Homes homes_of(std::span<const Settle> settles) {
  Homes homes;
  std::unordered_set<std::string> colony_home;
  for (const Settle& s : settles) {
    const auto it = homes.find(s.owner);
    // A colony is taken only while its owner has no home yet; the mark in colony_home lets the
    // first non-colony replace it whatever the ids.
    if (s.colony) {
      if (it == homes.end()) {
        homes.emplace(s.owner, s.id);
        colony_home.insert(s.owner);
      }
      continue;
    }
    bool take = it == homes.end() || colony_home.contains(s.owner);
    // Equal numbers and any comparison with NaN keep the current home.
    if (!take) take = js::str_to_num(it->second) > js::str_to_num(s.id);
    if (take) {
      homes[s.owner] = s.id;
      colony_home.erase(s.owner);
    }
  }
  return homes;
}

std::vector<CountryRoad> world_roads(const scene::Terrain& terrain, settlement::roads::RoadCache& cache,
                                     std::span<const Settle> settles, const Homes& homes,
                                     const settlement::roads::PassTest& pass, std::stop_token stop) {
  std::vector<CountryRoad> out;
  if (settles.empty() || homes.empty()) return out;
  const double margin = tables::tables().buildings.COUNTRY_ROAD.margin;
  // The first settlement of each id.
  std::unordered_map<std::string_view, const Settle*> first;
  for (const Settle& s : settles) first.try_emplace(s.id, &s);
  const PlannerView view(terrain);
  for (const Settle& s : settles) {
    if (stop.stop_requested()) break;
    const auto home_id = homes.find(s.owner);
    if (home_id == homes.end() || home_id->second == s.id) continue;
    const auto home = first.find(home_id->second);
    if (home == first.end()) continue;
    const Settle& h = *home->second;
    // Comes before plan_road so that no search is spent on a goal the owner cannot reach by land.
    if (!settlement::roads::land_linked(pass, s.owner, s.x, s.z, h.x, h.z)) continue;
    const std::string& realm = s.owner;
    const settlement::roads::HexTest test = [&pass, &realm](std::string_view key) { return pass(realm, key); };
    out.push_back({s.id, settlement::roads::plan_road(view, terrain.seed(), cache, test, h.x, h.z, s.x, s.z, margin)});
  }
  return out;
}

}  // namespace roads
