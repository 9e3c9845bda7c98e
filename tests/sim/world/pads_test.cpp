#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "sim/world/pads.hpp"
#include "sim/world/world_gen.hpp"

namespace {

using world::Pad;
using world::Pads;

TEST(Pads, BlendingAroundARectangle) {
  // Axis-aligned 4 x 2 pad at (100, 100), level 10.
  auto pads = Pads::make({Pad{100, 100, 2, 1, 0, 10}});
  struct Case {
    double x, z, h, want;
  };
  const Case cases[] = {
      {100, 100, 3, 10},          // on the rectangle
      {101.9, 100.9, -50, 10},    // still on it
      {103.5, 100, 4, 7},         // 1.5 outside: w = 0.5, k = 1 -> h + 0.5 (level - h)
      {105, 100, 4, 4},           // exactly 3 outside: untouched
      {100, 104.5, 4, 4},         // beyond the bank
      {300, 300, 4, 4},           // a cell without pads
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(pads->apply(c.x, c.z, c.h), c.want) << c.x << "," << c.z;
  }
  EXPECT_TRUE(pads->touches(103.5, 100));
  EXPECT_FALSE(pads->touches(105, 100));
  EXPECT_FALSE(pads->touches(300, 300));
}

TEST(Pads, OverlappingPadsAverageAndZeroExtentReaches) {
  auto pads = Pads::make({Pad{50, 50, 5, 5, 0.3, 4}, Pad{52, 50, 5, 5, 1.1, 8}});
  EXPECT_EQ(pads->apply(51, 50, 100), 6.0);
  auto dot = Pads::make({Pad{10, 10, 0, 0, 0, 5}});
  EXPECT_EQ(dot->apply(10, 10, 0), 5.0);
  EXPECT_GT(dot->apply(12, 10, 0), 0.0);
  EXPECT_EQ(dot->apply(13.01, 10, 0), 0.0);
}

TEST(Pads, AbsurdExtentsCostABoundedIndex) {
  auto pads = Pads::make({Pad{4096, 4096, 1e12, 1e12, 0, 1}});
  EXPECT_EQ(pads->apply(5000, 5000, 0), 1.0);
  EXPECT_EQ(pads->apply(0, 0, 0), 1.0);
}

TEST(WorldGenPads, RevisionRisesOnlyOnChange) {
  auto g = world::WorldGen::create(0x80000005u, 3);
  const std::vector<Pad> list = {Pad{1000, 1000, 4, 4, 0, 20}};
  g->set_pads(Pads::make(list));
  EXPECT_EQ(g->pads_rev(), 1u);
  EXPECT_TRUE(g->pads_present());
  g->set_pads(Pads::make(list));
  EXPECT_EQ(g->pads_rev(), 1u);
  const std::vector<Pad> with_nan = {Pad{1000, 1000, 4, 4, NAN, 20}};
  g->set_pads(Pads::make(with_nan));
  g->set_pads(Pads::make(with_nan));
  EXPECT_EQ(g->pads_rev(), 3u);
  g->set_pads(Pads::make({}));
  EXPECT_EQ(g->pads_rev(), 4u);
  EXPECT_FALSE(g->pads_present());
}

TEST(WorldGenPads, QueriesSeePadsUnlessRawOrSeedOnly) {
  auto g = world::WorldGen::create(0x80000005u, 3);
  const double natural = g->height_at(1000, 1000);
  g->set_pads(Pads::make({Pad{1000, 1000, 4, 4, 0, natural + 7}}));
  EXPECT_EQ(g->height_at(1000, 1000), natural + 7);
  EXPECT_EQ(g->pad_shift(1000, 1000), 7.0);
  EXPECT_EQ(g->pad_shift(2000, 2000), 0.0);
  EXPECT_EQ(g->terrain(true, 1000, 1000).height, g->seed_terrain(true, 1000, 1000).height);
  // The pads never change river, bank or water.
  const world::Terrain padded = g->terrain(false, 1000, 1000);
  const world::Terrain bare = g->seed_terrain(false, 1000, 1000);
  EXPECT_EQ(padded.river, bare.river);
  EXPECT_EQ(padded.bank, bare.bank);

  double seen_inside = 0, seen_other = 0;
  {
    world::SeedOnly scope;
    std::jthread other([&] { seen_other = g->height_at(1000, 1000); });
    other.join();
    seen_inside = g->height_at(1000, 1000);
    EXPECT_EQ(g->pad_shift(1000, 1000), 7.0);  // pad_shift ignores SEED_ONLY
  }
  EXPECT_EQ(seen_inside, natural);
  EXPECT_EQ(seen_other, natural + 7);
  EXPECT_EQ(g->height_at(1000, 1000), natural + 7);
}

}  // namespace
