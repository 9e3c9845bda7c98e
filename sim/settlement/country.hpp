// Country roads between a realm's settlements: each owner's home settlement
// (its non-colony settlement with the lowest numeric id, else its first
// colony), and the roads that join every other settlement of the owner to
// that home where the owner may cross the land between them. The road
// builder of the world scene (over its terrain seam) and the territory map
// (over the world generator) both read the replicated settlements into
// `Settle` records and call these. Pure functions of their arguments
// (planned roads are kept in the cache given); any thread. Planning a road
// may take seconds in the worst case (a walled goal), so callers on the
// engine's main thread warm the answer on a worker.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "sim/settlement/links.hpp"
#include "sim/settlement/roads.hpp"
#include "sim/settlement/terrain_view.hpp"
#include "sim/world/world_gen.hpp"

namespace settlement::roads {

// One settlement as the road rules read it (absent fields: empty owner, 0,
// false).
struct Settle {
  std::string id;     // the key in the replicated "settlements" map
  std::string owner;  // the owning realm
  double x = 0;
  double z = 0;
  double level = 0;
  bool colony = false;
  bool campsite = false;
  friend bool operator==(const Settle&, const Settle&) = default;
};

// Owner -> id of its home settlement, in the order owners first appear in
// the settlement list.
using Homes = tsl::ordered_map<std::string, std::string>;

// The home of every owner: its non-colony settlement whose id is the
// smallest JavaScript number (the earlier in the list among equal numbers;
// an id that is not a number never wins a comparison, and a home whose id is
// not a number is never replaced by one), else its first colony in list
// order. Settlements with the empty owner form a group like any other.
Homes homes_of(std::span<const Settle> settles);

// One planned country road: the settlement it serves and its line, from the
// owner's home to the settlement.
struct CountryRoad {
  std::string id;
  std::vector<RoadPoint> line;
};

// For every settlement, in list order, that is not its owner's home, whose
// owner's home is in the list and is land-linked to it for the owner (over
// hexes `pass` lets the owner cross), the road planned from the home to it
// with the buildings document's COUNTRY_ROAD margin over `terrain` (`seed`
// is the world's, part of the road cache's keys); the pass test handed to
// the planner asks for the settlement's owner. Empty without settlements or
// homes (no search then). `cancelled` (see plan_road) is asked before each
// road and handed to its search; once it answers true the roads planned so
// far are returned, without the one it cut short.
std::vector<CountryRoad> world_roads(const TerrainView& terrain, uint32_t seed, RoadCache& cache,
                                     std::span<const Settle> settles, const Homes& homes, const PassTest& pass,
                                     const Cancelled& cancelled = {});
// The same over the world generator's terrain and seed.
std::vector<CountryRoad> world_roads(const world::WorldGen& world, RoadCache& cache, std::span<const Settle> settles,
                                     const Homes& homes, const PassTest& pass,
                                     const Cancelled& cancelled = {});

}  // namespace settlement::roads
