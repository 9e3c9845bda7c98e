// The bulk and path queries of the world: the sizes and origins of height
// grids and terrain patches as the scripts may ask for them, the ground colour
// of a patch cell, the raster of river channels over the whole world, and the
// landing point of a boat carried along a river past a drop. The grids
// themselves are filled in parallel by the caller (one cell function per
// cell); everything here is pure and runs on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scene/world/terrain.hpp"
#include "sim/world/drainage.hpp"

namespace scene {

// Largest sides the scripts may ask for; larger requests are cut down to
// them. A height grid of 4097 a side is 64 MiB of floats; a terrain patch
// carries two meshes of about 64 bytes per vertex, so its cap is lower; a
// river raster of 4096 a side has cells of 2 units and is 16 MiB.
inline constexpr int64_t kMaxGridSide = 4097;
inline constexpr int64_t kMaxPatchSide = 1025;
inline constexpr int64_t kMaxRiverMaskSide = 4096;

// Side of a height grid asked with n: 0 (an empty grid) for n <= 0, else n
// capped at kMaxGridSide.
std::size_t grid_side(int64_t n) noexcept;

// A terrain patch of n x n vertices whose vertex (0, 0) stands at (x0, z0).
struct PatchPlan {
  std::size_t n = 2;
  double x0 = 0;
  double z0 = 0;
};

// The patch centred on (cx, cz): n' = n when n >= 3 (capped at
// kMaxPatchSide), else 2; origin (cx, cz) - step (n' - 1) / 2. None when n is
// negative or cx, cz or step is not finite.
std::optional<PatchPlan> patch_plan(double cx, double cz, double step, int64_t n) noexcept;

// Ground colour 0xRRGGBB of a patch cell of biome `biome`: the biome's ground
// colour moved towards its grass colour by clamp(grass, 0, 1) * 0.8 (in
// 32-bit floats, each byte rounded half away from zero). 0 for an id that
// is not a biome.
uint32_t patch_colour(uint8_t biome);

// The river channels as a size x size byte raster over the 8192-unit world
// (row r, column k at index r * size + k, cells sampled at their centres):
// 255 inside a channel, falling to 0 over one cell centred on its edge, the
// maximum over all segments. A size below 16 (zero and negative sizes
// included) gives 16; size is capped at kMaxRiverMaskSide. Only cells inside
// the world are written, and only those within reach of each segment's box
// are visited.
std::vector<uint8_t> river_mask(std::span<const world::RiverSegment> segments, int64_t size);

// Where a boat carried from (x, z) in direction (dx, dz) along the river can
// be put back in: a point of water at least `min_depth` deep whose level
// differs from the start's by at least 1 and stands level (within 0.3) 3
// units before and after it along the direction. Searched in 30 steps of 2
// units that follow the river's flow (turned to agree with the direction)
// and keep to the deepest water across it. None when the direction is
// shorter than 1e-6 or not finite, or when no point is found.
struct Landing {
  double x = 0;
  double y = 0;  // the water level there
  double z = 0;
};
std::optional<Landing> portage_to(const Terrain& terrain, double min_depth, double x, double z,
                                  double dx, double dz);

// The depth a portage landing needs: the magnitude of the world document's
// SWIM_DEPTH (the document states it as -1.3, meaning 1.3 units of water).
double portage_depth();

}  // namespace scene
