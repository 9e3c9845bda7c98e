// The ground that buildings take, as the villagers test it: the rectangles
// buildings stand on and the wall runs, indexed by a grid of square cells so
// that a point test looks at the few buildings near it instead of all of
// them. The answers are exactly those of testing every rectangle and every
// wall run in turn.
//
// Built whole from the replicated buildings (a few times a second), then
// only read. Not thread-safe while being assigned; any number of readers
// afterwards.
//
// Units: world metres on the ground plane (x, z).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sim/settlement/buildings.hpp"

namespace villagers_net {

using Rect = settlement::Rect;

// A wall run: the grid cell of its start, its direction (radians) and its
// length (metres).
struct Wall {
  double gx = 0, gz = 0, angle = 0, len = 0;
  friend bool operator==(const Wall&, const Wall&) = default;
};

class Blocked {
 public:
  // Side of a grid cell.
  static constexpr double kCell = 8;
  // A point nearer than this to a wall run is blocked.
  static constexpr double kWallReach = 0.8;
  // A scattered object this near a building's rectangle counts as built over.
  static constexpr double kBuiltOverMargin = 0.5;
  // Buildings that span kMaxSpanCells cells or more along an axis, or reach
  // beyond kFar from the origin, are kept in a list that every test reads:
  // legal buildings (24 m at most) span a few cells, so only a hostile
  // record lands there, and it costs what testing it directly costs. So an
  // item is filed under at most 8 x 8 cells.
  static constexpr int64_t kMaxSpanCells = 8;
  static constexpr double kFar = 1e6;

  Blocked() = default;

  // Replaces the rectangles and wall runs and rebuilds the index.
  void assign(std::vector<Rect> rects, std::vector<Wall> walls);
  void clear() { assign({}, {}); }

  // Whether some rectangle contains the point (x0 <= x <= x1 and
  // z0 <= z <= z1), or `settlement::wall_distance` from the point to some
  // wall run is below kWallReach.
  bool at(double x, double z) const;
  // Whether some rectangle, grown by kBuiltOverMargin on every side,
  // contains the point.
  bool built_over(double x, double z) const;

  const std::vector<Rect>& rects() const noexcept { return rects_; }
  const std::vector<Wall>& walls() const noexcept { return walls_; }

 private:
  // An item is a rectangle (its index) or a wall run (kWallBit | its index).
  static constexpr uint32_t kWallBit = 0x80000000u;
  struct Span {
    uint32_t begin = 0, end = 0;
  };

  // The items of the point's cell and the far ones, each once.
  template <class Test>
  bool any(double x, double z, Test&& test) const;
  bool rect_at(uint32_t item, double x, double z) const;

  std::vector<Rect> rects_;
  std::vector<Wall> walls_;
  std::vector<uint32_t> items_;              // grouped by cell
  std::unordered_map<uint64_t, Span> cells_;  // cell key -> its items
  std::vector<uint32_t> far_;                 // tested for every point
};

}  // namespace villagers_net
