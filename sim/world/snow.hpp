// The snow cover of the world at a point, the same wherever snow is shown
// (terrain, plants, meshes, the map picture): from the point's terrain
// sample, the world seed, the slope toward minus z and the position. Pure;
// any thread.
#pragma once

#include "sim/world/world_gen.hpp"

namespace world::scatter {

// Snow cover 0..1 at (x, z). `sample` is the terrain sample there (callers
// may build it from grids: only height, temperature, water and biome are
// read), `seed` the generator's 32-bit seed as a double and `nz` the z
// component of the upward unit surface normal. 0 under water (water > 0) and
// below height 0.5; exactly 1 on the Snow biome.
double snow_field(const TerrainSample& sample, double seed, double nz, double x, double z) noexcept;

}  // namespace world::scatter
