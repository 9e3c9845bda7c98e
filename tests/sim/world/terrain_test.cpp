#include <gtest/gtest.h>

#include <cmath>

#include "sim/world/world_gen.hpp"

namespace {

using world::Terrain;
using world::WorldGen;

// The octave factors and weight sums are the doubles the server's loops make.
TEST(TerrainConstants, OctaveFactorsAndSums) {
  double f = 1.0;
  const double want[] = {1.0, 2.03, 4.120899999999999, 8.365426999999997, 16.98181680999999};
  for (double w : want) {
    EXPECT_EQ(f, w);
    f = f * 2.03;
  }
  EXPECT_EQ(1.0 + 0.5, 1.5);
  EXPECT_EQ(1.0 + 0.5 + 0.25 + 0.125 + 0.0625, 1.9375);
  double amp = 1.0, sum = 0.0;
  const double amps[] = {1.0, 0.45, 0.2025, 0.09112500000000001, 0.04100625000000001};
  for (double a : amps) {
    EXPECT_EQ(amp, a);
    sum += amp;
    amp *= 0.45;
  }
  EXPECT_EQ(sum, 1.7846312499999997);
  EXPECT_EQ(0.7 - 0.2, 0.49999999999999994);
  EXPECT_EQ(0.12 - 0.05, 0.06999999999999999);
  EXPECT_EQ(1.8 - 0.6, 1.2000000000000002);
  EXPECT_EQ(0.8 - 0.35, 0.45000000000000007);
}

// The shore profiles only touch land: where the base height is at or below 0
// levels 2 and 3 (same seed, same layers) agree to the bit.
TEST(Terrain, SeaKeepsItsHeightAtLevelsTwoAndThree) {
  auto g2 = WorldGen::create(0x80000321u, 2);
  auto g3 = WorldGen::create(0x80000321u, 3);
  int sea = 0, land_diff = 0;
  for (double z = 20; z < 8192; z += 97) {
    for (double x = 20; x < 8192; x += 97) {
      const double raw = g2->seed_terrain(true, x, z).height;
      const Terrain a = g2->seed_terrain(false, x, z);
      const Terrain b = g3->seed_terrain(false, x, z);
      EXPECT_EQ(a.water, 0.0);
      EXPECT_EQ(b.water, 0.0);
      if (raw <= 0) {
        ++sea;
        ASSERT_EQ(a.height, b.height) << x << "," << z;
        EXPECT_EQ(a.river, b.river);
      } else if (a.height != b.height) {
        ++land_diff;
      }
    }
  }
  EXPECT_GT(sea, 100);
  EXPECT_GT(land_diff, 0);  // level 3's channel floor varies
}

// Far outside the world the island fall-off is at full strength: sea.
TEST(Terrain, OutsideTheWorldIsSea) {
  auto g = WorldGen::create(0x80000321u, 4);
  for (double p : {-6000.0, 15000.0}) {
    const Terrain t = g->seed_terrain(false, p, p * 0.8);
    EXPECT_TRUE(std::isfinite(t.height));
    EXPECT_LT(t.height, -20.0);
    EXPECT_EQ(t.water, 0.0);  // no terrace step in the open sea
  }
}

TEST(Terrain, LevelFourWaterIsAStepOverAChannel) {
  auto g = WorldGen::create(0x80000321u, 4);
  int wet = 0;
  for (double z = 10; z < 8192; z += 53) {
    for (double x = 10; x < 8192; x += 53) {
      const Terrain t = g->seed_terrain(false, x, z);
      if (t.water > 0) {
        ++wet;
        EXPECT_GT(t.river, 0.1);
      }
      EXPECT_GE(t.river, 0.0);
      EXPECT_LE(t.river, 1.0);
      EXPECT_GE(t.bank, 0.0);
      EXPECT_LE(t.bank, 1.0);
    }
  }
  EXPECT_GT(wet, 0);
}

TEST(Terrain, TerraceStepIsFlatThenRises) {
  auto g = WorldGen::bare(0x80000321u, 4);
  for (int band = 0; band < 6; ++band) {
    const double lo = band * 5.0;
    EXPECT_EQ(g->terrace_step(lo + 0.5), lo);  // flat over the band's start
    EXPECT_EQ(g->terrace_step(lo + 4.39), lo); // flat until its last 12 % at most
    const double top = g->terrace_step(lo + 4.9999);
    EXPECT_GT(top, lo);
    EXPECT_LE(top, lo + 5.0);
  }
  EXPECT_EQ(g->river_level(20.0, 1.0), 19.0);
  EXPECT_EQ(g->river_level(22.5, std::nan("")), g->terrace_step(22.5));
}

}  // namespace
