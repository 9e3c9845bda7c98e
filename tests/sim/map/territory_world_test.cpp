#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "sim/map/hex.hpp"
#include "sim/map/territory.hpp"
#include "sim/world/world_gen.hpp"

namespace {

using map::territory::TileInfo;

// The whole map of a real world: every tile is well formed, and the cache
// serves exactly what direct sampling gives, per world.
TEST(TerritoryWorld, EveryTileOfAWorld) {
  const auto gen_a = world::WorldGen::create(12345u, 0);
  const auto gen_b = world::WorldGen::create(0x80000000u | 777u, 4);
  map::territory::TileCache cache;
  int land_tiles = 0, sea_tiles = 0;
  for (const map::hex::Hex& h : map::hex::all_hexes()) {
    const TileInfo t = map::territory::tile_info(*gen_a, h.q, h.r);
    ASSERT_LE(t.biome, 10);
    ASSERT_EQ(t.land, std::round(t.land * 19) / 19) << "land in steps of 1/19";
    ASSERT_TRUE(t.land >= 0 && t.land <= 1);
    if (t.land == 0) {
      ASSERT_EQ(t.height, 0.0);
      ++sea_tiles;
    } else {
      ASSERT_GT(t.height, 0.0);
      ++land_tiles;
    }
    ASSERT_EQ(t.food, map::territory::food_rate(t.biome) * t.land);
    ASSERT_EQ(t.stone, map::territory::stone_rate(t.biome) * t.land);
    ASSERT_EQ(cache.get(*gen_a, h.q, h.r), t);
  }
  // An island world has both.
  EXPECT_GT(land_tiles, 0);
  EXPECT_GT(sea_tiles, 0);

  // The same hex of another world is a separate entry with its own value.
  const std::size_t before = cache.size();
  EXPECT_EQ(cache.get(*gen_b, 20, 10), map::territory::tile_info(*gen_b, 20, 10));
  EXPECT_EQ(cache.size(), before + 1);
  EXPECT_EQ(cache.get(*gen_a, 20, 10), map::territory::tile_info(*gen_a, 20, 10));
}

// A new generation version of the same seed is another world: one cache
// serving both gives each its own tiles (the old key of the seed alone
// served the earlier version's tiles after a version change).
TEST(TerritoryWorld, AVersionChangeOfOneSeedKeepsTilesApart) {
  const auto v2 = world::WorldGen::create(0x80000000u | 777u, 2);
  const auto v4 = world::WorldGen::create(0x80000000u | 777u, 4);
  ASSERT_NE(v2->level, v4->level);
  map::territory::TileCache cache;
  int differ = 0;
  for (const map::hex::Hex& h : map::hex::all_hexes()) {
    if (static_cast<int>(h.r) % 6 != 0) continue;
    const TileInfo a = cache.get(*v2, h.q, h.r);
    const TileInfo b = cache.get(*v4, h.q, h.r);
    ASSERT_EQ(b, map::territory::tile_info(*v4, h.q, h.r)) << h.q << "," << h.r;
    differ += !(a == b);
  }
  EXPECT_GT(differ, 0) << "the two levels must differ somewhere for this test to mean anything";
}

}  // namespace
