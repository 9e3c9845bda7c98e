// The far-tree kind grid: which kind of distant tree grows around each point
// of a coarse lattice over the whole world (513 x 513 points, 16 units apart,
// from 0 to 8192 on both axes), and whether it is snowy there. Built once
// per world from the terrain's biomes and shared, immutable, by every
// far-tree build of that world. The grid carries the world it was made from
// (seed and generation level), so that a field bound to another world builds
// its own instead of planting the old world's forests.
//
// Pure functions of the terrain; any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "scene/world/terrain.hpp"

namespace scene::fartrees {

// Lattice points a side and their spacing in world units.
inline constexpr std::size_t kSide = 513;
inline constexpr double kSpacing = 16;

// Kind codes of a lattice cell.
enum Kind : uint8_t {
  kNone = 0,
  kBroadleaf = 1,        // Forest: dense, leafy buffer
  kPine = 2,             // Taiga: dense, pines buffer
  kSparsePine = 3,       // Tundra and Mountain: sparse, pines buffer
  kSparseBroadleaf = 4,  // Grassland: sparse, leafy buffer
  kDryBroadleaf = 5,     // Savanna: sparse, leafy buffer
};

struct KindCell {
  uint8_t kind = kNone;
  bool snowy = false;
  friend bool operator==(const KindCell&, const KindCell&) = default;
};

// The world a kind grid belongs to.
struct WorldTag {
  uint32_t seed = 0;
  uint8_t level = 0;
  friend bool operator==(const WorldTag&, const WorldTag&) = default;
};

struct Kinds {
  WorldTag world;
  // kSide * kSide cells; cell (col, row) at row * kSide + col describes the
  // point (col * 16, row * 16).
  std::vector<KindCell> cells;

  const KindCell& at(std::size_t col, std::size_t row) const { return cells[row * kSide + col]; }
};

// The kind of a point from its terrain sample: none under water (height
// below a water level above 0) and below height 0.5; else by biome. Snowy on
// the Snow biome and above height 150.
KindCell kind_of(const world::TerrainSample& sample) noexcept;

// The grid function the kind grid is filled with: grid(n, cell) returns
// n * n cells, row-major, calling cell(col, row) exactly once per cell,
// possibly from several threads at once; it may throw.
using KindGridFn = std::function<std::vector<KindCell>(
    std::size_t n, const std::function<KindCell(std::size_t col, std::size_t row)>& cell)>;

// A grid function that computes every cell on the calling thread.
KindGridFn serial_kind_grid();

// The kind grid of `terrain`, tagged with `world`. Throws what the grid
// function throws, or std::length_error when it gives the wrong number of
// cells; common::Stopped at the next cell once `stop` is requested
// (common/stop.hpp).
Kinds kinds(const Terrain& terrain, WorldTag world, const KindGridFn& grid, std::stop_token stop = {});

}  // namespace scene::fartrees
