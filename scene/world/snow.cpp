/*
 * Estimates the surface normal's z component from neighbouring heights and passes it to snow_field
 * with the sample.
 */
#include "scene/world/snow.hpp"

#include <cmath>

namespace scene {

double snow_at(const Terrain& terrain, double x, double z) {
  const world::TerrainSample s = terrain.sample(x, z);
  const double hw = terrain.height(x - 1, z);
  const double he = terrain.height(x + 1, z);
  const double hn = terrain.height(x, z - 1);
  const double hs = terrain.height(x, z + 1);
  const double a = hw - he;
  const double b = hn - hs;
  // The 4 is the 2-unit span squared: a = 0 and b = -2 give about -0.71.
  const double nz = b / std::sqrt((a * a + 4) + b * b);
  return snow_field(s, static_cast<double>(terrain.seed()), nz, x, z);
}

}  // namespace scene
