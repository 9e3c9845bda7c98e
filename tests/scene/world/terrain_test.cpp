// The hand-built terrain that scene tests stand on: a channel's water level,
// bed, drop, flow and biome where it says, land elsewhere, and no water on a
// world without water surfaces.
#include <gtest/gtest.h>

#include "scene/world/fixture_terrain.hpp"
#include "sim/world/climate.hpp"

namespace {

using scene::FixtureTerrain;

TEST(FixtureTerrain, ChannelWithAKnownDrop) {
  FixtureTerrain::Channel c;
  c.centre_z = 100;
  c.half_width = 5;
  c.depth = 3;
  c.level = 20;
  c.drop_x = 50;
  c.drop = 4;
  c.gradient = 0.1;
  c.x0 = 0;
  c.x1 = 200;
  const FixtureTerrain t = FixtureTerrain::channel(c, 30);
  struct Case {
    double x, z;
    double height, water, flow;
    uint8_t biome;
  };
  const Case cases[] = {
      {10, 100, 20 - 1 - 3, 20 - 1, 1, world::Biome::River},        // upstream
      {49.5, 95, 20 - 4.95 - 3, 20 - 4.95, 1, world::Biome::River},  // the bank's edge
      {50, 105, 20 - 5 - 4 - 3, 20 - 5 - 4, 1, world::Biome::River}, // below the drop
      {50, 105.5, 30, 0, 0, world::Biome::Grassland},               // beside it
      {-1, 100, 30, 0, 0, world::Biome::Grassland},                 // before its start
      {201, 100, 30, 0, 0, world::Biome::Grassland},                // after its end
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x << ", " << k.z);
    EXPECT_DOUBLE_EQ(t.height(k.x, k.z), k.height);
    EXPECT_DOUBLE_EQ(t.water(k.x, k.z), k.water);
    const auto s = t.sample(k.x, k.z);
    EXPECT_EQ(s.biome, k.biome);
    EXPECT_EQ(s.height, t.height(k.x, k.z));
    EXPECT_EQ(s.water, t.water(k.x, k.z));
    EXPECT_EQ(t.surface(k.x, k.z).height, s.height);
    EXPECT_EQ(t.surface(k.x, k.z).water, s.water);
    const auto f = t.flow(k.x, k.z);
    EXPECT_EQ(f.strength, k.flow);
    EXPECT_EQ(f.dx, k.flow);
    EXPECT_EQ(f.dz, 0);
  }
}

TEST(FixtureTerrain, NoWaterSurfacesKeepsTheBed) {
  FixtureTerrain::Options o;
  o.channel = FixtureTerrain::Channel{};
  o.has_water = false;
  o.seed = 77;
  const FixtureTerrain t(o);
  EXPECT_EQ(t.water(0, 0), 0);
  EXPECT_EQ(t.height(0, 0), 5 - 2);
  EXPECT_FALSE(t.has_water());
  EXPECT_EQ(t.seed(), 77u);
  // A weak channel has no flow (presence below 0.05).
  o.has_water = true;
  o.channel->strength = 0.04;
  EXPECT_EQ(FixtureTerrain(o).flow(0, 0).strength, 0);
}

}  // namespace
