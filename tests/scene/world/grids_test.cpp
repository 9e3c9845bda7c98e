// Grid sizes and patch origins as the scripts may ask for them, the patch
// colour of each biome, the river raster over hand-placed segments, and the
// portage search along a channel with a known drop.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "scene/world/fixture_terrain.hpp"
#include "scene/world/grids.hpp"
#include "sim/world/climate.hpp"
#include "tables/tables.hpp"

namespace {

using scene::FixtureTerrain;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Grids, GridSideOfARequest) {
  struct Case {
    int64_t n;
    std::size_t want;
  };
  const Case cases[] = {{INT64_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {257, 257},
                        {4097, 4097}, {4098, 4097}, {INT64_MAX, 4097}};
  for (const Case& c : cases) EXPECT_EQ(scene::grid_side(c.n), c.want) << c.n;
}

TEST(Grids, PatchPlanCentresThePatch) {
  struct Case {
    double cx, cz, step;
    int64_t n;
    std::size_t side;
    double x0, z0;
  };
  const Case cases[] = {
      {100, 200, 2, 3, 3, 98, 198},      // runs from cx - 2 to cx + 2
      {100, 200, 2, 2, 2, 99, 199},
      {100, 200, 2, 1, 2, 99, 199},      // raised to 2 x 2
      {100, 200, 2, 0, 2, 99, 199},
      {100, 200, 4, 129, 129, -156, -56},
      {0, 0, 1, 5000, 1025, -512, -512},  // capped
      {0, 0, -1, 3, 3, 1, 1},             // a negative step mirrors the patch
  };
  for (const Case& c : cases) {
    const auto p = scene::patch_plan(c.cx, c.cz, c.step, c.n);
    ASSERT_TRUE(p) << c.n;
    EXPECT_EQ(p->n, c.side) << c.n;
    EXPECT_EQ(p->x0, c.x0) << c.n;
    EXPECT_EQ(p->z0, c.z0) << c.n;
  }
  EXPECT_FALSE(scene::patch_plan(0, 0, 1, -1));
  EXPECT_FALSE(scene::patch_plan(0, 0, 1, INT64_MIN));
  EXPECT_FALSE(scene::patch_plan(kNaN, 0, 1, 3));
  EXPECT_FALSE(scene::patch_plan(0, kInf, 1, 3));
  EXPECT_FALSE(scene::patch_plan(0, 0, kNaN, 3));
}

TEST(Grids, PatchColourBlendsGroundTowardsGrass) {
  for (uint8_t id = 0; id < world::Biome::kCount; ++id) {
    const auto& b = world::Biome::info(id);
    const float t = static_cast<float>(std::fmin(std::fmax(b.grass, 0.0), 1.0)) * 0.8f;
    const uint32_t c = scene::patch_colour(id);
    EXPECT_EQ(c >> 24, 0u);
    for (int shift : {16, 8, 0}) {
      const float g = static_cast<float>((b.ground >> shift) & 0xff);
      const float gc = static_cast<float>((b.grassColor >> shift) & 0xff);
      EXPECT_EQ((c >> shift) & 0xff, static_cast<uint32_t>(std::round(g + (gc - g) * t)))
          << int(id) << " " << shift;
    }
    if (b.grass <= 0) {
      EXPECT_EQ(c, b.ground) << int(id);
    }
  }
  EXPECT_EQ(scene::patch_colour(11), 0u);
  EXPECT_EQ(scene::patch_colour(255), 0u);
}

world::RiverSegment segment(double x0, double z0, double x1, double z1, double w0, double w1) {
  world::RiverSegment s;
  s.x0 = x0;
  s.z0 = z0;
  s.x1 = x1;
  s.z1 = z1;
  s.width0 = w0;
  s.width1 = w1;
  return s;
}

// A 64 x 64 raster has cells of 128 units; a channel of half width 320 along
// z = 4096 covers rows 30 to 33 fully (centres within 256 of it); rows 29
// and 34, whose centres lie on its edge (320 from the line), are half full:
// the coverage falls over one cell centred on the edge.
TEST(Grids, RiverMaskFullInsideFallingOverOneCellAtTheEdge) {
  const std::vector<world::RiverSegment> segs = {segment(1000, 4096, 7000, 4096, 320, 320)};
  const std::vector<uint8_t> m = scene::river_mask(segs, 64);
  ASSERT_EQ(m.size(), 64u * 64u);
  auto at = [&](int r, int k) { return m[static_cast<std::size_t>(r * 64 + k)]; };
  for (int k = 8; k <= 54; ++k) {  // cells whose centres lie along the segment
    for (int r = 0; r < 64; ++r) {
      const double d = std::fabs((r + 0.5) * 128 - 4096);
      const int want = d <= 320 - 64 ? 255 : d >= 320 + 64 ? 0 : static_cast<int>(std::round((320 + 64 - d) / 128 * 255));
      EXPECT_EQ(at(r, k), want) << r << " " << k;
    }
  }
  EXPECT_EQ(at(30, 30), 255);
  EXPECT_EQ(at(33, 30), 255);
  EXPECT_EQ(at(29, 30), 128);  // (64 + 320 - 320) / 128 = 0.5 of 255, rounded up
  EXPECT_EQ(at(34, 30), 128);
  EXPECT_EQ(at(28, 30), 0);
  EXPECT_EQ(at(35, 30), 0);
  // Beyond the segment's ends nothing far away is written.
  EXPECT_EQ(at(32, 0), 0);
  EXPECT_EQ(at(32, 63), 0);
}

TEST(Grids, RiverMaskNarrowChannelIsFaint) {
  // Half width 16 in cells of 128, on the centre line of row 32:
  // min(32 / 128, 1) * clamp((64 + 16) / 128) = 0.25 * 0.625 of full.
  const std::vector<world::RiverSegment> segs = {segment(0, 4160, 8192, 4160, 16, 16)};
  const std::vector<uint8_t> m = scene::river_mask(segs, 64);
  uint8_t most = 0;
  for (uint8_t v : m) most = std::max(most, v);
  EXPECT_EQ(most, static_cast<uint8_t>(std::round(0.25 * 0.625 * 255)));
}

TEST(Grids, RiverMaskWritesOnlyInsideTheWorld) {
  // Wholly outside: nothing.
  for (const auto& s : {segment(-900, 100, -500, 200, 50, 50), segment(9000, 100, 9500, 900, 50, 50),
                        segment(100, -800, 900, -600, 50, 50), segment(100, 9000, 900, 9900, 50, 50),
                        segment(kNaN, 100, 200, kNaN, 50, 50), segment(0, 0, 1, 1, kNaN, kInf)}) {
    const std::vector<world::RiverSegment> segs = {s};
    const std::vector<uint8_t> m = scene::river_mask(segs, 32);
    ASSERT_EQ(m.size(), 32u * 32u);
    for (uint8_t v : m) ASSERT_EQ(v, 0);
  }
  // Crossing the edge: only the cells inside, none wrapped to the far side.
  const std::vector<world::RiverSegment> segs = {segment(-3000, 4224, 300, 4224, 200, 200)};
  const std::vector<uint8_t> m = scene::river_mask(segs, 32);
  EXPECT_EQ(m[16 * 32 + 0], 255);
  for (int k = 2; k < 32; ++k) EXPECT_EQ(m[16 * 32 + k], 0) << k;
}

TEST(Grids, RiverMaskSizes) {
  const std::vector<world::RiverSegment> segs = {segment(100, 100, 8000, 8000, 30, 60)};
  // Every size below 16, zero and negative ones included, gives 16 x 16.
  for (int64_t size : {int64_t{1}, int64_t{8}, int64_t{16}, int64_t{0}, int64_t{-1}, int64_t{-5}, INT64_MIN}) {
    EXPECT_EQ(scene::river_mask(segs, size), scene::river_mask(segs, 16)) << size;
  }
  EXPECT_EQ(scene::river_mask(segs, 16).size(), 256u);
  EXPECT_EQ(scene::river_mask(segs, 17).size(), 17u * 17u);
  const std::vector<world::RiverSegment> small = {segment(100, 100, 110, 100, 2, 2)};
  EXPECT_EQ(scene::river_mask(small, INT64_MAX).size(), 4096u * 4096u);
  // The maximum over segments: a second, fainter segment over the first
  // changes nothing.
  std::vector<world::RiverSegment> two = segs;
  two.push_back(segment(100, 100, 8000, 8000, 1, 1));
  EXPECT_EQ(scene::river_mask(two, 128), scene::river_mask(segs, 128));
}

// A channel along z = 50 with water at 5 dropping by 2 at x = 20: a boat
// carried from (0, 50) eastwards lands on the lower pool 3 units past the
// drop, at the channel's edge where the search keeps to the deep water.
FixtureTerrain::Channel portage_channel(double depth) {
  FixtureTerrain::Channel c;
  c.centre_z = 50;
  c.half_width = 4;
  c.depth = depth;
  c.level = 5;
  c.drop_x = 20;
  c.drop = 2;
  return c;
}

TEST(Grids, PortageLandsBelowTheDrop) {
  const FixtureTerrain t = FixtureTerrain::channel(portage_channel(2));
  const auto landing = scene::portage_to(t, scene::portage_depth(), 0, 50, 1, 0);
  ASSERT_TRUE(landing);
  EXPECT_EQ(landing->x, 24);  // steps of 2; B - 3u must lie past the drop
  EXPECT_EQ(landing->y, 3);
  EXPECT_GE(std::fabs(landing->y - 5), 1);
  EXPECT_TRUE(t.in_channel(landing->x, landing->z));
  // The direction's length does not matter, only its heading.
  const auto again = scene::portage_to(t, scene::portage_depth(), 0, 50, 1e-3, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->x, landing->x);
  // Carried upstream from below the drop: lands on the upper pool.
  const auto up = scene::portage_to(t, scene::portage_depth(), 40, 50, -1, 0);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->y, 5);
  EXPECT_LE(up->x, 17);
}

