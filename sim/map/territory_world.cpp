// The territory tiles of a real world: the generator's climate sample is
// the ground sampler.
#include "sim/map/territory.hpp"
#include "sim/world/world_gen.hpp"

namespace map::territory {

namespace {

struct WorldSampler {
  const world::WorldGen& gen;
  GroundSample operator()(double x, double z) const {
    const world::TerrainSample s = gen.sample(x, z);
    return {s.height, s.biome};
  }
};

}  // namespace

WorldKey world_key(const world::WorldGen& gen) noexcept { return {gen.seed, gen.level}; }

TileInfo tile_info(const world::WorldGen& gen, double q, double r) {
  return tile_info(WorldSampler{gen}, q, r);
}

TileInfo TileCache::get(const world::WorldGen& gen, double q, double r) {
  return get(world_key(gen), WorldSampler{gen}, q, r);
}

}  // namespace map::territory
