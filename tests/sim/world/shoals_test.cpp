#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "sim/world/pads.hpp"
#include "sim/world/shoals.hpp"
#include "sim/world/world_gen.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace shoals_test_unit {

namespace {

using world::shoals::Shoal;
using world::shoals::shoals_near;

constexpr uint32_t kSeed = 0x80000321u;

// A generator whose ground around (x, z) is flattened to `level` by one
// large pad, so every candidate cell there is decided by the depth band.
std::shared_ptr<world::WorldGen> flattened(double x, double z, double level) {
  auto g = world::WorldGen::create(kSeed, 4);
  g->set_pads(world::Pads::make({world::Pad{x, z, 400, 400, 0, level}}));
  return g;
}

std::pair<int, int> cell_of(const Shoal& s) {
  return {static_cast<int>(std::floor(s.z / 40)), static_cast<int>(std::floor(s.x / 40))};
}

TEST(Shoals, DepthBandIsInclusive) {
  const size_t all = shoals_near(*flattened(2000, 2000, -6), 2000, 2000, 150).size();
  ASSERT_GT(all, 3u);  // 20% of about 55 cells
  struct Case {
    double level;
    bool listed;
  };
  for (const Case& c : {Case{-0.5, true}, Case{-12, true}, Case{-0.49, false}, Case{-12.01, false}, Case{3, false}}) {
    EXPECT_EQ(shoals_near(*flattened(2000, 2000, c.level), 2000, 2000, 150).size(), c.listed ? all : 0u)
        << c.level;
  }
}

TEST(Shoals, OnePerCellInRowOrderInsideTheCellsMiddle) {
  // Around the origin too: negative coordinates fall in negative cells.
  for (auto [x, z] : {std::pair{2000.0, 2000.0}, std::pair{0.0, 0.0}}) {
    auto g = flattened(x, z, -6);
    const auto list = shoals_near(*g, x, z, 200);
    ASSERT_GT(list.size(), 5u);
    bool negative = false;
    for (size_t i = 0; i < list.size(); ++i) {
      const auto [cz, cx] = cell_of(list[i]);
      if (i > 0) {
        EXPECT_LT(cell_of(list[i - 1]), cell_of(list[i])) << i;  // strictly: one per cell
      }
      const double fx = list[i].x - 40.0 * cx, fz = list[i].z - 40.0 * cz;
      EXPECT_TRUE(fx >= 8 && fx < 32 && fz >= 8 && fz < 32) << list[i].x << "," << list[i].z;
      EXPECT_LE(std::hypot(list[i].x - x, list[i].z - z), 200.0);
      negative = negative || cx < 0;
    }
    if (x == 0) {
      EXPECT_TRUE(negative);
    }
    EXPECT_EQ(list.size(), shoals_near(*g, x, z, 200).size());
  }
}

TEST(Shoals, RadiusEdges) {
  auto g = flattened(2000, 2000, -6);
  const auto list = shoals_near(*g, 2000, 2000, 150);
  ASSERT_FALSE(list.empty());
  // r = 0 exactly on a shoal lists that shoal alone.
  const Shoal s = list[list.size() / 2];
  const auto one = shoals_near(*g, s.x, s.z, 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].x, s.x);
  EXPECT_EQ(one[0].z, s.z);
  // Dry ground: nothing, however many cells the radius covers.
  EXPECT_TRUE(shoals_near(*flattened(2000, 2000, 4), 2000, 2000, 300).empty());
  // Empty ranges and bad numbers.
  EXPECT_TRUE(shoals_near(*g, 2000, 2000, -1).empty());
  EXPECT_TRUE(shoals_near(*g, NAN, 2000, 100).empty());
  EXPECT_TRUE(shoals_near(*g, 2000, 2000, NAN).empty());
  EXPECT_TRUE(shoals_near(*g, INFINITY, 2000, 100).empty());
}

TEST(Shoals, AnEndlessRadiusListsTheWholeWorldOnce) {
  auto g = world::WorldGen::create(kSeed, 4);
  const auto all = shoals_near(*g, 4096, 4096, INFINITY);
  EXPECT_GT(all.size(), 100u);
  EXPECT_EQ(all.size(), shoals_near(*g, 4096, 4096, 1e9).size());
  EXPECT_EQ(all.size(), shoals_near(*g, 4096, 4096, 6000).size());  // reaches every corner
  for (const Shoal& s : all) {
    EXPECT_GT(s.x, -400.0);
    EXPECT_LT(s.x, 8600.0);
  }
}

}  // namespace

}  // namespace shoals_test_unit
