/*
 * Samples a whole world on a square grid and checks that the cells do not depend on how the work
 * is shared. A single-threaded run is the reference for runs with several threads and for runs
 * where helper threads are refused. A few cells are also held against point queries at the same
 * coordinates, which ties the grid's layout to the generator itself.
 */
#include <gtest/gtest.h>

#include "sim/world/grid.hpp"
#include "tests/support/refuse_threads.hpp"

namespace {

TEST(WorldGrid, SameCellsWhateverTheThreadCount) {
  auto g = world::WorldGen::create(0x80012345u, 4);
  const auto one = world::sample_world(*g, 96, 1);
  const auto many = world::sample_world(*g, 96, 5);
  ASSERT_EQ(one.size(), 96u * 96u);
  ASSERT_EQ(many.size(), one.size());
  for (size_t i = 0; i < one.size(); ++i) {
    ASSERT_EQ(one[i].height, many[i].height) << i;
    ASSERT_EQ(one[i].water, many[i].water) << i;
    ASSERT_EQ(one[i].biome, many[i].biome) << i;
  }
  // Row-major with rows along z, each cell sampled at its centre.
  const world::TerrainSample s = g->sample(world::grid_coord(7, 96), world::grid_coord(3, 96));
  // Index 3 * 96 + 7 = 295 is column 7 of row 3. The cell keeps its height as a float, so the
  // double from the point query is narrowed before the exact comparison.
  EXPECT_EQ(one[3 * 96 + 7].height, static_cast<float>(s.height));
  EXPECT_EQ(one[3 * 96 + 7].biome, s.biome);
}

// Helpers the system refuses leave their rows to the threads it gives.
TEST(WorldGrid, SameCellsWhenTheSystemRefusesHelpers) {
  auto g = world::WorldGen::create(0x80012345u, 4);
  const auto one = world::sample_world(*g, 64, 1);
  const auto heights = world::height_grid(*g, 64, 1);
  for (const int allowed : {0, 1}) {
    SCOPED_TRACE(allowed);
    const test_support::RefuseThreads refused(allowed, "zelk-grid");
    const auto got = world::sample_world(*g, 64, 4);
    ASSERT_EQ(got.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) {
      ASSERT_EQ(got[i].height, one[i].height) << i;
      ASSERT_EQ(got[i].water, one[i].water) << i;
      ASSERT_EQ(got[i].biome, one[i].biome) << i;
    }
    EXPECT_EQ(world::height_grid(*g, 64, 4), heights);
    // Two grid calls run while the refusal is in force, so one refusal each makes 2.
    EXPECT_EQ(refused.refused(), 2) << "one a grid: none is asked for after one is refused";
  }
}

TEST(WorldGrid, HeightGridMatchesPointQueries) {
  auto g = world::WorldGen::create(0x00054321u, 0);
  const auto h = world::height_grid(*g, 40, 3);
  ASSERT_EQ(h.size(), 1600u);
  // Rows 0, 13, 26 and 39 are checked, so both the first and the last row are covered.
  for (uint32_t r = 0; r < 40; r += 13) {
    for (uint32_t c = 0; c < 40; c += 7) {
      EXPECT_EQ(h[r * 40 + c], g->height_at(world::grid_coord(c, 40), world::grid_coord(r, 40)));
    }
  }
  EXPECT_TRUE(world::height_grid(*g, 0, 4).empty());
  EXPECT_EQ(world::grid_coord(0, 1), 4096.0);
}

}  // namespace
