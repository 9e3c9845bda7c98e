// Country roads: a road from a settlement's owner home to the settlement,
// laid by a best-first search over a square grid on the terrain whose step
// cost climbs steeply with slope and with distance out into water, kept off
// the hexes the owner may not cross, widened when the first search fails or
// leads through deep water or up a cliff, and smoothed into a polyline with
// a point every 3 metres. Every client must lay the same road from the same
// state, so the numbers follow the JavaScript-exact numerics and a fixed
// order of double operations, with per-cell costs and surfaces kept as f32.
//
// Roads are cached by a text key that captures every input, including the
// hexes found impassable. `plan_road` may run on several threads at once
// with one cache; the cache lock is held only for a lookup or an insertion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/settlement/terrain_view.hpp"
#include "sim/world/world_gen.hpp"

namespace settlement::roads {

// A point of a road, world metres.
struct RoadPoint {
  double x = 0;
  double z = 0;
  friend bool operator==(const RoadPoint&, const RoadPoint&) = default;
};

// Whether a road may cross the hex of this key. An empty function means no
// hex is forbidden.
using HexTest = std::function<bool(std::string_view hex_key)>;

// The planned roads of one owner (the road builder, the territory map),
// oldest first, at most kCapacity of them. Thread-safe.
class RoadCache {
 public:
  static constexpr std::size_t kCapacity = 65;

  RoadCache() = default;
  RoadCache(const RoadCache&) = delete;
  RoadCache& operator=(const RoadCache&) = delete;

  // A copy of the road stored under `key`. Does not change the order.
  std::optional<std::vector<RoadPoint>> find(std::string_view key) const;
  // Stores a road: first drops the oldest entry when kCapacity or more are
  // held, then replaces the value of a present key in place or appends.
  void store(std::string_view key, std::vector<RoadPoint> road);
  std::size_t size() const;
  // The keys, oldest first.
  std::vector<std::string> keys() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<RoadPoint>>> entries_;
};

// The most cells a search grid may have. A grid for two ends inside the
// world never exceeds it, even at the widest retry margin (the world's
// diagonal needs about 8.34 million); larger requests are not searched.
inline constexpr double kMaxGridCells = 8388608;  // 2^23

// Asked now and then by long work; true stops it. Empty: never stop.
using Cancelled = std::function<bool()>;

// The road from A = (ax, az) to B = (bx, bz): first point exactly A, last
// exactly B, a point every 3 metres in between. `pass` keeps the road off
// forbidden hexes when it can; `margin` (at least half a grid cell) widens
// the search area round the two ends. Ends or margin that are not finite,
// or a search grid above kMaxGridCells or one that misses an end, give the
// straight pair [A, B] without a search (and nothing is cached).
// `cancelled` is asked once a grid row while the grid is filled and every
// few thousand cells of the search (a road across the world takes seconds);
// once it answers true the planner gives up with the straight pair and
// caches nothing, and the caller, which asked, drops the answer.
std::vector<RoadPoint> plan_road(const world::WorldGen& world, RoadCache& cache, const HexTest& pass, double ax,
                                 double az, double bx, double bz, double margin, const Cancelled& cancelled = {});
// The same over any terrain; `seed` is the world's seed (part of the key).
std::vector<RoadPoint> plan_road(const TerrainView& terrain, uint32_t seed, RoadCache& cache,
                                 const HexTest& pass, double ax, double az, double bx, double bz, double margin,
                                 const Cancelled& cancelled = {});

// The cache key of a road: seed, the ends with one decimal, the margin in
// JavaScript number text and the sorted impassable hex keys joined by ';'
// ("7:10.0,20.3:-3.0,4.0:160:").
std::string road_key(uint32_t seed, double ax, double az, double bx, double bz, double margin,
                     std::span<const std::string> blocked);

// ---- The steps of the planner, exposed for tests ---------------------------
namespace detail {

// The search grid: cell (col, row) has index row * w + col and centre
// (col * c + x0, row * c + z0).
struct Grid {
  uint32_t w = 0;
  uint32_t h = 0;
  double c = 8;
  double x0 = 0;
  double z0 = 0;
  std::vector<uint8_t> blocked;
  std::vector<float> surface;  // the higher of ground and water
  std::vector<int32_t> water;  // 3-4 chamfer distance to land, 0 on land
  std::vector<uint8_t> shallow;
  std::size_t cells() const noexcept { return static_cast<std::size_t>(w) * h; }
};

// The number of cells of the grid for these ends and margin (a double, so
// that absurd requests are measured before anything is allocated).
double grid_cells(double ax, double az, double bx, double bz, double margin, double c);

// One cell's ground: surface level, whether it is water and whether that
// water is shallow (dry ground below 0.6 counts as shallow water).
struct CellGround {
  float surface = 0;
  bool water = false;
  bool shallow = false;
};
CellGround cell_ground(const TerrainView::Surface& s) noexcept;

// Samples the terrain of every cell and computes the water distances.
// `grid` has its size, origin and cell set. Gives up, the grid filled in
// part, once `cancelled` answers true (asked while the lists are made and
// once a row).
void fill_terrain(Grid& grid, const TerrainView& terrain, const Cancelled& cancelled = {});

// The best-first search from cell s to cell g: the predecessor of every
// cell (-1 for none). g has no predecessor when it was not reached, unless
// s == g. Gives up once `cancelled` answers true (asked while its lists are
// made, and every kCancelEvery cells taken from the open list); its answer
// is then unfinished, or empty.
inline constexpr std::size_t kCancelEvery = 4096;
std::vector<int32_t> search(const Grid& grid, uint32_t s, uint32_t g, const Cancelled& cancelled = {});

// The open list of the search: a binary min-heap in an array whose ties go
// exactly as the server's (a pushed entry stops below an equal parent; a
// sifted entry stays above equal children, the left child before an equal
// right one).
class OpenHeap {
 public:
  struct Entry {
    double priority;
    uint32_t cell;
  };
  void push(double priority, uint32_t cell);
  Entry pop();  // the heap must not be empty
  bool empty() const noexcept { return items_.empty(); }
  std::size_t size() const noexcept { return items_.size(); }

 private:
  std::vector<Entry> items_;
};

// The margin of the last retry: the half-width, in whole cells plus one, of
// the ellipse 1.6 d + 320 round the two ends.
double ellipse_margin(double ax, double az, double bx, double bz, double c);

// Smooths a cell path (three corner-cutting passes) with its ends replaced by
// A and B, and resamples it every 3 metres. Fewer than two points give the
// straight pair.
std::vector<RoadPoint> shape(std::vector<RoadPoint> path, RoadPoint a, RoadPoint b);

}  // namespace detail
}  // namespace settlement::roads
