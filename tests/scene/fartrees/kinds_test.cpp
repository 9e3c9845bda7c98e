// The far-tree kind grid: the kind and snow of a point from its terrain
// sample, and the whole-world lattice it is filled on.
#include "scene/fartrees/kinds.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "scene/world/fixture_terrain.hpp"
#include "sim/world/climate.hpp"

namespace {

using namespace scene::fartrees;
using world::Biome;

// Fields not passed here keep the defaults of TerrainSample. Water defaults to level 0, so a case
// that gives only a height above 0 stands above its water.
world::TerrainSample at(uint8_t biome, double height, double water = 0) {
  world::TerrainSample s;
  s.biome = biome;
  s.height = height;
  s.water = water;
  return s;
}

TEST(FarTreeKinds, KindAndSnowOfAPoint) {
  struct Case {
    const char* what;
    world::TerrainSample sample;
    KindCell want;
  };
  // The rows sit on both sides of each limit: in a forest, snow starts strictly above 150 (150 has
  // none, 150.5 has it), and trees need a height of at least 0.5. Water hides trees only when it
  // stands above the ground, so height 10 gives none under water 12 but broadleaf over water 5.
  // Snow is independent of the kind: the Snow biome has it at height 10 without any trees.
  const Case cases[] = {
      {"grassland", at(Biome::Grassland, 10), {kSparseBroadleaf, false}},
      {"forest", at(Biome::Forest, 10), {kBroadleaf, false}},
      {"savanna", at(Biome::Savanna, 10), {kDryBroadleaf, false}},
      {"desert", at(Biome::Desert, 10), {kNone, false}},
      {"taiga", at(Biome::Taiga, 10), {kPine, false}},
      {"tundra", at(Biome::Tundra, 10), {kSparsePine, false}},
      {"mountain", at(Biome::Mountain, 10), {kSparsePine, false}},
      {"ocean", at(Biome::Ocean, 10), {kNone, false}},
      {"beach", at(Biome::Beach, 10), {kNone, false}},
      {"river", at(Biome::River, 10), {kNone, false}},
      {"snow biome", at(Biome::Snow, 10), {kNone, true}},
      {"high forest", at(Biome::Forest, 150.5), {kBroadleaf, true}},
      {"forest at 150", at(Biome::Forest, 150), {kBroadleaf, false}},
      {"high taiga", at(Biome::Taiga, 200), {kPine, true}},
      {"under water", at(Biome::Forest, 10, 12), {kNone, false}},
      {"below its water, level 0", at(Biome::Forest, 1, 0), {kBroadleaf, false}},
      {"above its water", at(Biome::Forest, 10, 5), {kBroadleaf, false}},
      {"below 0.5", at(Biome::Forest, 0.49), {kNone, false}},
      {"at 0.5", at(Biome::Forest, 0.5), {kBroadleaf, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_of(c.sample), c.want) << c.what;
}

TEST(FarTreeKinds, GridCoversTheWorldEverySixteenUnits) {
  // Forest west of x = 4000, Taiga east of it, high ground from z = 6000.
  scene::FixtureTerrain::Options o;
  // 4000 is 250 * 16, so the border falls exactly on a lattice column, and the strict comparison
  // makes column 250 the first Taiga one.
  o.biome = [](double x, double) { return x < 4000 ? uint8_t{Biome::Forest} : uint8_t{Biome::Taiga}; };
  // 6000 is 375 * 16, again exactly on the lattice. The two heights lie on either side of the snow
  // limit of 150, so crossing this row changes the snow but not the kind.
  o.ground = [](double, double z) { return z < 6000 ? 10.0 : 200.0; };
  const scene::FixtureTerrain terrain(std::move(o));
  std::atomic<int> calls{0};
  // Counts whole grids, not cells, and passes the work on to the serial grid unchanged.
  const KindGridFn counting = [&calls](std::size_t n, const std::function<KindCell(std::size_t, std::size_t)>& cell) {
    ++calls;
    return serial_kind_grid()(n, cell);
  };
  const Kinds k = kinds(terrain, {77, 7}, counting);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(k.world, (WorldTag{77, 7}));
  // 8192 / 16 = 512 intervals need 513 points a side, both borders included. A wrong size ends the
  // test before the lookups below, which take column, then row.
  ASSERT_EQ(k.cells.size(), 513u * 513u);
  EXPECT_EQ(k.at(0, 0), (KindCell{kBroadleaf, false}));
  EXPECT_EQ(k.at(249, 0), (KindCell{kBroadleaf, false}));  // x = 3984
  EXPECT_EQ(k.at(250, 0), (KindCell{kPine, false}));       // x = 4000
  EXPECT_EQ(k.at(512, 374), (KindCell{kPine, false}));     // z = 5984
  EXPECT_EQ(k.at(512, 375), (KindCell{kPine, true}));      // z = 6000, height 200
  EXPECT_EQ(k.at(0, 512), (KindCell{kBroadleaf, true}));   // the corner (0, 8192)

  // Returns 10 cells whatever side is asked for and never calls the cell function.
  const KindGridFn short_grid = [](std::size_t, const std::function<KindCell(std::size_t, std::size_t)>&) {
    return std::vector<KindCell>(10);
  };
  // A grid function's result must hold n * n cells; a short one has to throw rather than become a
  // Kinds.
  EXPECT_THROW((void)kinds(terrain, {77, 7}, short_grid), std::length_error);
}

}  // namespace
