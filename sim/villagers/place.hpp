// What the villager simulation reads of the world and of the game state: the
// world behind a small interface (so tests drive it over any synthetic
// world), the settlements as homes, and the network bodies that mirror
// villagers (twins).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/villagers/villager.hpp"
#include "sim/world/scatter_cache.hpp"

namespace villagers {

// The world as the villagers see it. Called on the simulation's thread only,
// for the length of one update.
class Place {
 public:
  virtual ~Place() = default;
  // Terrain height.
  virtual double height(double x, double z) const = 0;
  // Floor height of a building under the point, if any.
  virtual std::optional<double> floor(double x, double z) const = 0;
  // Moves x and z of the position out of building solids; y is read only.
  virtual void collide(Vec3& pos) const = 0;
  // Whether the point is blocked (inside a building's ground rectangle or too
  // close to a wall run).
  virtual bool at(double x, double z) const = 0;
  // Whether the scattered object `key` at (x, z) still stands: neither
  // depleted nor built over.
  virtual bool standing(std::string_view key, double x, double z) const = 0;
  // The scattered objects of chunk (cx, cz); null counts as none.
  virtual world::ScatterCache::List scatter(double cx, double cz) const = 0;
  // Where to head from (x, z) on the way to (tx, tz): an entrance of a
  // walk-in building near the target, or the target itself.
  virtual XZ via(double x, double z, double tx, double tz) const = 0;
};

// A dock's two ends, shore end first.
struct Dock {
  XZ a, b;
};

// One settlement as the villagers need it.
struct Home {
  std::string id;
  double x = 0, z = 0;
  double citizens = 0;
  std::optional<XZ> campfire;  // centre of its campfire
  std::vector<Rect> farms;     // ground rectangles of its farms
  std::vector<Dock> docks;
};

// A network body that mirrors a villager: its horizontal position and dead
// flag.
struct Twin {
  double x = 0, z = 0;
  bool dead = false;
};

// The twin of villager `index` of settlement `id`, if one is in the state.
using TwinLookup = std::function<std::optional<Twin>(std::string_view id, uint32_t index)>;

}  // namespace villagers
