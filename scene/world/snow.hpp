// Snow cover of the world at any point, computed the same way wherever the
// scene shows snow (terrain surface, plants, road and village meshes, and the
// world class's `snow_at` query). Pure functions of a terrain sample, the
// world seed, the surface slope and the position; any thread.
#pragma once

#include "scene/world/terrain.hpp"

namespace scene {

// How strongly (x, z) lies in a snowy winter forest, 0..1: 0 below height
// 0.5 and on Beach and Desert. seed is the world's 32-bit seed as a double.
double winter_forest(const world::TerrainSample& sample, double seed, double x, double z);

// Snow cover 0..1 at (x, z): 0 where water lies over the ground or below
// height 0.5, 1 on the Snow biome. nz is the z component of the upward unit
// surface normal there (negative on slopes that face minus z, which hold more
// snow); each caller says how it estimates it.
double snow_field(const world::TerrainSample& sample, double seed, double nz, double x, double z);

// The sharpened snow test of plants and meshes: 0 for a cover of 0.4 or
// less, 1 for 0.6 or more, smooth between.
double snowed(double snow);

// Snow cover of the terrain at (x, z): snow_field over the sample there, with
// nz from central height differences one unit either side.
double snow_at(const Terrain& terrain, double x, double z);

}  // namespace scene
