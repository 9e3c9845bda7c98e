// Mist emitters over a straight channel with a known drop: one fall emitter
// where it must be, rapids capped at two per cell, nothing over level water,
// narrow streams or worlds without water surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/world/fixture_terrain.hpp"
#include "scene/world/mist.hpp"
#include "sim/world/random.hpp"

namespace {

using scene::FixtureTerrain;
using scene::mist::Emitter;

// A channel 8 wide along z = 8 (rows z = 5, 7, 9 and 11 of cell (0, 0) are
// in it), water at 5 falling by 2 where x passes drop_x.
FixtureTerrain::Channel falls_channel(double drop_x) {
  FixtureTerrain::Channel c;
  c.centre_z = 8;
  c.half_width = 4;
  c.depth = 2;
  c.level = 5;
  c.drop_x = drop_x;
  c.drop = 2;
  return c;
}

std::vector<Emitter> falls_of(const std::vector<Emitter>& all) {
  std::vector<Emitter> out;
  for (const Emitter& e : all)
    if (e.fall_strength > 0) out.push_back(e);
  return out;
}

TEST(Mist, OneFallEmitterAtTheFootOfAKnownDrop) {
  const FixtureTerrain t = FixtureTerrain::channel(falls_channel(8.5));
  const std::vector<Emitter> all = scene::mist::scan(t, 0, 0);
  const std::vector<Emitter> falls = falls_of(all);
  // Samples x = 5 and 7 of every wet row see the drop within 4 units; the
  // first makes the emitter, the others' feet lie within 6 units of it.
  ASSERT_EQ(falls.size(), 1u);
  const Emitter& e = falls[0];
  EXPECT_EQ(e.x, 5 + 4.5);  // 4.5 downstream of the sample (5, 5)
  EXPECT_EQ(e.z, 8);        // centred across the stream
  EXPECT_EQ(e.y, 3);        // the pool below, more than 1 under the sample's 5
  EXPECT_EQ(e.flow_x, 1);
  EXPECT_EQ(e.flow_z, 0);
  EXPECT_EQ(e.fall_strength, 0.5);
  EXPECT_EQ(e.rapids_strength, 0);
  EXPECT_EQ(e.half_width, 4);
  EXPECT_EQ(e.jitter, world::random::hash_int(1, 5, 5, 41) * 0x1p-32);
  // The rest are rapids from the steep samples just below the drop.
  EXPECT_LE(all.size() - falls.size(), 2u);
  for (const Emitter& r : all) {
    EXPECT_FALSE(r.fall_strength > 0 && r.rapids_strength > 0);
    EXPECT_GE(r.half_width, 0.5);
    EXPECT_GE(r.jitter, 0);
    EXPECT_LT(r.jitter, 1);
  }
}

TEST(Mist, AnEmitterMayLieOutsideTheCellThatFoundIt) {
  const FixtureTerrain t = FixtureTerrain::channel(falls_channel(16.5));
  const std::vector<Emitter> falls = falls_of(scene::mist::scan(t, 0, 0));
  ASSERT_EQ(falls.size(), 1u);
  EXPECT_EQ(falls[0].x, 13 + 4.5);  // beyond x = 16
  // The next cell holds no sample above the drop: no fall there.
  EXPECT_TRUE(falls_of(scene::mist::scan(t, 1, 0)).empty());
}

TEST(Mist, RapidsOnSteepWaterAtMostTwoPerCell) {
  FixtureTerrain::Channel c = falls_channel(0);
  c.drop = 0;
  c.level = 40;
  c.gradient = 0.5;  // 2 units per 4: steep, but not level below, so no fall
  const FixtureTerrain t = FixtureTerrain::channel(c);
  for (int64_t cx : {0, 1, 2}) {
    const std::vector<Emitter> all = scene::mist::scan(t, cx, 0);
    ASSERT_EQ(all.size(), 2u) << cx;
    for (const Emitter& e : all) {
      EXPECT_EQ(e.fall_strength, 0);
      EXPECT_EQ(e.rapids_strength, 0.5);
      EXPECT_EQ(e.z, 8);
      EXPECT_EQ(e.half_width, 4);
      EXPECT_EQ(e.y, t.water(e.x, 8));  // the level at the sample itself
    }
  }
}

TEST(Mist, NothingFromLevelWaterNarrowStreamsOrDryWorlds) {
  FixtureTerrain::Channel level = falls_channel(0);
  level.drop = 0;
  EXPECT_TRUE(scene::mist::scan(FixtureTerrain::channel(level), 0, 0).empty());

  FixtureTerrain::Options dry;
  dry.channel = falls_channel(8.5);
  dry.has_water = false;
  EXPECT_TRUE(scene::mist::scan(FixtureTerrain(dry), 0, 0).empty());
  EXPECT_TRUE(scene::mist::scan(FixtureTerrain::flat(10), 0, 0).empty());

  // A stream on the row z = 9: at half width 0.49 the span across it is 0,
  // at 0.5 it is one unit and the fall is emitted.
  for (double half : {0.49, 0.5}) {
    FixtureTerrain::Channel narrow = falls_channel(8.5);
    narrow.centre_z = 9;
    narrow.half_width = half;
    const std::vector<Emitter> all = scene::mist::scan(FixtureTerrain::channel(narrow), 0, 0);
    if (half < 0.5) {
      EXPECT_TRUE(all.empty());
    } else {
      ASSERT_EQ(falls_of(all).size(), 1u);
      EXPECT_EQ(falls_of(all)[0].half_width, 0.5);
    }
  }
}

TEST(Mist, CellsAnywhereAreScanned) {
  FixtureTerrain::Channel c = falls_channel(-1e6 + 8.5);
  c.centre_z = -1e6 + 8;
  c.level = 1e6;
  const FixtureTerrain t = FixtureTerrain::channel(c);
  const std::vector<Emitter> falls = falls_of(scene::mist::scan(t, -62500, -62500));
  ASSERT_EQ(falls.size(), 1u);
  EXPECT_EQ(falls[0].z, -1e6 + 8);
  // Extreme cells answer without failing.
  EXPECT_TRUE(scene::mist::scan(t, INT64_MAX, INT64_MIN).empty());
}

}  // namespace
