#include "sim/map/territory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "sim/map/hex.hpp"

namespace {

using map::territory::GroundSample;
using map::territory::TileInfo;

constexpr uint8_t kOcean = 0, kBeach = 1, kGrass = 2, kForest = 3, kMountain = 8, kRiver = 10;

// Answers scripted samples in call order (the tile's fixed sampling order)
// and records where it was asked.
struct Script {
  std::vector<GroundSample> samples;
  mutable std::vector<map::hex::Point> asked;
  GroundSample operator()(double x, double z) const {
    asked.push_back({x, z});
    return samples.at(asked.size() - 1);
  }
};

// n samples of one kind, appended in order.
void add(std::vector<GroundSample>& v, int n, double height, uint8_t biome) {
  for (int i = 0; i < n; ++i) v.push_back({height, biome});
}

TEST(TerritoryTile, SamplesCentreThenInnerThenOuterRing) {
  Script s;
  add(s.samples, 19, 1.0, kGrass);
  map::territory::tile_info(s, 3, -2);
  ASSERT_EQ(s.asked.size(), 19u);
  const map::hex::Point c = map::hex::hex_center(3, -2);
  EXPECT_EQ(s.asked[0], c);
  // Angle 0 of each ring lies straight along +x.
  EXPECT_EQ(s.asked[1], (map::hex::Point{c.x + 57.6, c.z}));
  EXPECT_EQ(s.asked[7], (map::hex::Point{c.x + 102.4, c.z}));
  // Rings go round by increasing angle: the second inner sample is at 60
  // degrees (+z), the fourth outer one at 90 degrees.
  EXPECT_GT(s.asked[2].z, c.z + 49);
  EXPECT_NEAR(s.asked[10].x, c.x, 1e-9);
  EXPECT_NEAR(s.asked[10].z, c.z + 102.4, 1e-9);
  for (int i = 1; i < 19; ++i) {
    const double d = std::hypot(s.asked[i].x - c.x, s.asked[i].z - c.z);
    EXPECT_NEAR(d, i < 7 ? 57.6 : 102.4, 1e-9) << i;
  }
}

TEST(TerritoryTile, DominantBiomeRule) {
  struct Case {
    const char* name;
    std::vector<GroundSample> samples;
    uint8_t biome;
    int land_samples;
    double height;
  };
  std::vector<Case> cases;
  {
    Case c{"all sea", {}, kOcean, 0, 0.0};
    add(c.samples, 19, -5.0, kOcean);
    cases.push_back(c);
  }
  {
    // 10 land of 19: the 9 Ocean samples weigh 4.5, below Grassland's 8.
    Case c{"mostly land halves ocean", {}, kGrass, 10, 3.0};
    add(c.samples, 9, -1.0, kOcean);
    add(c.samples, 8, 3.0, kGrass);
    add(c.samples, 2, 3.0, kForest);
    cases.push_back(c);
  }
  {
    // 9 land of 19: Ocean weighs in full (10 > 9).
    Case c{"mostly sea keeps ocean", {}, kOcean, 9, 2.0};
    add(c.samples, 9, 2.0, kGrass);
    add(c.samples, 10, -1.0, kOcean);
    cases.push_back(c);
  }
  {
    // A lake on high ground is land of the River biome, and weighs half.
    Case c{"river halved on land", {}, kForest, 19, 10.0};
    add(c.samples, 7, 10.0, kRiver);
    add(c.samples, 6, 10.0, kForest);
    add(c.samples, 6, 10.0, kGrass);
    cases.push_back(c);
  }
  {
    // Equal counts: the biome seen first wins, whichever it is.
    Case a{"tie goes to first seen (forest)", {}, kForest, 18, 1.0};
    add(a.samples, 1, -3.0, kBeach);
    add(a.samples, 9, 1.0, kForest);
    add(a.samples, 9, 1.0, kGrass);
    cases.push_back(a);
    Case b{"tie goes to first seen (grass)", {}, kGrass, 18, 1.0};
    add(b.samples, 1, -3.0, kBeach);
    add(b.samples, 1, 1.0, kGrass);
    add(b.samples, 9, 1.0, kForest);
    add(b.samples, 8, 1.0, kGrass);
    cases.push_back(b);
  }
  {
    // Height exactly 0 is not land; the mean covers land samples only.
    Case c{"zero height is not land", {}, kBeach, 2, 3.0};
    add(c.samples, 17, 0.0, kBeach);
    add(c.samples, 1, 2.0, kBeach);
    add(c.samples, 1, 4.0, kBeach);
    cases.push_back(c);
  }
  {
    // Bad heights never count as land.
    Case c{"nan height", {}, kMountain, 1, 50.0};
    add(c.samples, 18, std::numeric_limits<double>::quiet_NaN(), kMountain);
    add(c.samples, 1, 50.0, kMountain);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    Script s{c.samples, {}};
    const TileInfo t = map::territory::tile_info(s, 0, 0);
    EXPECT_EQ(t.biome, c.biome) << c.name;
    EXPECT_EQ(t.land, c.land_samples / 19.0) << c.name;
    EXPECT_EQ(t.height, c.height) << c.name;
    EXPECT_EQ(t.food, map::territory::food_rate(c.biome) * t.land) << c.name;
    EXPECT_EQ(t.wood, map::territory::wood_rate(c.biome) * t.land) << c.name;
    EXPECT_EQ(t.stone, map::territory::stone_rate(c.biome) * t.land) << c.name;
  }
}

TEST(TerritoryTile, MeanHeightAndYields) {
  Script s;
  for (int i = 1; i <= 10; ++i) s.samples.push_back({i * 1.1, kMountain});
  add(s.samples, 9, -2.0, kOcean);
  const TileInfo t = map::territory::tile_info(s, 0, 0);
  double sum = 0;
  for (int i = 1; i <= 10; ++i) sum += i * 1.1;
  EXPECT_EQ(t.biome, kMountain);
  EXPECT_EQ(t.land, 10.0 / 19.0);
  EXPECT_EQ(t.height, sum / 10.0);
  EXPECT_EQ(t.food, 0.0);
  EXPECT_EQ(t.wood, 0.05 * (10.0 / 19.0));
  EXPECT_EQ(t.stone, 0.6 * (10.0 / 19.0));
}

TEST(TerritoryTile, YieldTable) {
  struct Rates {
    double food, wood, stone;
  };
  const Rates want[11] = {{0, 0, 0},     {0.25, 0, 0.05}, {0.6, 0.1, 0},   {0.2, 0.6, 0},
                          {0.45, 0.05, 0.05}, {0, 0, 0.25}, {0.1, 0.5, 0.05}, {0.1, 0, 0.15},
                          {0, 0.05, 0.6}, {0, 0, 0.25},   {0, 0, 0}};
  for (uint8_t b = 0; b < 11; ++b) {
    Script s;
    add(s.samples, 19, 1.0, b);
    const TileInfo t = map::territory::tile_info(s, 0, 0);
    EXPECT_EQ(t.biome, b);
    EXPECT_EQ(t.food, want[b].food) << int(b);
    EXPECT_EQ(t.wood, want[b].wood) << int(b);
    EXPECT_EQ(t.stone, want[b].stone) << int(b);
  }
  // A biome number outside the table yields nothing rather than reading past it.
  Script s;
  add(s.samples, 19, 1.0, 200);
  const TileInfo t = map::territory::tile_info(s, 0, 0);
  EXPECT_EQ(t.biome, 200);
  EXPECT_EQ(t.food + t.wood + t.stone, 0.0);
}

TEST(TileCache, KeysBySeedLevelAndHex) {
  using map::territory::WorldKey;
  EXPECT_EQ(map::territory::cache_key(WorldKey{12345, 7}, 3, -2), "12345:7:3,-2");
  EXPECT_EQ(map::territory::cache_key(WorldKey{4294967295u, 1}, -0.0, 0), "4294967295:1:0,0");
  EXPECT_EQ(map::territory::cache_key(WorldKey{0, 0}, std::nan(""), 1), "0:0:NaN,1");
}

TEST(TileCache, ComputesOnceAndKeepsWorldsApart) {
  using map::territory::WorldKey;
  std::atomic<int> calls = 0;
  const auto land = [&](double, double) {
    ++calls;
    return GroundSample{5.0, kForest};
  };
  const auto sea = [&](double, double) {
    ++calls;
    return GroundSample{-5.0, kOcean};
  };
  map::territory::TileCache cache;
  const TileInfo a = cache.get(WorldKey{1, 4}, land, 3, -2);
  EXPECT_EQ(calls, 19);
  EXPECT_EQ(cache.get(WorldKey{1, 4}, land, 3, -2), a);
  EXPECT_EQ(calls, 19) << "a hit must not sample";
  EXPECT_EQ(a.biome, kForest);

  // Same hex of another seed: a second entry with its own value.
  const TileInfo b = cache.get(WorldKey{2, 4}, sea, 3, -2);
  EXPECT_EQ(calls, 38);
  EXPECT_EQ(b.biome, kOcean);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.get(WorldKey{1, 4}, sea, 3, -2), a) << "world 1's tile is served from the cache";

