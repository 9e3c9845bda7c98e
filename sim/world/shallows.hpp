// Shore sheets: the cache of shallow water spread a few units onto gentle
// shores, so a walker sees no step where the terrain's water ends.
#pragma once

namespace world {

class WorldGen;

// Per-generator cache of shore sheets. Holds no sheet yet: every tile answers
// as a tile without one, which is exact below level 4, where no point is wet.
class Shallows {
 public:
  // The level one stands on at (x, z): never below `water`, the terrain's
  // water level there (0 below level 4).
  double level_over(const WorldGen& gen, double x, double z, double water) const noexcept;
};

}  // namespace world
