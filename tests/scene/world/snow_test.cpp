// Snow cover: the sharpened test, the early answers of the snow rule (water,
// low ground, the Snow biome, beaches and deserts), and the slope that
// snow_at hands the rule.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/world/fixture_terrain.hpp"
#include "scene/world/snow.hpp"
#include "sim/world/climate.hpp"

namespace {

using scene::FixtureTerrain;
using world::Biome;

TEST(Snow, SnowedThresholds) {
  struct Case {
    double cover, want;
  };
  const Case cases[] = {{-1, 0}, {0, 0}, {0.4, 0}, {0.5, 0.5}, {0.6, 1}, {0.9, 1}, {2, 1}};
  for (const Case& c : cases) EXPECT_NEAR(scene::snowed(c.cover), c.want, 1e-12) << c.cover;
  // Monotone between the thresholds.
  double last = 0;
  for (double v = 0.4; v <= 0.6; v += 0.01) {
    EXPECT_GE(scene::snowed(v), last) << v;
    last = scene::snowed(v);
  }
}

world::TerrainSample sample(double height, uint8_t biome, double temperature = 0.1,
                            double water = 0) {
  world::TerrainSample s;
  s.height = height;
  s.biome = biome;
  s.temperature = temperature;
  s.moisture = 0.5;
  s.water = water;
  return s;
}

TEST(Snow, EarlyAnswersOfTheRule) {
  struct Case {
    const char* what;
    world::TerrainSample s;
    double nz;
    double want;
  };
  const Case cases[] = {
      {"water over cold ground", sample(120, Biome::Snow, 0.05, 121), 0, 0},
      {"below 0.5", sample(0.49, Biome::Snow, 0.05), -1, 0},
      {"snow biome, flat", sample(200, Biome::Snow), 0, 1},
      {"snow biome, facing minus z", sample(200, Biome::Snow), -0.9, 1},
      {"snow biome, facing plus z", sample(200, Biome::Snow), 0.9, 1},
      {"warm lowland", sample(5, Biome::Grassland, 0.9), 0, 0},
  };
  for (const Case& c : cases) {
    for (double x : {10.5, 3000.25, 7777.0})
      EXPECT_EQ(scene::snow_field(c.s, 12345, c.nz, x, 99.0), c.want) << c.what << " x " << x;
  }
}

TEST(Snow, WinterForestNeedsLandAndNoBeachOrDesert) {
  for (double x = 0; x < 4000; x += 397) {
    EXPECT_EQ(scene::winter_forest(sample(0.4, Biome::Taiga, 0.1), 7, x, 10), 0);
    EXPECT_EQ(scene::winter_forest(sample(60, Biome::Beach, 0.1), 7, x, 10), 0);
    EXPECT_EQ(scene::winter_forest(sample(60, Biome::Desert, 0.1), 7, x, 10), 0);
  }
  // Cold, high taiga lies in winter forest somewhere along a long line.
  double most = 0;
  for (double x = 0; x < 8000; x += 13)
    most = std::fmax(most, scene::winter_forest(sample(120, Biome::Taiga, 0.1), 7, x, 10));
  EXPECT_GT(most, 0.5);
}

TEST(Snow, ColdUplandIsPartlySnowedAndStaysInRange) {
  int some = 0, none = 0;
  for (double x = 0; x < 600; x += 1.7) {
    const double v = scene::snow_field(sample(140, Biome::Tundra, 0.05), 99, -0.2, x, 50);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 1);
    some += v > 0.5;
    none += v == 0;
  }
  EXPECT_GT(some, 0);
  EXPECT_GT(some, none);
}

// snow_at estimates the normal's z from heights one unit either side: flat
// ground gives 0, ground rising towards +z a negative value.
TEST(Snow, SnowAtPassesTheSlopeOfTheTerrain) {
  FixtureTerrain::Options o;
  o.seed = 4242;
  o.temperature = 0.12;
  o.biome = [](double, double) { return uint8_t{Biome::Tundra}; };
  o.ground = [](double, double) { return 120.0; };
  const FixtureTerrain flat(o);
  o.ground = [](double, double z) { return 120.0 + 0.5 * z; };  // rises towards +z
  const FixtureTerrain rising(o);
  // a = 0, b = -1 (one unit either side at 0.5 a unit): nz = -1 / sqrt(5).
  const double nz = -1 / std::sqrt(5.0);
  int differs = 0;
  for (double x = 1; x < 400; x += 3.3) {
    EXPECT_EQ(scene::snow_at(flat, x, 0), scene::snow_field(flat.sample(x, 0), 4242, 0, x, 0));
    const double v = scene::snow_at(rising, x, 0);
    EXPECT_EQ(v, scene::snow_field(rising.sample(x, 0), 4242, nz, x, 0));
    differs += v != scene::snow_at(flat, x, 0);
  }
  EXPECT_GT(differs, 0);
}

}  // namespace
