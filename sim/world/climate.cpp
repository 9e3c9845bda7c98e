/*
 * Derives moisture and temperature from carved terrain and two noise layers, then picks a biome
 * from them by thresholds. Sampling runs the terrain query first, since height and river bank feed
 * both the climate and the choice.
 */
#include "sim/world/climate.hpp"

#include "common/fatal.hpp"
#include "sim/js/number.hpp"
#include "sim/world/shape.hpp"
#include "sim/world/world_gen.hpp"
#include "tables/tables.hpp"

namespace world {

using shape::clamp01;
using shape::fbm;
using shape::smooth;

const tables::BiomeDef& Biome::info(uint8_t id) {
  const tables::BiomeDef* def = tables::tables().biome(id);
  if (def == nullptr) common::fatal("every biome is in BIOMES");
  return *def;
}

uint8_t classify_biome(uint8_t level, const Climate& c) noexcept {
  const double h = c.height;
  if (h < -0.4) return c.river > 0.4 ? Biome::River : Biome::Ocean;
  if (c.water > 0.0 && h < c.water - 0.4) return Biome::River;
  if (h < 2.0) {
    // 1.2000000000000002 is the double of 1.8 - 0.6.
    const double limit =
        level < 5 ? 0.25
                  : (1.0 - smooth(clamp01((h - 0.6) / 1.2000000000000002))) * 0.7 + 0.25;
    // From level 5 on the limit falls from 0.95 at height 0.6 to 0.25 at 1.8, so low shores stay
    // beach unless the bank is strong.
    if (limit > c.bank) return Biome::Beach;
  }
  if (h > 175.0) return Biome::Snow;
  if (h > 105.0) return c.temperature < 0.12 ? Biome::Snow : Biome::Mountain;
  if (c.temperature < 0.2) return Biome::Tundra;
  if (c.temperature < 0.36) return c.moisture > 0.42 ? Biome::Taiga : Biome::Tundra;
  // Must precede the savanna rule, which moisture 0.3 and temperature 0.7 would also meet.
  if (c.moisture < 0.38 && c.temperature > 0.66) return Biome::Desert;
  if (c.moisture < 0.5 && c.temperature > 0.58) return Biome::Savanna;
  return c.moisture > 0.56 ? Biome::Forest : Biome::Grassland;
}

TerrainSample WorldGen::sample(double x, double z) const {
  const Terrain t = terrain(false, x, z);
  const double s = fbm<3>(noise_[5], x / 1800.0, z / 1800.0);
  // A full bank adds 0.25, enough to lift 0.35 past the forest threshold of 0.56.
  const double moisture = clamp01(t.bank * 0.25 + ((s / 1.75) * 0.6 + 0.5));
  // 0.0001220703125 = 1/8192: warmer towards larger z.
  const double lat = (z * 0.0001220703125) * 0.62 + 0.22;
  // Height 105 cools by 0.25, while ground below zero gets no warming.
  const double temperature =
      clamp01((noise_[6].get(x / 2200.0, z / 2200.0) * 0.15 + lat) + js::max(0.0, t.height) / -420.0);
  // Filled by position with doubles alone, so a swapped pair would still compile; keep the order
  // of the struct's fields.
  Climate c{t.height, t.river, t.bank, t.water, moisture, temperature};
  TerrainSample out;
  out.height = t.height;
  out.moisture = moisture;
  out.temperature = temperature;
  out.river = t.river;
  out.bank = t.bank;
  out.water = t.water;
  out.biome = classify_biome(level, c);
  return out;
}

}  // namespace world
