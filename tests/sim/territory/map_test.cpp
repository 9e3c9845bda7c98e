// The territory map view: hex conversions to engine values, the view of the
// replicated territory, tiles and all hexes from the caches, claimable
// hexes, and the neutral answers without a state or a world.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sim/map/hex.hpp"
#include "sim/map/territory.hpp"
#include "sim/territory/map.hpp"
#include "sim/territory/view.hpp"
#include "sim/world/world_gen.hpp"

namespace {

using territory::Caches;
using territory::MapState;
using territory::Vec2f;
using territory::Vec2i;

TEST(MapHexes, ConversionsToEngineValues) {
  EXPECT_EQ(territory::world_to_hex(0, 0), (Vec2i{0, 0}));
  EXPECT_EQ(territory::world_to_hex(-1, 0), (Vec2i{0, 0}));
  EXPECT_EQ(territory::world_to_hex(300, 200), (Vec2i{1, 1}));
  EXPECT_EQ(territory::hex_to_world(1, 0), (Vec2f{221.70250336881628f, 0}));
  EXPECT_EQ(territory::hex_to_world(0, 1), (Vec2f{110.85125168440814f, 192}));

  // Hexes beyond 32 bits saturate, NaN gives 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(territory::world_to_hex(nan, 0), (Vec2i{0, 0}));
  EXPECT_EQ(territory::world_to_hex(1e13, 0), (Vec2i{INT32_MAX, 0}));
  EXPECT_EQ(territory::world_to_hex(-1e13, 0), (Vec2i{INT32_MIN, 0}));
  EXPECT_EQ(territory::hex_neighbors(INT32_MAX, 0)[0], (Vec2i{INT32_MAX, 0}));
  EXPECT_EQ(territory::hex_neighbors(INT64_MAX, INT64_MIN)[0], (Vec2i{INT32_MAX, INT32_MIN}));

  const std::array<Vec2i, 6> around = {{{1, 0}, {1, -1}, {0, -1}, {-1, 0}, {-1, 1}, {0, 1}}};
  EXPECT_EQ(territory::hex_neighbors(0, 0), around);

  // Scale sizes the ring only: 0 collapses it onto the centre.
  for (const Vec2f& c : territory::hex_corners(3, -2, 0)) EXPECT_EQ(c, territory::hex_to_world(3, -2));
  const auto unit = territory::hex_corners(0, 0, 1);
  EXPECT_EQ(unit[0], (Vec2f{static_cast<float>(7.83773951454306e-15), -128}));
  EXPECT_EQ(unit[3], (Vec2f{static_cast<float>(7.83773951454306e-15), 128}));
}

TEST(MapView, LaterEntriesReplaceAndRelationsAreCoded) {
  MapState s;
  s.me = "7";
  s.tiles = {{"1,1", "7", "a"}, {"2,2", "3", "b"}, {"1,1", "9", "c"}};
  s.relations = {{"3:7", "ally"}, {"7:9", "war"}, {"7:12", "truce"}, {"3:7", "war"}};
  const territory::MapView v(s);
  ASSERT_TRUE(v.hold("1,1").has_value());
  EXPECT_EQ(v.hold("1,1")->owner, "9");
  EXPECT_EQ(v.hold("1,1")->settlement, "c");
  EXPECT_FALSE(v.hold("3,3").has_value());
  struct Case {
    const char* a;
    const char* b;
    uint8_t code;
  } cases[] = {
      {"7", "7", 0},   // one realm
      {"", "", 0},     // both empty: the same realm
      {"9", "7", 2},   // either order
      {"7", "3", 2},   // the later "3:7" replaced "ally"
      {"12", "7", 0},  // any other status
      {"7", "4", 0},   // none
  };
  for (const Case& c : cases) EXPECT_EQ(v.relation(c.a, c.b), c.code) << c.a << " " << c.b;
}

TEST(MapMethods, NeutralAnswersWithoutAStateOrAWorld) {
  Caches caches;
  MapState s;
  s.me = "1";
  s.tiles = {{"0,0", "1", "x"}};
  const auto world = world::WorldGen::bare(12345, 0);
  EXPECT_FALSE(territory::tile(nullptr, 0, 0, caches).has_value());
  EXPECT_TRUE(territory::all_hexes(nullptr, caches).empty());
  EXPECT_TRUE(territory::claimable(nullptr, world.get(), caches).empty());
  EXPECT_TRUE(territory::claimable(&s, nullptr, caches).empty());
  EXPECT_EQ(territory::attack_problem(nullptr, 0, 0, 0), "none");
  EXPECT_EQ(territory::realm(nullptr), "");
  EXPECT_EQ(territory::realm(&s), "1");
  EXPECT_EQ(caches.tiles.size(), 0u) << "nothing was sampled";

  // Without an own realm nothing is claimable, whatever the tiles.
  s.me.clear();
  s.tiles = {{"0,0", "", ""}};
  EXPECT_TRUE(territory::claimable(&s, world.get(), caches).empty());
}

TEST(MapMethods, TileAndAllHexesOfAWorldComeFromTheCache) {
  const auto world = world::WorldGen::create(12345, 0);
  Caches caches;
  const auto t = territory::tile(world.get(), 20, 10, caches);
  ASSERT_TRUE(t.has_value());
  const map::territory::TileInfo direct = map::territory::tile_info(*world, 20, 10);
  EXPECT_EQ(*t, (territory::TileFields{direct.biome, direct.land, direct.height, direct.food, direct.wood,
                                        direct.stone}));

  const auto hexes = territory::all_hexes(world.get(), caches);
  ASSERT_EQ(hexes.size(), 1591u);
  EXPECT_EQ(hexes.front().x, 0.0f);
  EXPECT_EQ(hexes.front().y, 0.0f);
  EXPECT_EQ(hexes.front().z, static_cast<float>(map::territory::tile_info(*world, 0, 0).land));
  EXPECT_EQ(hexes.back().y, 42.0f);
  for (const auto& h : hexes) ASSERT_TRUE(h.z >= 0 && h.z <= 1);
  EXPECT_EQ(caches.tiles.size(), 1591u);
  EXPECT_EQ(territory::all_hexes(world.get(), caches), hexes);
  EXPECT_EQ(caches.tiles.size(), 1591u) << "the second call samples nothing";
}

// Puts a tile of `land_samples` land samples of 19 into the cache for hex
// (q, r) of the world (a hex already cached keeps its tile).
void seed_tiles(Caches& caches, const world::WorldGen& world, double q, double r, int land_samples) {
  int n = 0;
  const auto sampler = [&](double, double) {
    return map::territory::GroundSample{n++ < land_samples ? 5.0 : -5.0, 2};
  };
  caches.tiles.get(map::territory::world_key(world), sampler, q, r);
}

TEST(MapMethods, ClaimableHexesOnceInDiscoveryOrder) {
  const auto world = world::WorldGen::bare(12345, 0);
  Caches caches;
  MapState s;
  s.me = "5";
  // Own hexes (10, 5) and (9, 5) share the neighbours (10, 4) and (9, 6).
  // Keys sort as text: "10,5" before "9,5".
  s.tiles = {{"9,5", "5", "a"}, {"10,5", "5", "a"}, {"11,5", "", ""}, {"10,6", "8", "b"}};
  seed_tiles(caches, *world, 10, 4, 2);  // 2/19 is below MIN_SHORE_CLAIM 0.15
  seed_tiles(caches, *world, 9, 4, 3);   // 3/19 is not
  for (const territory::Vec2i h : territory::hex_neighbors(10, 5)) seed_tiles(caches, *world, h.x, h.y, 19);
  for (const territory::Vec2i h : territory::hex_neighbors(9, 5)) seed_tiles(caches, *world, h.x, h.y, 19);
  const std::vector<Vec2i> got = territory::claimable(&s, world.get(), caches);
  // Around (10, 5): (11, 5) held with an empty owner, (11, 4) open, (10, 4)
  // too little land, (9, 5) own, (9, 6) open, (10, 6) held. Around (9, 5):
  // (10, 5) own, (10, 4) already considered, (9, 4), (8, 5), (8, 6) open,
  // (9, 6) already listed.
  const std::vector<Vec2i> expect = {{11, 4}, {9, 6}, {9, 4}, {8, 5}, {8, 6}};
  EXPECT_EQ(got, expect);
}

}  // namespace
