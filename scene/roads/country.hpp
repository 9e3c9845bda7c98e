// Country roads between settlements: every owner's home settlement (its
// non-colony settlement with the lowest numeric id, else its first colony)
// and the roads that join each of its other settlements to that home over
// land the owner may cross. Planning a road may take seconds in the worst
// case (a walled goal): callers run this on a worker thread, never on the
// engine's main thread. Pure apart from the road cache; any thread.
#pragma once

#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scene/world/terrain.hpp"
#include "sim/settlement/links.hpp"
#include "sim/settlement/roads.hpp"
#include "sim/settlement/terrain_view.hpp"

namespace roads {

// One settlement of the replicated state.
struct Settle {
  std::string id;     // the key in "settlements"
  std::string owner;  // the owning realm; empty when absent
  double x = 0, z = 0;
  double level = 0;
  bool colony = false;
  bool campsite = false;
  friend bool operator==(const Settle&, const Settle&) = default;
};

// A scene terrain as the settlement planners read it (streets, roads).
// Holds a reference: the terrain must outlive the view.
class PlannerView final : public settlement::TerrainView {
 public:
  explicit PlannerView(const scene::Terrain& t) noexcept : t_(t) {}
  double height(double x, double z) const override { return t_.height(x, z); }
  Surface surface(double x, double z) const override {
    const world::Surface s = t_.surface(x, z);
    return {s.height, s.water};
  }

 private:
  const scene::Terrain& t_;
};

// Owner -> id of the owner's home settlement.
using Homes = std::unordered_map<std::string, std::string>;

// One country road: the id of the settlement it serves (not the home) and
// its line from the home to that settlement.
struct CountryRoad {
  std::string id;
  std::vector<settlement::roads::RoadPoint> line;
};

Homes homes_of(std::span<const Settle> settles);

// The roads of every settlement that is not its owner's home and whose land
// is linked to the home for its owner, in settlement order. `seed` is the
// world's (part of the road cache's keys). Stops early, with the roads found
// so far, when `stop` is requested.
std::vector<CountryRoad> world_roads(const scene::Terrain& terrain, settlement::roads::RoadCache& cache,
                                     std::span<const Settle> settles, const Homes& homes,
                                     const settlement::roads::PassTest& pass, std::stop_token stop = {});

}  // namespace roads