  // Same seed under another generation level is another world too: its
  // tile is sampled, not served from the first world's entry.
  EXPECT_EQ(cache.get(WorldKey{1, 7}, sea, 3, -2), b);
  EXPECT_EQ(calls, 57);
  EXPECT_EQ(cache.size(), 3u);

  // A hex parsed from a bad key is just another entry.
  const map::hex::Hex bad = map::hex::parse_hex_key("x");
  cache.get(WorldKey{1, 4}, land, bad.q, bad.r);
  EXPECT_EQ(cache.size(), 4u);
}

TEST(TileCache, ThreadsAgreeWithDirectSampling) {
  // A position-dependent sampler, so that every hex has its own value.
  const auto ground = [](double x, double z) {
    const double h = std::sin(x * 0.013) * 40 + std::cos(z * 0.007) * 30;
    return GroundSample{h, static_cast<uint8_t>(h > 20 ? kMountain : h > 0 ? kGrass : kOcean)};
  };
  const std::vector<map::hex::Hex> hexes = map::hex::all_hexes();
  map::territory::TileCache cache;
  std::vector<std::jthread> threads;
  std::atomic<int> mismatches = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < hexes.size(); ++i) {
        const auto& h = hexes[(i * 7 + t * 101) % hexes.size()];
        if (!(cache.get(map::territory::WorldKey{7, 1}, ground, h.q, h.r) == map::territory::tile_info(ground, h.q, h.r)))
          ++mismatches;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(cache.size(), hexes.size());
}

TEST(RelationKey, NumericOrderWithTextsUnchanged) {
  struct Case {
    const char* a;
    const char* b;
    const char* key;
  };
  const Case cases[] = {
      {"12", "3", "3:12"},     {"3", "12", "3:12"},    // numeric, not text order
      {"7", "7.0", "7.0:7"},   {"7.0", "7", "7:7.0"},  // equal numbers: b first
      {"x", "7", "7:x"},       {"7", "x", "x:7"},      // NaN: b first
      {" 5", "10", " 5:10"},   {"0x10", "15", "15:0x10"},
      {"-4", "2", "-4:2"},     {"", "1", ":1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map::territory::relation_key(c.a, c.b), c.key) << c.a << " / " << c.b;
  }
}

}  // namespace
