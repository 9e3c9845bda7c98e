// Snow cover of the world at any point, computed the same way wherever the
// scene shows snow (terrain surface, plants, road and village meshes, and the
// world class's `snow_at` query). Pure functions of a terrain sample, the
// world seed, the surface slope and the position; any thread.
#pragma once

#include "scene/world/terrain.hpp"
#include "sim/world/snow.hpp"

namespace scene {

// The world's snow rules (sim/world/snow.hpp), under the scene's names.
using world::scatter::snow_field;
using world::scatter::snowed;
using world::scatter::winter_forest;

// Snow cover of the terrain at (x, z): snow_field over the sample there, with
// nz from central height differences one unit either side.
double snow_at(const Terrain& terrain, double x, double z);

}  // namespace scene
