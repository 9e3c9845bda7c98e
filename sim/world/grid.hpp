// Whole-world grids sampled on all cores: the world map picture, overview
// statistics and benchmarks. Every cell is computed independently from its
// own point, so a grid is identical whatever the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/world/world_gen.hpp"

namespace world {

// One cell of a world grid (single precision is plenty for pictures).
struct WorldCell {
  float height = 0;
  float water = 0;
  uint8_t biome = 0;
};

// Generator queries (the height or the sample of one point) worth a helper
// thread: starting and joining one costs 20 to 70 us (bench/pool, on an
// idle and on a loaded machine), a query 0.8 to 1.6 us at level 7
// (bench/scene_world, bench/world), so a helper's share of this many
// queries costs three to twenty times its start.
// Grids of fewer than twice as many cells run on the calling thread alone.
inline constexpr std::size_t kQueriesPerHelper = 256;

// Largest grid side accepted; larger requests are clamped to it.
inline constexpr uint32_t kMaxGridSide = 8192;

// The world point of column (or row) i of an n-cell side: the cell centre.
inline double grid_coord(uint32_t i, uint32_t n) noexcept {
  return (static_cast<double>(i) + 0.5) * (8192.0 / static_cast<double>(n));
}

// Samples an n x n grid over the world, row-major with rows along z, on
// up to `threads` threads (0: one per available core), the calling one
// among them, and no more than one per kQueriesPerHelper cells. Rows that
// ran out of memory are sampled again on fewer threads.
std::vector<WorldCell> sample_world(const WorldGen& gen, uint32_t n, unsigned threads = 0);

// Terrain heights (pads included) of an n x n grid over the world, split as
// sample_world is.
std::vector<double> height_grid(const WorldGen& gen, uint32_t n, unsigned threads = 0);

// Threads used for `threads` = 0.
unsigned default_threads() noexcept;

}  // namespace world
