// The snow cover of a terrain sample: its dry, low and Snow-biome rules, and
// agreement with the field the loose stones read (checked against Node).
#include <gtest/gtest.h>

#include <random>

#include "sim/world/climate.hpp"
#include "sim/world/snow.hpp"
#include "sim/world/stones.hpp"

namespace {

using world::TerrainSample;
using world::scatter::snow_field;

TerrainSample cold(double height, double temperature, uint8_t biome, double water = 0) {
  TerrainSample s;
  s.height = height;
  s.temperature = temperature;
  s.biome = biome;
  s.water = water;
  return s;
}

TEST(SnowField, WaterLowGroundAndTheSnowBiome) {
  struct Case {
    TerrainSample s;
    double nz;
    double snow;
  } cases[] = {
      {cold(120, 0.05, world::Biome::Snow, 0.01), 0.9, 0.0},  // water over the ground
      {cold(0.49, 0.05, world::Biome::Snow), 0.9, 0.0},        // below 0.5
      {cold(0.5, 0.9, world::Biome::Snow), 1.0, 1.0},          // Snow biome, whatever the slope
      {cold(300, 0.9, world::Biome::Snow), -1.0, 1.0},
      {cold(10, 0.9, world::Biome::Grassland), 0.9, 0.0},  // warm lowland: no cover at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snow_field(c.s, 777, c.nz, 1234.5, 987.25), c.snow) << c.s.height << " " << int(c.s.biome);
  }
}

// Off the Snow biome the field is the one the loose stones read (their
// values are checked bit for bit against Node), on cold ground and warm.
TEST(SnowField, ElsewhereTheSameFieldAsTheLooseStones) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0, 1);
  int covered = 0;
  for (int i = 0; i < 2000; ++i) {
    const uint8_t biome = static_cast<uint8_t>(rng() % 11);
    if (biome == world::Biome::Snow) continue;
    TerrainSample s = cold(unit(rng) * 200 - 5, unit(rng), biome);
    const double x = unit(rng) * 8192, z = unit(rng) * 8192, nz = unit(rng) * 2 - 1;
    const double seed = static_cast<double>(rng());
    const double v = snow_field(s, seed, nz, x, z);
    ASSERT_EQ(v, world::stones::snow_cover(seed, s, x, z, nz));
    ASSERT_TRUE(v >= 0 && v <= 1);
    covered += v > 0.5;
  }
  EXPECT_GT(covered, 20);
}

}  // namespace
