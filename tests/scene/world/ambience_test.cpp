// Ambience over hand-built terrains: open sea, heights, groups that count for
// nothing, falling water from the probes and from the generator's falls.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/world/ambience.hpp"
#include "scene/world/fixture_terrain.hpp"
#include "sim/world/climate.hpp"

namespace {

using scene::Ambience;
using scene::FixtureTerrain;
using world::Biome;

TEST(Ambience, OpenSeaIsAllOceanAndWater) {
  const Ambience a = scene::ambience_at(FixtureTerrain::flat(-30, Biome::Ocean), 500, 500, 0);
  EXPECT_DOUBLE_EQ(a.ocean, 1);
  EXPECT_DOUBLE_EQ(a.water, 1);
  EXPECT_EQ(a.forest, 0);
  EXPECT_EQ(a.open, 0);
  EXPECT_EQ(a.dry, 0);
  EXPECT_EQ(a.falls, 0);
  EXPECT_EQ(a.high, 0);
}

TEST(Ambience, GroupsOfEachBiome) {
  struct Case {
    uint8_t biome;
    double forest, open, ocean, dry;
  };
  const Case cases[] = {
      {Biome::Beach, 0, 0, 0, 1},     {Biome::Desert, 0, 0, 0, 1}, {Biome::Grassland, 0, 1, 0, 0},
      {Biome::Savanna, 0, 1, 0, 0},   {Biome::Tundra, 0, 1, 0, 0}, {Biome::Forest, 1, 0, 0, 0},
      {Biome::Taiga, 1, 0, 0, 0},     {Biome::Mountain, 0, 0, 0, 0}, {Biome::Snow, 0, 0, 0, 0},
      {Biome::River, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Ambience a = scene::ambience_at(FixtureTerrain::flat(20, c.biome), 100, 100, 0);
    EXPECT_DOUBLE_EQ(a.forest, c.forest) << int(c.biome);
    EXPECT_DOUBLE_EQ(a.open, c.open) << int(c.biome);
    EXPECT_DOUBLE_EQ(a.ocean, c.ocean) << int(c.biome);
    EXPECT_DOUBLE_EQ(a.dry, c.dry) << int(c.biome);
    EXPECT_EQ(a.water, 0) << int(c.biome);
  }
}

// Forest east of x = 100, grassland west of it: the centre and the rings
// split by weight (centre 2, inner ring 1 each, outer ring 0.6 each; 11.6 in
// all). At (100, 0) the centre, the ring points at angle 0 and those at
// +-60 degrees lie east: 2 + 3 + 1.8 = 6.8 of 11.6 are forest.
TEST(Ambience, WeightsOfTheRings) {
  FixtureTerrain::Options o;
  o.biome = [](double x, double) { return x >= 100 ? uint8_t{Biome::Forest} : uint8_t{Biome::Grassland}; };
  const Ambience a = scene::ambience_at(FixtureTerrain(o), 100, 0, 0);
  EXPECT_NEAR(a.forest, 6.8 / 11.6, 1e-12);
  EXPECT_NEAR(a.open, 4.8 / 11.6, 1e-12);
  EXPECT_NEAR(a.forest + a.open, 1, 1e-12);
}

TEST(Ambience, HighFromTheGroundOrThirtyBelowTheListener) {
  struct Case {
    double ground, y, want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {10, 200, (170.0 - 60) / 120},  // 0.91666...
      {250, 200, 1},
      {10, 0, 0},
      {120, 0, 0.5},    // the ground alone
      {120, nan, 0.5},  // a y that is not a number: the ground alone
      {10, 90, 0},
      {10, 210, 1},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(scene::ambience_at(FixtureTerrain::flat(c.ground), 0, 0, c.y).high, c.want)
        << c.ground << " " << c.y;
}

TEST(Ambience, FallsFromTheWaterSurfaceAndFromTheGenerator) {
  // Level water: no falls from the probes; the generator's own answer counts.
  FixtureTerrain::Channel level;
  level.centre_z = 0;
  level.half_width = 100;
  FixtureTerrain::Options o;
  o.channel = level;
  EXPECT_EQ(scene::ambience_at(FixtureTerrain(o), 0, 0, 0).falls, 0);
  o.falls = 0.4;
  EXPECT_EQ(scene::ambience_at(FixtureTerrain(o), 0, 0, 0).falls, 0.4);

  // A drop of 1 just east of the centre: the centre's probe 4 units east sees
  // it: min(1 * 0.25 / 0.4, 1) * 1 = 0.625.
  FixtureTerrain::Channel drop = level;
  drop.drop_x = 2;
  drop.drop = 1;
  o.channel = drop;
  o.falls = 0;
  EXPECT_DOUBLE_EQ(scene::ambience_at(FixtureTerrain(o), 0, 0, 0).falls, 0.625);
  // Seen only from the outer ring (60 units west of it): 0.625 * 0.45.
  o.channel->drop_x = 62;
  EXPECT_DOUBLE_EQ(scene::ambience_at(FixtureTerrain(o), 0, 0, 0).falls, 0.625 * 0.45);
  // A drop of 2 saturates: 1 from the centre.
  o.channel->drop_x = 2;
  o.channel->drop = 2;
  EXPECT_DOUBLE_EQ(scene::ambience_at(FixtureTerrain(o), 0, 0, 0).falls, 1);
}

TEST(Ambience, WaterCountsSamplesUnderTheirWaterLevel) {
  // A channel 50 wide through the centre: the centre and the inner ring
  // points at angle 0 and 180 degrees lie in it (z = 0), the others at
  // |z| = 21.7 and more do not: 2 + 2 + 0.6 * 2 = 5.2 of 11.6.
  FixtureTerrain::Channel c;
  c.centre_z = 0;
  c.half_width = 20;
  FixtureTerrain::Options o;
  o.channel = c;
  const Ambience a = scene::ambience_at(FixtureTerrain(o), 0, 0, 0);
  EXPECT_NEAR(a.water, 5.2 / 11.6, 1e-12);
}

}  // namespace
