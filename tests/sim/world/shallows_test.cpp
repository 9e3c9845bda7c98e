#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "sim/world/pads.hpp"
#include "sim/world/shallows.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/support/refuse_threads.hpp"

namespace {

using world::Shallows;
using world::shallows::water_sheet;

// A square grid of ground heights with some samples wet at a given surface;
// dry samples start with their surface 3 below the ground, as the cache
// sets them.
struct Grid {
  uint32_t n;
  std::vector<float> heights, surface;
  std::vector<uint8_t> wet;
  explicit Grid(uint32_t side, float ground = 0) : n(side), heights(side * side, ground), surface(side * side), wet(side * side, 0) {
    for (size_t i = 0; i < heights.size(); ++i) surface[i] = heights[i] - 3;
  }
  size_t at(uint32_t row, uint32_t col) const { return row * n + col; }
  void ground(uint32_t col, float h) {  // a whole column
    for (uint32_t r = 0; r < n; ++r) {
      heights[at(r, col)] = h;
      surface[at(r, col)] = h - 3;
    }
  }
  void water(size_t i, float level) {
    wet[i] = 1;
    surface[i] = level;
  }
  world::shallows::Sheet run(double step = 1.0) const {
    auto s = water_sheet(heights, surface, wet, step, n);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
    return s ? *s : world::shallows::Sheet{};
  }
};

TEST(WaterSheet, NoWetSampleLeavesTheSurface) {
  Grid g(6);
  for (size_t i = 0; i < g.heights.size(); ++i) g.heights[i] = static_cast<float>(i % 7) - 2.5f;
  g.surface = g.heights;
  auto s = g.run();
  EXPECT_EQ(s.surface, g.surface);
  EXPECT_EQ(s.deep, std::vector<uint8_t>(36, 0));
}

TEST(WaterSheet, DepthDecidesWhetherWaterSpreads) {
  // Level ground; one wet corner at a chosen depth. Sample 1 touches it,
  // sample 2 is two steps away and only reached by spreading water.
  struct Case {
    float depth;
    float near_surface;  // sample 1
    bool far_wet;        // sample 2 reached
    bool near_deep;
  };
  const Case cases[] = {
      {0.1f, 0.1f, true, false},    // shallow: spreads, not deep
      {0.3f, 0.3f, true, true},     // spreads; deeper than 0.15
      {0.8f, 0.8f, false, true},    // floods but too deep to spread
      {1.5f, -1.5f, false, false},  // too deep to flood: a rim, dipped by the depth
  };
  for (const Case& c : cases) {
    Grid g(5);
    g.water(0, c.depth);
    auto s = g.run();
    EXPECT_EQ(s.surface[1], c.near_surface) << c.depth;
    EXPECT_EQ(s.surface[g.at(1, 1)], c.near_surface) << c.depth;  // diagonal too
    EXPECT_EQ(s.surface[2], c.far_wet ? c.depth : -3.0f) << c.depth;
    EXPECT_EQ(s.deep[1], c.near_deep ? 1 : 0) << c.depth;
    EXPECT_EQ(s.surface[0], c.depth);  // the source is never changed
    EXPECT_EQ(s.deep[0], 0);           // nor counted as the sheet's own water
  }
}

TEST(WaterSheet, SpreadReachIsFourUnitsThenARim) {
  // Column 0 wet at 0.3 over level ground: columns 1..P flood, column P + 1
  // is the rim (0.3 below ground), the rest is untouched.
  struct Case {
    double step;
    uint32_t passes;
  };
  for (const Case& c : {Case{1.0, 4}, Case{2.0, 2}, Case{0.5, 8}, Case{5.0, 1}, Case{100.0, 1}}) {
    Grid g(12);
    for (uint32_t r = 0; r < g.n; ++r) g.water(g.at(r, 0), 0.3f);
    auto s = g.run(c.step);
    for (uint32_t col = 1; col < g.n; ++col) {
      const float want = col <= c.passes ? 0.3f : col == c.passes + 1 ? -0.3f : -3.0f;
      for (uint32_t r = 0; r < g.n; ++r) {
        ASSERT_EQ(s.surface[g.at(r, col)], want) << "step " << c.step << " col " << col << " row " << r;
      }
    }
  }
}

TEST(WaterSheet, GroundFallingAwayStopsAndDrainsTheSheet) {
  // Water would flood columns 1..3 at 0.3, but column 4 drops 0.1 below
  // them: it becomes a rim, and the sheet drains back towards the source,
  // one column per round, ending below the ground everywhere.
  Grid g(6);
  for (uint32_t r = 0; r < g.n; ++r) g.water(g.at(r, 0), 0.3f);
  g.ground(4, -0.1f);
  g.ground(5, -0.1f);
  auto s = g.run();
  for (uint32_t r = 0; r < g.n; ++r) {
    EXPECT_EQ(s.surface[g.at(r, 0)], 0.3f);
    for (uint32_t col = 1; col <= 3; ++col) EXPECT_EQ(s.surface[g.at(r, col)], -0.3f) << col;
    // The rim dips as far below its ground as the water stood above it.
    const float h4 = g.heights[g.at(r, 4)];
    EXPECT_EQ(s.surface[g.at(r, 4)], h4 - (0.3f - h4));
    EXPECT_EQ(s.surface[g.at(r, 5)], g.surface[g.at(r, 5)]);  // never reached
  }
  EXPECT_EQ(s.deep, std::vector<uint8_t>(36, 0));

  // A drop of 0.04 per unit is gentle enough to flood.
  Grid gentle(5);
  for (uint32_t r = 0; r < gentle.n; ++r) gentle.water(gentle.at(r, 0), 0.3f);
  for (uint32_t col = 1; col < 5; ++col) gentle.ground(col, -0.04f * static_cast<float>(col));
  auto t = gentle.run();
  for (uint32_t col = 1; col < 5; ++col) EXPECT_EQ(t.surface[gentle.at(2, col)], 0.3f) << col;
}

TEST(WaterSheet, RejectsMalformedGrids) {
  Grid g(4);
  EXPECT_FALSE(water_sheet(g.heights, g.surface, g.wet, 1.0, 5).has_value());
  std::vector<uint8_t> short_wet(15, 0);
  EXPECT_FALSE(water_sheet(g.heights, g.surface, short_wet, 1.0, 4).has_value());
  for (double step : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    EXPECT_FALSE(water_sheet(g.heights, g.surface, g.wet, step, 4).has_value()) << step;
  }
  auto empty = water_sheet({}, {}, {}, 1.0, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->surface.empty());
}

// A level-4 world with a river whose sheet reaches dry ground in tile
// (141, 86).
constexpr uint32_t kSeed = 0x80000321u;
constexpr int64_t kTileX = 141, kTileZ = 86;

struct Spot {
  double x, z;
  float sheet;  // the tile's surface there
};

// The tile's points where the sheet stands above dry ground.
std::vector<Spot> covered(const world::WorldGen& g, int64_t tx = kTileX, int64_t tz = kTileZ) {
  auto tile = Shallows::build_tile(g, tx, tz);
  std::vector<Spot> out;
  if (!tile) return out;
  for (int r = 0; r < Shallows::kSide; ++r) {
    for (int c = 0; c < Shallows::kSide; ++c) {
      const double x = tx * 32 + c, z = tz * 32 + r;
      const world::Terrain t = g.terrain(false, x, z);
      const float s = (*tile)[r * Shallows::kSide + c];
      if (t.water == 0 && s > static_cast<float>(t.height)) out.push_back({x, z, s});
    }
  }
  return out;
}

TEST(ShallowsCache, ShoreSheetRaisesTheStandingLevel) {
  auto g = world::WorldGen::create(kSeed, 4);
  const auto spots = covered(*g);
  ASSERT_FALSE(spots.empty()) << "the fixture tile lost its sheet";
  for (const Spot& s : spots) {
    EXPECT_EQ(g->water_at(s.x, s.z), 0.0);
    EXPECT_EQ(g->standing_at(s.x, s.z), static_cast<double>(s.sheet)) << s.x << "," << s.z;
  }
  // Between integer points: bilinear over the cell, x weighted first. An
  // asymmetric point catches swapped rows and columns.
  auto tile = Shallows::build_tile(*g, kTileX, kTileZ);
  const Spot& s = spots.front();
  const int col = static_cast<int>(s.x) & 31, row = static_cast<int>(s.z) & 31;
  const auto& Q = *tile;
  const int L = row * 33 + col;
  const double fx = 0.25, fz = 0.625;
  const double a = double(Q[L + 1]) * fx + double(Q[L]) * (1 - fx);
  const double b = double(Q[L + 34]) * fx + double(Q[L + 33]) * (1 - fx);
  const double want = std::fmax(b * fz + (1 - fz) * a, g->water_at(s.x + fx, s.z + fz));
  EXPECT_EQ(g->standing_at(s.x + fx, s.z + fz), want);
  // Inside the river itself the level is at least the river's.
  for (int i = 0; i < 33 * 33; ++i) {
    const double x = kTileX * 32 + (i % 33), z = kTileZ * 32 + (i / 33);
    const double w = g->water_at(x, z);
    if (w > 0) {
      EXPECT_GE(g->standing_at(x, z), w);
    }
  }
}

TEST(ShallowsCache, TilesByFloorOfTheCoordinates) {
  // Open sea off the world's corner: no sheet, and tiles grouped by floor
  // division (x = -0.5 is in tile -1, not 0).
  auto g = world::WorldGen::create(kSeed, 4);
  const Shallows& sh = g->shallows();
  EXPECT_EQ(sh.level_over(*g, -0.5, 5, 0.0), 0.0);
  EXPECT_EQ(sh.size(), 1u);
  EXPECT_EQ(sh.level_over(*g, -32, 31.9, 2.5), 2.5);
  EXPECT_EQ(sh.size(), 1u);
  sh.level_over(*g, -32.001, 5, 0);
  EXPECT_EQ(sh.size(), 2u);
  sh.level_over(*g, 0.5, 5, 0);
  EXPECT_EQ(sh.size(), 3u);
  // Non-finite points answer the given level and leave the cache alone.
  EXPECT_EQ(sh.level_over(*g, NAN, 5, 1.25), 1.25);
  EXPECT_EQ(sh.level_over(*g, 5, -INFINITY, 0), 0.0);
  EXPECT_EQ(sh.size(), 3u);
}

TEST(ShallowsCache, SheetsAlongCarvedRivers) {
  // Levels 5 to 7 take their water from the drainage model.
  struct Case {
    uint8_t version;
    int64_t tx, tz;
  };
  for (const Case& c : {Case{5, 115, 55}, Case{7, 106, 64}}) {
    auto g = world::WorldGen::create(kSeed, c.version);
    const auto spots = covered(*g, c.tx, c.tz);
    ASSERT_FALSE(spots.empty()) << int(c.version);
    for (const Spot& s : spots) EXPECT_EQ(g->standing_at(s.x, s.z), static_cast<double>(s.sheet));
  }
}

TEST(ShallowsCache, BelowLevelFourThereIsNoSheet) {
  auto g = world::WorldGen::create(kSeed, 3);
  // Where the level-4 world has its shore sheet.
  auto g4 = world::WorldGen::create(kSeed, 4);
  const auto spots = covered(*g4);
  ASSERT_FALSE(spots.empty());
  for (const Spot& s : spots) EXPECT_EQ(g->standing_at(s.x, s.z), 0.0);
  EXPECT_EQ(Shallows::build_tile(*g, kTileX, kTileZ), nullptr);
}

TEST(ShallowsCache, ClearedWholeWhenFull) {
  // Level 2 builds no sheets, so filling the cache is cheap.
  auto g = world::WorldGen::create(kSeed, 2);
  const Shallows& sh = g->shallows();
  for (size_t i = 0; i < Shallows::kMaxTiles; ++i) {
    sh.level_over(*g, static_cast<double>(i % 128) * 32, static_cast<double>(i / 128) * 32, 0);
  }
  EXPECT_EQ(sh.size(), Shallows::kMaxTiles);
  sh.level_over(*g, 0, 0, 0);  // already there: no insertion
  EXPECT_EQ(sh.size(), Shallows::kMaxTiles);
  sh.level_over(*g, -100, -100, 0);  // a new tile: clear first, then insert
  EXPECT_EQ(sh.size(), 1u);
  sh.level_over(*g, 0, 0, 0);  // an earlier tile is built again
  EXPECT_EQ(sh.size(), 2u);
}

TEST(ShallowsCache, FollowsThePads) {
  auto g = world::WorldGen::create(kSeed, 4);
  const auto spots = covered(*g);
  ASSERT_FALSE(spots.empty());
  const Spot s = spots.front();
  const double sheet = g->standing_at(s.x, s.z);
  ASSERT_GT(sheet, 0.0);

  // A building pad raises the whole shore above the water: no sheet there
  // any more, though the tile was cached before the pad came.
  const double cx = kTileX * 32 + 16, cz = kTileZ * 32 + 16;
  g->set_pads(world::Pads::make({world::Pad{cx, cz, 40, 40, 0, 30}}));
  EXPECT_EQ(g->standing_at(s.x, s.z), 0.0);

  // With SEED_ONLY raised the pads are ignored, and the cache (which holds
  // padded tiles) is neither read nor filled.
  const size_t before = g->shallows().size();
  {
    world::SeedOnly scope;
    EXPECT_EQ(g->standing_at(s.x, s.z), sheet);
  }
  EXPECT_EQ(g->shallows().size(), before);
  EXPECT_EQ(g->standing_at(s.x, s.z), 0.0);

  // Pads removed: the sheet is back.
  g->set_pads(world::Pads::empty());
  EXPECT_EQ(g->standing_at(s.x, s.z), sheet);
}

TEST(ShallowsCache, ThreadsAgree) {
  auto g = world::WorldGen::create(kSeed, 4);
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < 64; ++i) pts.emplace_back(kTileX * 32 - 20 + i * 1.37, kTileZ * 32 + 30 - i * 0.91);
  auto serial = world::WorldGen::create(kSeed, 4);
  std::vector<double> want;
  for (auto [x, z] : pts) want.push_back(serial->standing_at(x, z));
  std::vector<std::vector<double>> got(4);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (auto [x, z] : pts) got[t].push_back(g->standing_at(x, z));
      });
    }
  }
  for (int t = 0; t < 4; ++t) EXPECT_EQ(got[t], want) << t;
}

// A tile's bands of rows whose helpers the system refuses are filled by the
// threads it gives: the same tile.
TEST(ShallowsCache, SameTileWhenTheSystemRefusesHelpers) {
  auto g = world::WorldGen::create(kSeed, 4);
  const auto want = Shallows::build_tile(*g, kTileX, kTileZ);
  ASSERT_TRUE(want);
  for (const int allowed : {0, 1}) {
    SCOPED_TRACE(allowed);
    const test_support::RefuseThreads refused(allowed, "zelk-shallows");
    const auto got = Shallows::build_tile(*g, kTileX, kTileZ);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *want);
  }
}

}  // namespace
