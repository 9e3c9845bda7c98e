// Ground colour and layer weights: the fixed colours, the value noise's
// corners, and the cases of each rule by biome, height and water.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/land/ground.hpp"
#include "sim/world/climate.hpp"
#include "sim/world/random.hpp"
#include "tables/tables.hpp"

namespace {

using namespace scene::land;
using world::Biome;

// Ground and layers draw on several noise fields told apart by offsets from this seed (+7, +11).
// An expectation must use the same offset and cell size as the rule it checks.
constexpr double kSeed = 1234567;

// Height and water are both levels, so the water's depth is water - height. Temperature and
// moisture stay fixed at 0.5, so cases differ only in biome, height and water.
world::TerrainSample sample(uint8_t biome, double height, double water = 0) {
  world::TerrainSample s;
  s.biome = biome;
  s.height = height;
  s.water = water;
  s.temperature = 0.5;
  s.moisture = 0.5;
  return s;
}

Linear biome_colour(uint8_t biome) { return lin_rgb(Biome::info(biome).ground); }

// Smoothstep with t clamped to 0..1, kept apart from the tested code so that expected weights are
// worked out independently. S(0.4) = 0.16 * 2.2 = 0.352.
double S(double t) {
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return t * t * (3 - 2 * t);
}

// Compared bit for bit. The values fit (c / 255)^2.2, so 91 gives about 0.1036. The differences
// are pinned too, because a subtraction rounds on its own.
TEST(Ground, LinearColoursAreTheStatedDoubles) {
  // Shore soil, shallow bed, and the deep bed minus the shallow bed.
  EXPECT_EQ(lin(91), 0.10363409665513738);
  EXPECT_EQ(lin(84), 0.08690125178766034);
  EXPECT_EQ(lin(64), 0.04777575355617064);
  EXPECT_EQ(lin(139), 0.2631747163984916);
  EXPECT_EQ(lin(125), 0.20835965596076741);
  EXPECT_EQ(lin(96), 0.11657577617857154);
  EXPECT_EQ(lin(59) - lin(139), -0.22322754539696602);
  EXPECT_EQ(lin(70) - lin(125), -0.15017247848708198);
  EXPECT_EQ(lin(54) - lin(96), -0.08369985923018772);
}

TEST(Ground, NoiseAtACellCornerIsThatCornersHash) {
  struct Case {
    double seed, cell;
    double fx, fz;
  };
  // Negative corners are among the cases because rounding a cell index toward zero instead of down
  // would pick the wrong corner there.
  for (const Case k : {Case{kSeed, 170, 3, 7}, Case{kSeed + 7, 60, -2, 5}, Case{kSeed + 11, 45, 100, -1},
                       Case{kSeed + 13, 9, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << k.cell << ": " << k.fx << ", " << k.fz);
    // 0x1p-32 is 2^-32, which brings a hash below 2^32 into [0, 1). The position is a whole
    // multiple of the cell, so no neighbouring corner may contribute.
    const double want = world::random::hash_int(k.seed, k.fx, k.fz, 31) * 0x1p-32;
    EXPECT_EQ(value_noise(k.seed, k.cell, k.fx * k.cell, k.fz * k.cell), want);
  }
  // Between corners it stays within [0, 1].
  for (double x = -300; x < 300; x += 13.7) {
    const double v = value_noise(kSeed, 45, x, x * 0.7);
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
}

TEST(Ground, DesertOnDryLandKeepsItsColourAndMixesInSavanna) {
  // Find a point where the Savanna share is above zero (nA above 0.6).
  double x = 0;
  while (value_noise(kSeed + 11, 45, x, 0) <= 0.65) x += 3;
  const auto s = sample(Biome::Desert, 10);
  const Linear c = ground(kSeed, s, x, 0);
  const Linear want = biome_colour(Biome::Desert);
  // Exact equality: neither the Savanna share nor the noise tint may touch the colour here, though
  // the share does change the weights below.
  EXPECT_EQ(c.r, want.r);
  EXPECT_EQ(c.g, want.g);
  EXPECT_EQ(c.b, want.b);
  const auto w = layers(kSeed, s, x, 0);
  // Savanna's weight before normalising, against Desert's 1. At noise 0.7 it is 0.5 * S(0.4) =
  // 0.176, giving shares of about 0.150 and 0.850.
  const double w3 = 0.5 * S((value_noise(kSeed + 11, 45, x, 0) - 0.6) * 4);
  ASSERT_GT(w3, 0);
  EXPECT_DOUBLE_EQ(w[5], 1 / (1 + w3));
  EXPECT_DOUBLE_EQ(w[3], w3 / (1 + w3));
  for (int k : {0, 1, 2, 4, 6, 7}) EXPECT_EQ(w[static_cast<std::size_t>(k)], 0) << k;
}

TEST(Ground, SnowHighUpIsPureSnow) {
  const auto s = sample(Biome::Snow, 50);
  const auto w = layers(kSeed, s, 100, 200);
  EXPECT_EQ(w, (std::array<double, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
  const Linear c = ground(kSeed, s, 100, 200);
  EXPECT_EQ(c.r, biome_colour(Biome::Snow).r);
  EXPECT_EQ(c.b, biome_colour(Biome::Snow).b);
}

TEST(Ground, RiverBedUnderWaterGoesToTheDeepBedColour) {
  const auto s = sample(Biome::River, 0, 2);
  // 1 + 1.5 + 3, all on the wet layer.
  EXPECT_EQ(layers(kSeed, s, 50, 60), (std::array<double, 8>{0, 0, 0, 0, 0, 0, 1, 0}));

  // 0.7 of the way to shore soil, then 0.85 of the way to the deep bed (B =
  // 1), then the noise tint and brightness.
  const Linear c0 = biome_colour(Biome::River);
  const Linear soil{lin(91), lin(84), lin(64)};
  // Written as shallow + (deep - shallow) because in doubles this need not equal lin(59) and its
  // fellows exactly.
  const Linear deep{lin(139) + (lin(59) - lin(139)), lin(125) + (lin(70) - lin(125)),
                    lin(96) + (lin(54) - lin(96))};
  auto blend = [](double a, double b, double k) { return a + k * (b - a); };
  const Linear pre{blend(blend(c0.r, soil.r, 0.7), deep.r, 0.85),
                   blend(blend(c0.g, soil.g, 0.7), deep.g, 0.85),
                   blend(blend(c0.b, soil.b, 0.7), deep.b, 0.85)};
  const double v = value_noise(kSeed, 170, 50, 60);
  const double tint = 2 * v - 1;
  // Brightness runs from 0.94 to 1.06; noise 0.75 gives 1.03.
  const double bright = (value_noise(kSeed + 7, 60, 50, 60) - 0.5) * 0.12 + 1;
  // A positive tint warms the colour and a negative one cools it: at -0.5 the factors are 0.93,
  // 0.99 and 1.05.
  const Linear k = tint > 0 ? Linear{0.16 * tint + 1, 0.05 * tint + 1, 1 - tint * 0.18}
                            : Linear{0.14 * tint + 1, 0.02 * tint + 1, 1 - tint * 0.1};
  const Linear c = ground(kSeed, s, 50, 60);
  EXPECT_NEAR(c.r, pre.r * k.r * bright, 1e-15);
  EXPECT_NEAR(c.g, pre.g * k.g * bright, 1e-15);
  EXPECT_NEAR(c.b, pre.b * k.b * bright, 1e-15);
}

TEST(Ground, WetBeachSandIsDarkest) {
  const auto s = sample(Biome::Beach, -0.3);
  const auto w = layers(kSeed, s, 10, 10);
  // The shares are 1 and 0.6 divided by their sum: 1 / 1.6 = 0.625 and 0.6 / 1.6 = 0.375.
  EXPECT_EQ(w[4], 0.625);
  EXPECT_DOUBLE_EQ(w[6], 0.375);
  for (int k : {0, 1, 2, 3, 5, 7}) EXPECT_EQ(w[static_cast<std::size_t>(k)], 0) << k;
  const Linear c = ground(kSeed, s, 10, 10);
  const Linear sand = biome_colour(Biome::Beach);
  EXPECT_DOUBLE_EQ(c.r, sand.r * 0.58);
  EXPECT_DOUBLE_EQ(c.g, sand.g * 0.54);
  EXPECT_DOUBLE_EQ(c.b, sand.b * 0.45);
  // Dry sand from 0.6 up keeps its colour.
  const Linear dry = ground(kSeed, sample(Biome::Beach, 0.6), 10, 10);
  EXPECT_EQ(dry.r, sand.r);
}

TEST(Ground, ShoreTermStartsBelowOnePointFour) {
  // One position serves every sample, so the noise tint is the same throughout and only height or
  // water can change the outcome.
  const double x = 321, z = 654;
  const auto at = sample(Biome::Grassland, 1.4);
  const auto below = sample(Biome::Grassland, 1.39);
  EXPECT_EQ(layers(kSeed, at, x, z)[6], 0);
  EXPECT_GT(layers(kSeed, below, x, z)[6], 0);
  // The colour moves toward shore soil only below 1.4.
  const Linear a = ground(kSeed, at, x, z);
  const Linear b = ground(kSeed, below, x, z);
  EXPECT_NE(a.r, b.r);
  const auto grass = sample(Biome::Grassland, 20);
  EXPECT_EQ(ground(kSeed, grass, x, z).r, a.r);  // nothing but the tint at 1.4
  // Wet ground: water standing within 0.2 of the ground adds the wet layer.
  auto wet = sample(Biome::Grassland, 20, 19.9);
  EXPECT_GT(layers(kSeed, wet, x, z)[6], 0.7);
  wet.water = 19.7;
  EXPECT_EQ(layers(kSeed, wet, x, z)[6], 0);
}

TEST(Ground, LayerWeightsSumToOneForEveryBiome) {
  for (uint8_t b = 0; b < Biome::kCount; ++b) {
    for (double h : {-2.0, 0.3, 1.0, 5.0, 90.0}) {
      // Printed as int, since a uint8_t would be streamed as a character.
      SCOPED_TRACE(testing::Message() << int(b) << " at " << h);
      const auto w = layers(kSeed, sample(b, h, h < 0 ? 0.5 : 0), 77, 88);
      double sum = 0;
      for (double v : w) {
        // Checked one by one, because a negative weight could still cancel out in the sum.
        EXPECT_GE(v, 0);
        sum += v;
      }
      EXPECT_NEAR(sum, 1, 1e-12);
    }
  }
}

}  // namespace
