/*
 * Checks how a world generator is configured and that its queries agree with one another. Seed and
 * version give a level, and the level turns features on; the tests follow that path from the level
 * table to the switches, the noise layers and the terrain and water queries. Generators from
 * bare() have no drainage, which suffices for switches, noise and raw terrain, while create()
 * serves the full queries. The last tests cover drainage: where it stays absent, and what a carved
 * query does without it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/fatal.hpp"
#include "sim/world/world_gen.hpp"

namespace {

using world::WorldGen;

TEST(WorldGenLevel, FromSeedAndVersion) {
  struct Case {
    uint32_t seed;
    uint8_t version;
    uint8_t level;
  };
  // With the top bit of the seed clear the level is 1 whatever the version. With it set the level
  // is the version held between 2 and 7: version 0 gives 2, version 4 gives 4 and version 255
  // gives 7.
  const Case cases[] = {
      {0x7FFFFFFFu, 7, 1},   {0x7FFFFFFFu, 0, 1},  {0u, 255, 1},
      {0x80000000u, 0, 2},   {0x80000000u, 1, 2},  {0x80000000u, 2, 2},
      {0x80000000u, 3, 3},   {0x80000000u, 4, 4},  {0x80000000u, 5, 5},
      {0x80000000u, 6, 6},   {0x80000000u, 7, 7},  {0x80000000u, 9, 7},
      {0xFFFFFFFFu, 255, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world::generation_level(c.seed, c.version), c.level)
        << std::hex << c.seed << std::dec << " v" << int(c.version);
  }
}

TEST(WorldGenLevel, SwitchesFollowTheLevel) {
  struct Case {
    uint32_t seed;
    uint8_t version;
    bool groves, shore_noise, has_water, has_drainage, ridged, desert_rule;
  };
  // Each row adds to the one before: shore noise from level 3, water from 4, drainage from 5,
  // ridges from 6, the desert rule at 7. Groves follow bit 30 of the seed instead, but count only
  // when bit 31 is set too.
  const Case cases[] = {
      {0x40000000u, 7, false, false, false, false, false, false},  // bit 30 alone: level 1
      {0xC0000000u, 2, true, false, false, false, false, false},
      {0x80000000u, 3, false, true, false, false, false, false},
      {0xC0000001u, 4, true, true, true, false, false, false},
      {0x80000000u, 5, false, true, true, true, false, false},
      {0x80000000u, 6, false, true, true, true, true, false},
      {0xC0000000u, 7, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    auto g = WorldGen::bare(c.seed, c.version);
    SCOPED_TRACE(testing::Message() << std::hex << c.seed << std::dec << " v" << int(c.version));
    EXPECT_EQ(g->seed, c.seed);
    EXPECT_EQ(g->groves, c.groves);
    EXPECT_EQ(g->shore_noise, c.shore_noise);
    EXPECT_EQ(g->has_water, c.has_water);
    EXPECT_EQ(g->has_drainage, c.has_drainage);
    EXPECT_EQ(g->ridged, c.ridged);
    EXPECT_EQ(g->desert_rule, c.desert_rule);
    EXPECT_FALSE(g->pads_present());
    EXPECT_EQ(g->pads_rev(), 0u);
    // Null even in the rows where has_drainage is true: the switch says that the level calls for
    // drainage, not that a bare generator holds it.
    EXPECT_EQ(g->drainage(), nullptr);
  }
}

TEST(WorldGen, LayersComeFromOneStreamInOrder) {
  auto g = WorldGen::bare(0x80001234u, 4);
  auto stream = world::random::mulberry32(0x80001234u);
  for (int k = 0; k < 10; ++k) {
    // One stream feeds all ten layers in turn, so layer k depends on the draws made before it. An
    // extra draw or a swapped layer would change the later ones, and with them existing worlds.
    const world::Noise2D layer = world::Noise2D::make(stream);
    EXPECT_EQ(g->noise(k).perm(), layer.perm()) << "layer " << k;
  }
}

// Scans a coarse grid for the first point matching `pred`.
template <typename Pred>
bool find_point(const WorldGen& g, Pred pred, double& fx, double& fz) {
  // Steps of 61 give 134 positions on each axis, at most 17956 samples. When nothing matches, fx
  // and fz are left unwritten, so callers assert on the result before using the point.
  for (double z = 40; z < 8192; z += 61) {
    for (double x = 40; x < 8192; x += 61) {
      if (pred(g.seed_terrain(false, x, z), x, z)) {
        fx = x;
        fz = z;
        return true;
      }
    }
  }
  return false;
}

TEST(WorldGen, NoWaterBelowLevelFourEvenUnderSea) {
  for (uint8_t version : {2, 3}) {
    auto g = WorldGen::create(0x80000077u, version);
    double x = 0, z = 0;
    // Ground below -5 is where a sea would show, so a zero here tells more than a zero on dry
    // land.
    ASSERT_TRUE(find_point(*g, [](const world::Terrain& t, double, double) { return t.height < -5; }, x, z));
    EXPECT_EQ(g->water_at(x, z), 0.0);
    EXPECT_EQ(g->surface_at(x, z).water, 0.0);
    EXPECT_EQ(g->standing_at(x, z), 0.0);
  }
  auto g1 = WorldGen::create(0x00000077u, 0);
  EXPECT_EQ(g1->water_at(100, 100), 0.0);
  EXPECT_EQ(g1->standing_at(100, 100), 0.0);
}

TEST(WorldGen, LevelFourQueriesSeeTheWater) {
  auto g = WorldGen::create(0x80000077u, 4);
  double x = 0, z = 0;
  ASSERT_TRUE(find_point(*g, [](const world::Terrain& t, double, double) { return t.water > 0; }, x, z));
  const world::Terrain t = g->terrain(false, x, z);
  EXPECT_EQ(g->water_at(x, z), t.water);
  EXPECT_EQ(g->surface_at(x, z).water, t.water);
  EXPECT_EQ(g->surface_at(x, z).height, t.height);
  // Only a lower bound: standing water may not be less than the terrain's own water at that point.
  EXPECT_GE(g->standing_at(x, z), t.water);
  EXPECT_EQ(g->height_at(x, z), t.height);
}

TEST(WorldGen, GroundRoundsTheDoubleHeight) {
  auto g = WorldGen::create(0x80000010u, 3);
  const sim::Ground& ground = *g;
  for (float x : {100.25f, 2048.5f, 4000.0f, 7001.75f}) {
    const float z = x * 0.61f;
    // The float coordinates widen to double exactly, so both calls ask about the same point and
    // the only rounding is that of the resulting height.
    EXPECT_EQ(ground.height(x, z), static_cast<float>(g->height_at(x, z)));
  }
}

TEST(WorldGen, SameSeedSameAnswersAcrossGeneratorsAndThreads) {
  auto a = WorldGen::create(0x8ABCDEF1u, 4);
  auto b = WorldGen::create(0x8ABCDEF1u, 4);
  constexpr int kN = 4000;
  auto point = [](int i, double& x, double& z) {
    // 7919 is odd, so i * 7919 modulo 8192 does not repeat within the 4000 points. The largest
    // product, 3999 * 104729 = 418811271, still fits in an int.
    x = (i * 7919) % 8192 + 0.37;
    z = (i * 104729) % 8192 + 0.61;
  };
  std::vector<world::TerrainSample> ref(kN);
  for (int i = 0; i < kN; ++i) {
    double x, z;
    point(i, x, z);
    ref[i] = a->sample(x, z);
  }
  // One counter for each thread, so the workers write to separate elements and need no lock.
  std::vector<int> bad(4, 0);
  {
    // The jthreads join when this scope closes, which must come before the counters are read
    // below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Thread t takes points t, t + 4, t + 8 and so on: each point is sampled once, in an order
        // unlike that of the reference pass.
        for (int i = t; i < kN; i += 4) {
          double x, z;
          point(i, x, z);
          const world::TerrainSample s = b->sample(x, z);
          if (std::memcmp(&s.height, &ref[i].height, sizeof(double)) != 0 || s.biome != ref[i].biome ||
              s.moisture != ref[i].moisture || s.temperature != ref[i].temperature ||
              s.water != ref[i].water) {
            ++bad[t];
          }
        }
      });
    }
  }
  for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

TEST(WorldGen, RawTerrainAtEveryLevel) {
  for (uint8_t version : {1, 2, 3, 4, 5, 6, 7}) {
    auto g = WorldGen::bare(0x80000042u, version);
    // Raw terrain leaves out rivers, banks and water, so it needs no drainage and a bare generator
    // will do even at levels 5 to 7.
    const world::Terrain t = g->seed_terrain(true, 3000, 4100);
    EXPECT_TRUE(std::isfinite(t.height));
    EXPECT_EQ(t.river, 0.0);
    EXPECT_EQ(t.bank, 0.0);
    EXPECT_EQ(t.water, 0.0);
  }
}

TEST(WorldGen, DrainageGivenBelowLevelFiveIsReleased) {
  auto g = WorldGen::with_drainage(0x80000001u, 4, nullptr);
  EXPECT_EQ(g->drainage(), nullptr);
  EXPECT_EQ(g->level, 4);
}

// A type of its own, so that EXPECT_THROW accepts only the exception thrown by the hook below.
struct FatalThrown : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(WorldGen, CarvedQueryWithoutDrainageIsFatal) {
  auto g = WorldGen::bare(0x80000000u, 5);
  // Throwing from the hook turns the fatal error into something the test can catch. The hook is
  // shared by the process, so the previous one is put back at the end; otherwise later tests would
  // run with this one.
  auto previous = common::set_fatal_hook([](const std::string& m) { throw FatalThrown(m); });
  EXPECT_THROW((void)g->seed_terrain(false, 100, 100), FatalThrown);
  EXPECT_NO_THROW((void)g->seed_terrain(true, 100, 100));
  common::set_fatal_hook(std::move(previous));
}

}  // namespace
