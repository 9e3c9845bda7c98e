/*
 * Answers terrain queries by arithmetic on the stored options. in_channel separates channel from
 * land, and height, water, sample and flow each ask it, so they agree on where the river is.
 * channel_level gives the water surface, which height lowers by the depth to reach the bed.
 */
#include "scene/world/fixture_terrain.hpp"

#include <cmath>

#include "sim/world/climate.hpp"

namespace scene {

FixtureTerrain FixtureTerrain::flat(double ground, uint8_t biome) {
  Options o;
  // Captured by value because the function lives on in the returned terrain after this call ends.
  o.ground = [ground](double, double) { return ground; };
  o.biome = [biome](double, double) { return biome; };
  return FixtureTerrain(std::move(o));
}

FixtureTerrain FixtureTerrain::channel(const Channel& channel, double bank) {
  Options o;
  o.ground = [bank](double, double) { return bank; };
  o.channel = channel;
  return FixtureTerrain(std::move(o));
}

bool FixtureTerrain::in_channel(double x, double z) const {
  if (!o_.channel) return false;
  const Channel& c = *o_.channel;
  // The whole test is negated so that a NaN coordinate counts as land.
  if (!(std::fabs(z - c.centre_z) <= c.half_width && x >= c.x0 && x <= c.x1)) return false;
  return !(o_.dry && o_.dry(x, z));
}

double FixtureTerrain::channel_level(double x) const {
  if (!o_.channel) return 0;
  const Channel& c = *o_.channel;
  // With level 5, gradient 0.01 and a drop of 3 at x = 0, x = 100 gives 5 - 1 - 3 = 1.
  return c.level - c.gradient * x - (x >= c.drop_x ? c.drop : 0.0);
}

double FixtureTerrain::land(double x, double z) const {
  return o_.ground ? o_.ground(x, z) : 10.0;
}

double FixtureTerrain::height(double x, double z) const {
  if (in_channel(x, z)) return channel_level(x) - o_.channel->depth;
  return land(x, z);
}

double FixtureTerrain::water(double x, double z) const {
  if (!o_.has_water || !in_channel(x, z)) return 0;
  return channel_level(x);
}

world::Surface FixtureTerrain::surface(double x, double z) const {
  return {height(x, z), water(x, z)};
}

world::TerrainSample FixtureTerrain::sample(double x, double z) const {
  world::TerrainSample s;
  s.height = height(x, z);
  s.water = water(x, z);
  s.moisture = o_.moisture;
  s.temperature = o_.temperature;
  if (in_channel(x, z)) {
    s.river = o_.channel->strength;
    s.bank = 1;
    s.biome = world::Biome::River;
  } else {
    s.biome = o_.biome ? o_.biome(x, z) : uint8_t{world::Biome::Grassland};
  }
  return s;
}

world::Flow FixtureTerrain::flow(double x, double z) const {
  // in_channel comes first: it is true only when a channel is set, which the dereference after it
  // needs.
  if (!in_channel(x, z) || o_.channel->strength < 0.05) return {};
  return {1.0, 0.0, o_.channel->strength};
}

}  // namespace scene
