/*
 * Pins down how climates become biomes. Hand-made climates probe the thresholds and rule order of
 * classify_biome, the biome names are held to a fixed list, and a generated world is sampled on a
 * coarse grid. That last test ties sample() to terrain() and to the classifier, so the three
 * cannot drift apart. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/world/climate.hpp"
#include "sim/world/world_gen.hpp"
#include "tables/tables.hpp"

namespace {

using world::Biome;
using world::Climate;
using world::classify_biome;

TEST(Biomes, RulesInOrderAtTheirThresholds) {
  const double nan = std::nan("");
  struct Case {
    uint8_t level;
    Climate c;  // height, river, bank, water, moisture, temperature
    uint8_t want;
    const char* why;
  };
  // Moisture 0.5 with temperature 0.5 ends in Grassland when no earlier rule fires, so such rows
  // isolate height, river, bank and water. The first two rows fix the order: at height -0.5 a
  // river of 0.5 wins over Ocean, while 0.4 leaves Ocean. Bank 0.7 at height 1 is Beach at level 7
  // but Grassland at level 4. Comparisons with NaN are false, so a NaN height passes the height
  // rules by.
  const Case cases[] = {
      {4, {-0.5, 0.5, 0, 0, 0.5, 0.5}, Biome::River, "deep channel"},
      {4, {-0.5, 0.4, 0, 0, 0.5, 0.5}, Biome::Ocean, "river 0.4 is not a channel"},
      {4, {-0.4, 0.0, 0.3, 0, 0.5, 0.5}, Biome::Grassland, "-0.4 is not below -0.4; bank 0.3 beats 0.25"},
      {4, {60, 0, 0, 61, 0.5, 0.5}, Biome::River, "lake on high ground"},
      {4, {60, 0, 0, 60.4, 0.5, 0.5}, Biome::Grassland, "water 0.4 above is not a lake"},
      {4, {1, 0, 0, 0, 0.5, 0.5}, Biome::Beach, "height 1 bank 0"},
      {7, {1, 0, 0, 0, 0.5, 0.5}, Biome::Beach, "height 1 bank 0"},
      {7, {1, 0, 0.7, 0, 0.5, 0.5}, Biome::Beach, "limit about 0.77 at height 1"},
      {4, {1, 0, 0.7, 0, 0.5, 0.5}, Biome::Grassland, "limit 0.25 below level 5"},
      {6, {1.8, 0, 0.26, 0, 0.5, 0.5}, Biome::Grassland, "limit 0.25 from 1.8 on"},
      {6, {1.8, 0, 0.24, 0, 0.5, 0.5}, Biome::Beach, "limit 0.25 from 1.8 on"},
      {4, {2, 0, 0, 0, 0.5, 0.5}, Biome::Grassland, "height 2 is not a beach"},
      {4, {175, 0, 0, 0, 0.5, 0.5}, Biome::Mountain, "175 is not Snow by height"},
      {4, {175.01, 0, 0, 0, 0.5, 0.5}, Biome::Snow, "above 175"},
      {4, {150, 0, 0, 0, 0.5, 0.11}, Biome::Snow, "cold mountain"},
      {4, {150, 0, 0, 0, 0.5, 0.12}, Biome::Mountain, "0.12 is not cold"},
      {4, {105, 0, 0, 0, 0.5, 0.5}, Biome::Grassland, "105 takes the climate rules"},
      {4, {50, 0, 0, 0, 0.5, 0.19}, Biome::Tundra, "cold"},
      {4, {50, 0, 0, 0, 0.5, 0.2}, Biome::Taiga, "0.2 is not Tundra by rule 6"},
      {4, {50, 0, 0, 0, 0.42, 0.3}, Biome::Tundra, "dry cold"},
      {4, {50, 0, 0, 0, 0.38, 0.7}, Biome::Savanna, "moisture 0.38 is not Desert"},
      {4, {50, 0, 0, 0, 0.37, 0.7}, Biome::Desert, "dry hot"},
      {4, {50, 0, 0, 0, 0.37, 0.66}, Biome::Savanna, "0.66 is not hot enough"},
      {4, {50, 0, 0, 0, 0.5, 0.58}, Biome::Grassland, "0.58 is not Savanna"},
      {4, {50, 0, 0, 0, 0.56, 0.5}, Biome::Grassland, "0.56 is not Forest"},
      {4, {50, 0, 0, 0, 0.57, 0.5}, Biome::Forest, "wet"},
      {4, {nan, 0, 0, 0, 0.5, 0.1}, Biome::Tundra, "NaN height falls to the climate rules"},
      {4, {nan, 0, 0, 0, 0.6, 0.5}, Biome::Forest, "NaN height falls to the climate rules"},
  };
  for (const Case& c : cases) {
    // Biome ids are uint8_t, a character type; as int a failure prints plain numbers.
    EXPECT_EQ(int(classify_biome(c.level, c.c)), int(c.want)) << c.why << " (h " << c.c.height << ")";
  }
}

TEST(Biomes, InfoComesFromTheWorldDocument) {
  const char* names[] = {"Ocean", "Beach",  "Grassland", "Forest", "Savanna", "Desert",
                         "Taiga", "Tundra", "Mountain",  "Snow",   "River"};
  // The id is the index into names, so a new biome needs its name added at the matching position.
  for (uint8_t id = 0; id < Biome::kCount; ++id) EXPECT_EQ(Biome::info(id).name, names[id]);
}

TEST(Sample, ClimateRangesAndBiomeAgreeWithTerrain) {
  auto g = world::WorldGen::create(0x80000abcu, 4);
  int counts[Biome::kCount] = {};
  // Steps of 127 from 31 end at 8159, giving 65 points per axis and 4225 samples inside the world.
  for (double z = 31; z < 8192; z += 127) {
    for (double x = 31; x < 8192; x += 127) {
      const world::TerrainSample s = g->sample(x, z);
      const world::Terrain t = g->terrain(false, x, z);
      // ASSERT ends the test at the first height mismatch instead of reporting thousands.
      ASSERT_EQ(s.height, t.height);
      EXPECT_EQ(s.water, t.water);
      EXPECT_GE(s.moisture, 0.0);
      EXPECT_LE(s.moisture, 1.0);
      EXPECT_GE(s.temperature, 0.0);
      EXPECT_LE(s.temperature, 1.0);
      Climate c{s.height, s.river, s.bank, s.water, s.moisture, s.temperature};
      // The 4 has to stay the level of the world created above, since the beach limit depends on
      // it.
      EXPECT_EQ(s.biome, classify_biome(4, c));
      ++counts[s.biome];
    }
  }
  // Without these counts a generator that gave one biome everywhere could still pass the loop.
  EXPECT_GT(counts[Biome::Ocean], 0);
  EXPECT_GT(counts[Biome::Beach] + counts[Biome::Grassland] + counts[Biome::Forest], 0);
}

}  // namespace
