#include "sim/world/snow.hpp"

#include "sim/world/climate.hpp"
#include "sim/world/stones.hpp"

namespace world::scatter {

double snow_field(const TerrainSample& s, double seed, double nz, double x, double z) noexcept {
  if (s.water > 0.0 || s.height < 0.5) return 0.0;
  if (s.biome == Biome::Snow) return 1.0;
  // The loose stones read the same field through snow_cover, which lacks
  // only the Snow-biome rule above.
  return stones::snow_cover(seed, s, x, z, nz);
}

}  // namespace world::scatter
