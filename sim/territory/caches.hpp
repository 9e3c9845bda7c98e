// The process-wide caches of the territory map: tiles by world and hex,
// open-land answers by world and hex, planned country roads, and the whole
// road answers of the map by their inputs. Each is created on first use,
// kept for the life of the process and guarded by its own lock; the map's
// caches are separate from those of the settlement screens and of the road
// builder. Any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/map/territory.hpp"
#include "sim/settlement/links.hpp"
#include "sim/settlement/roads.hpp"

namespace territory {

// A point of a result as the engine takes it (x, z rounded to 32-bit).
struct Vec2f {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vec2f&, const Vec2f&) = default;
};

// The country roads of the map, each a line of points from a home to one of
// its owner's settlements.
using RoadLines = std::vector<std::vector<Vec2f>>;

// The last few road answers of the map, each under the exact text of its
// inputs (`road_signature`), so that asking again for an unchanged territory
// costs one comparison instead of a road search. Thread-safe.
class RoadAnswers {
 public:
  static constexpr std::size_t kCapacity = 4;

  std::optional<RoadLines> find(const std::string& signature) const;
  // Replaces the answer of a known signature, else drops the oldest beyond
  // kCapacity and keeps this one.
  void store(std::string signature, RoadLines lines);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, RoadLines>> entries_;  // oldest first
};

struct Caches {
  map::territory::TileCache tiles;
  settlement::roads::OpenLand open;
  settlement::roads::RoadCache roads;
  RoadAnswers answers;
};

// The map's process-wide caches. Made on first use; at exit they go only
// after the library's threads have been ended (common::end_threads).
Caches& map_caches();

}  // namespace territory
