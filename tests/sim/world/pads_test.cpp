#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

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

TEST(Pads, NonFiniteFieldsFlattenNothing) {
  // Each of these would otherwise count every point of its cells as "on" the
  // pad (a NaN offset reads as inside) or spread NaN into the terrain.
  const std::vector<Pad> bad = {
      Pad{NAN, 10, 2, 2, 0, 5},  Pad{10, 10, 2, 2, NAN, 5},      Pad{10, 10, 2, 2, 0, NAN},
      Pad{10, 10, INFINITY, 2, 0, 5}, Pad{10, INFINITY, 2, 2, 0, 5}, Pad{10, 10, 2, 2, 0, -INFINITY},
  };
  for (const Pad& p : bad) {
    auto pads = Pads::make({p, Pad{20, 20, 1, 1, 0, 9}});
    EXPECT_EQ(pads->list().size(), 2u);  // still listed, so list comparison sees it
    EXPECT_EQ(pads->apply(10, 10, 3), 3.0);
    EXPECT_EQ(pads->apply(0.5, 0.5, 3), 3.0);
    EXPECT_FALSE(pads->touches(10, 10));
    EXPECT_EQ(pads->apply(20, 20, 3), 9.0);  // the finite pad beside it still works
  }
  // A non-finite point stands on no pad, even in a cell that has pads.
  auto pads = Pads::make({Pad{10, 10, 40, 40, 0, 5}});
  EXPECT_TRUE(std::isnan(pads->apply(NAN, 10, NAN)));
  EXPECT_EQ(pads->apply(10, INFINITY, 1), 1.0);
  EXPECT_FALSE(pads->touches(NAN, NAN));
}

TEST(Pads, RotatedPadAndMixedBanks) {
  // A 10 x 2 pad turned a quarter: its long side runs along z.
  auto pads = Pads::make({Pad{100, 100, 5, 1, M_PI / 2, 6}});
  EXPECT_EQ(pads->apply(100, 104.5, 0), 6.0);
  EXPECT_EQ(pads->apply(100.9, 100, 0), 6.0);
  EXPECT_EQ(pads->apply(104.5, 100, 0), 0.0);  // 3.5 outside across the short side
  // Between two pads: the banks' levels are weighted by w / (1 - w) and the
  // strongest bank sets how far the height moves.
  auto two = Pads::make({Pad{200, 200, 1, 1, 0, 10}, Pad{205, 200, 1, 1, 0, 20}});
  // 1.5 outside each: w = 0.5 both, k = 1 both, mean level 15, moved half way.
  EXPECT_DOUBLE_EQ(two->apply(202.5, 200, 5), 10.0);
}

TEST(PadLevel, SamplesTheRotatedFootprint) {
  // Half extents below 1 sample 3 x 3: the corners, edge midpoints and centre.
  std::vector<std::pair<double, double>> seen;
  auto record = [&](double x, double z) {
    seen.emplace_back(x, z);
    return 0.0;
  };
  auto r = world::pads::pad_level(record, 50, 60, 0.5, 0.25, 0);
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen.front(), (std::pair<double, double>{49.5, 59.75}));
  EXPECT_EQ(seen[4], (std::pair<double, double>{50, 60}));
  EXPECT_EQ(seen.back(), (std::pair<double, double>{50.5, 60.25}));
  EXPECT_TRUE(r.flat);
  EXPECT_EQ(r.level, 0.0);

  // Half extents 2 and 1.2: ceil(4) = 4 and ceil(2.4) = 3 steps, 5 x 4 samples.
  seen.clear();
  world::pads::pad_level(record, 0, 0, 2, 1.2, 0.7);
  EXPECT_EQ(seen.size(), 20u);
  // Turned by a quarter, the footprint's x axis runs along -z.
  seen.clear();
  world::pads::pad_level(record, 10, 10, 2, 0.5, M_PI / 2);
  EXPECT_NEAR(seen.front().first, 9.5, 1e-12);
  EXPECT_NEAR(seen.front().second, 12, 1e-12);
}

TEST(PadLevel, FlatnessAndLevel) {
  struct Case {
    double slope;  // height rise per unit along x
    bool flat;
    double level;
  };
  // Over a footprint 4 wide the samples span 4 x slope.
  const Case cases[] = {{0.0, true, 7.0}, {0.625, true, 7.0}, {0.63, false, 7.0}, {2.0, false, 7.0}};
  for (const Case& c : cases) {
    auto ramp = [&](double x, double) { return 7.0 + (x - 30) * c.slope; };
    auto r = world::pads::pad_level(ramp, 30, 30, 2, 2, 0);
    EXPECT_EQ(r.flat, c.flat) << c.slope;
    EXPECT_DOUBLE_EQ(r.level, c.level) << c.slope;
    EXPECT_NEAR(r.highest - r.lowest, 4 * c.slope, 1e-12);
  }
  // NaN samples are ignored; with none left the footprint is not flat.
  auto holes = [](double x, double) { return x < 30 ? NAN : 1.0; };
  auto r = world::pads::pad_level(holes, 30, 30, 2, 2, 0);
  EXPECT_TRUE(r.flat);
  EXPECT_EQ(r.level, 1.0);
  auto none = world::pads::pad_level([](double, double) { return NAN; }, 30, 30, 2, 2, 0);
  EXPECT_FALSE(none.flat);
  EXPECT_TRUE(std::isnan(none.level));
  // An absurd footprint costs a bounded number of samples.
  size_t calls = 0;
  world::pads::pad_level([&](double, double) { ++calls; return 0.0; }, 0, 0, 1e12, 1e12, 0);
  const size_t side = world::pads::kMaxPadSamples + 1;
  EXPECT_EQ(calls, side * side);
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
