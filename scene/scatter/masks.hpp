// Byte rasters of the scatter items standing in a square of ground: where
// rocks and loose stones lie (`stone_mask`), and the ground at the feet of
// trees, bushes, cacti, rocks and stones in four channels (`foot_mask`).
// Both read cached chunks only (what the streaming and the queries built
// around the viewer); items of uncached chunks are not drawn. Neither needs
// the world generator. Main thread; no state.
//
// Raster: n x n cells (n held to 1..kMaxMaskSide), cell (col, row) with col
// along x and row along z, of size `res` from the corner (x0, z0); row-major.
// A `res` that is not a positive finite number leaves the raster all zero,
// as does an empty cache (no world): the size never depends on either.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/scatter/queries.hpp"

namespace scene::scatter {

inline constexpr int64_t kMaxMaskSide = 2048;

// The side of a raster for a requested n: 1..2048.
int64_t mask_side(int64_t n) noexcept;

// One byte per cell: 255 within 0.75 scale of a stone's or rock's centre,
// falling to 0 at 1.1 scale; the larger value where they overlap. Depleted
// rocks are left out (loose stones are not); so are items on bare ground.
std::vector<uint8_t> stone_mask(const Items& items, double x0, double z0, int64_t n, double res);

// Four bytes per cell: 0 the foot of every counted item (255 at its centre
// falling to 0 at its foot radius); 1 the surroundings of broadleaf and fruit
// trees, 2 of pines, 3 of rocks and stones (coverage accumulating toward
// 255). Depleted items (but loose stones) and items on bare ground are left
// out.
std::vector<uint8_t> foot_mask(const Items& items, double x0, double z0, int64_t n, double res);

}  // namespace scene::scatter