// A landing needs 1.3 units of water: the world document's SWIM_DEPTH is
// -1.3, and water 1 deep over the ground must not count as a landing.
TEST(Grids, PortageNeedsSwimmingDepth) {
  EXPECT_EQ(tables::tables().world.SWIM_DEPTH, -1.3);
  EXPECT_EQ(scene::portage_depth(), 1.3);
  EXPECT_FALSE(scene::portage_to(FixtureTerrain::channel(portage_channel(1.0)), scene::portage_depth(), 0, 50, 1, 0));
  EXPECT_FALSE(scene::portage_to(FixtureTerrain::channel(portage_channel(1.29)), scene::portage_depth(), 0, 50, 1, 0));
  EXPECT_TRUE(scene::portage_to(FixtureTerrain::channel(portage_channel(1.3)), scene::portage_depth(), 0, 50, 1, 0));
}

TEST(Grids, PortageFindsNothingWithoutADirectionOrADrop) {
  const FixtureTerrain t = FixtureTerrain::channel(portage_channel(2));
  for (auto [dx, dz] : {std::pair{0.0, 0.0}, {1e-7, 0.0}, {kNaN, 1.0}, {kInf, 0.0}, {1.0, -kInf}})
    EXPECT_FALSE(scene::portage_to(t, 1.3, 0, 50, dx, dz)) << dx << " " << dz;
  // Dry land far from water: nothing after 30 steps.
  EXPECT_FALSE(scene::portage_to(FixtureTerrain::flat(10), 1.3, 0, 0, 1, 1));
  // Level water: never a level that differs by 1.
  FixtureTerrain::Channel level = portage_channel(2);
  level.drop = 0;
  EXPECT_FALSE(scene::portage_to(FixtureTerrain::channel(level), 1.3, 0, 50, 1, 0));
  // A drop beyond 60 units: out of reach.
  FixtureTerrain::Channel far = portage_channel(2);
  far.drop_x = 60;
  EXPECT_FALSE(scene::portage_to(FixtureTerrain::channel(far), 1.3, 0, 50, 1, 0));
}

}  // namespace
