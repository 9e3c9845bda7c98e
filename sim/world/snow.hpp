// The snow cover of the world at a point, computed the same way wherever
// snow is shown (terrain surface, plants, road and village meshes, the map
// picture and the world class's `snow_at` query): pure functions of a
// terrain sample, the world seed, the surface slope and the position; any
// thread. The loose stones keep their own snow rule (stones::snow_cover),
// whose arithmetic runs in a different order.
#pragma once

#include "sim/world/world_gen.hpp"

namespace world::scatter {

// Value noise of hashed corners of `cell`-unit cells (corner (i, k) is
// hash_int(s, i, k, 31) / 2^32), blended with smoothstep weights. The snow
// cover reads it, and so do the scatter's tints and variants.
double cell_noise(double s, double x, double z, double cell);

// How strongly (x, z) lies in a snowy winter forest, 0..1: 0 below height
// 0.5 and on Beach and Desert. seed is the world's 32-bit seed as a double.
double winter_forest(const TerrainSample& sample, double seed, double x, double z);

// Snow cover 0..1 at (x, z): 0 where water lies over the ground or below
// height 0.5, 1 on the Snow biome. nz is the z component of the upward unit
// surface normal there (negative on slopes that face minus z, which hold more
// snow); each caller says how it estimates it.
double snow_field(const TerrainSample& sample, double seed, double nz, double x, double z);

// The sharpened snow test of plants and meshes: 0 for a cover of 0.4 or
// less, 1 for 0.6 or more, smooth between.
double snowed(double snow);

}  // namespace world::scatter
