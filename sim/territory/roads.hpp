// Homes, country roads and trips of the territory map: each owner's home
// settlement, the roads that join an owner's other settlements to its home
// over land the owner may cross (its own and its allies' hexes, unowned hexes
// of enough land), and the own and allied settlements a player may travel to
// from the settlement they stand at. Read-only over a `MapState` (none: no
// decoded state) and the world generator. Any thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/settlement/country.hpp"
#include "sim/territory/caches.hpp"
#include "sim/territory/state.hpp"
#include "sim/world/world_gen.hpp"

namespace territory {

// The settlements as the road rules read them, in entry order.
std::vector<settlement::roads::Settle> settles(const MapState& state);

// (owner, home settlement id) of every owner, in the order owners first
// appear; empty without a state.
std::vector<std::pair<std::string, std::string>> homes(const MapState* state);

// The exact text of everything the road answer depends on: the world, the
// settlements and who may cross which hex (owned tiles and alliances).
// Equal texts give equal roads.
std::string road_signature(const MapState& state, const world::WorldGen& world);

// Asked between roads; true abandons the answer.
using Cancelled = std::function<bool()>;

// The country roads of the map, as lines of 32-bit points from each home to
// one of its owner's settlements, in settlement order; empty without a state
// or a world. Answers are kept in `caches.answers` under their signature, so
// an unchanged territory is answered without a search; a cancelled
// computation returns what it has and keeps nothing.
RoadLines roads(const MapState* state, const world::WorldGen* world, Caches& caches,
                const Cancelled& cancelled = {});

// One destination of a trip.
struct Trip {
  std::string id;    // the settlement's id
  std::string name;  // its title
  double d = 0;      // metres from the settlement the trip starts at
  friend bool operator==(const Trip&, const Trip&) = default;
};

// The own and allied settlements a player at (x, z) may travel to from the
// own (or allied) settlement within TRAVEL_REACH, else from the settlement of
// the own hex under the point: non-colonies first, each group nearest first.
// Empty without a state or an origin.
std::vector<Trip> trips(const MapState* state, double x, double z);

}  // namespace territory
