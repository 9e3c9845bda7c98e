// The road build over hand-built terrains: building marks, signatures and
// plan keys, the plans kept across builds, unchanged items, country roads
// and their marks, and a stopped build.
#include "scene/roads/build.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "scene/roads/marks.hpp"
#include "sim/map/hex.hpp"
#include "sim/settlement/buildings.hpp"

namespace {

using roads::Bare;
using roads::Bld;
using roads::Settle;
using roads::Snap;
using settlement::BuildingType;

using roads_test::settle;

// Positions are in building cells of 2 world units, so gx 75 lies at world x 150. Fields not set
// here, such as angle and len, keep the defaults of Bld.
Bld bld(BuildingType kind, std::string settlement, double gx, double gz, double rot = 0) {
  Bld b;
  b.kind = kind.byte();
  b.settlement = std::move(settlement);
  b.gx = gx;
  b.gz = gz;
  b.rot = rot;
  return b;
}

// Asks placed_rect for the footprint in world units, so the expected values follow the size of
// each kind instead of repeating it.
settlement::Rect rect_of(const Bld& b) {
  settlement::Placed p;
  p.gx = b.gx;
  p.gz = b.gz;
  p.rot = b.rot;
  p.angle = b.angle;
  p.len = b.len;
  p.kind = *BuildingType::from_byte(b.kind);
  return settlement::placed_rect(p);
}

// Runs a build over `terrain` and returns it with the grid it published.
struct Outcome {
  roads::Built built;
  std::shared_ptr<const Bare> bare;
};
// The grid is shared by the whole process, so it is fetched straight after the rebuild, before a
// later build replaces it. If rebuild returns no value the expectation fails, and an empty Built
// goes back so that nothing is moved from an empty optional.
Outcome build(roads::Shared& shared, const Snap& snap, const roads::Signatures& known = {}) {
  const uint64_t version = roads::bare_version();
  auto built = roads::rebuild(shared, snap, known);
  EXPECT_TRUE(built);
  EXPECT_EQ(roads::bare_version(), version + 1) << "one publication";
  return {built ? std::move(*built) : roads::Built{}, roads::bare()};
}

// The rectangle is half open: its cells are x 10 to 13 and z 20 to 23. The expected grid is drawn
// cell by cell and compared whole, so a stray mark fails as surely as a missing one.
TEST(Marks, TheHutExample) {
  Bare b;
  roads::mark_building(b, BuildingType::kHut, 0, {10, 20, 14, 24});
  Bare want;
  for (int z = 18; z <= 27; ++z) {
    for (int x = 8; x <= 15; ++x) {
      // Steps outside the footprint on the farther axis, zero or less inside. Cell (8, 21) gives
      // max(2, -5, -1, -2) = 2 and gets 96; (12, 21) gives -1 and gets 255.
      const int d = std::max({10 - x, x - 13, 20 - z, z - 23});
      if (d <= 0) want.mark(x, z, 255);
      const bool corner = (x == 8 || x == 15) && (z == 18 || z == 25);
      if (z <= 25 && d == 1) want.mark(x, z, 180);
      if (z <= 25 && d == 2 && !corner) want.mark(x, z, 96);
    }
  }
  // The door path faces +z from the middle column 12.
  for (int x : {11, 12, 13}) {
    want.mark(x, 24, 180);
    want.mark(x, 25, 180);
    want.mark(x, 27, 96);
  }
  // The path narrows here: 180 in the middle column, 96 beside it. Row 27 is 96 across and row 28
  // is past the end, hence the 0 at (12, 28).
  want.mark(11, 26, 96);
  want.mark(12, 26, 180);
  want.mark(13, 26, 96);
  EXPECT_EQ(b, want);
  EXPECT_EQ(b.cell(8, 18), 0);
  EXPECT_EQ(b.cell(12, 28), 0);
}

// The kinds listed all mark their footprint with 255 and differ in ring and door path. At rot 0
// the door faces +z, so the cell at x 98 can only be ring, and z 108, past the ring's last row
// 107, can only be path.
TEST(Marks, WhatEachKindLeaves) {
  const settlement::Rect r{100, 100, 106, 106};
  // (footprint, ring, door) per kind.
  struct Case {
    BuildingType kind;
    bool ring, door;
  };
  const Case cases[] = {
      {BuildingType::kWall, false, false},    {BuildingType::kDock, false, false},
      {BuildingType::kFarm, true, false},     {BuildingType::kCampfire, true, false},
      {BuildingType::kRange, true, false},    {BuildingType::kTower, true, false},
      {BuildingType::kHut, true, true},       {BuildingType::kLonghouse, true, true},
      {BuildingType::kStorage, true, true},   {BuildingType::kBarracks, true, true},
      {BuildingType::kKnapper, true, true},   {BuildingType::kStables, true, true},
      {BuildingType::kMarket, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Bare b;
    roads::mark_building(b, c.kind, 0, r);
    EXPECT_EQ(b.cell(103, 103), 255);
    EXPECT_EQ(b.cell(98, 103), c.ring ? 96 : 0);
    EXPECT_EQ(b.cell(103, 108), c.door ? 180 : 0);  // third step of the path
  }
}

TEST(Marks, DoorFacings) {
  const settlement::Rect r{100, 100, 106, 106};
  struct Case {
    double rot;
    int x, z;  // the third step of the door path
  };
  // Rot is rounded and its low two bits pick the side: 4.4 becomes 4, and 4 & 3 = 0. The third
  // step falls at 97 on the low sides (99, 98, 97) and at 108 on the high ones (106, 107, 108),
  // beyond the two-step ring.
  const Case cases[] = {
      {0, 103, 108},   // +z
      {1, 97, 103},    // -x
      {1.5, 103, 97},  // rounds to 2: -z
      {2, 103, 97},
      {-1, 108, 103},  // -1 & 3 = 3: +x
      {3, 108, 103},
      {4.4, 103, 108},
      {std::numeric_limits<double>::quiet_NaN(), 103, 108},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rot);
    Bare b;
    roads::mark_building(b, BuildingType::kHut, c.rot, r);
    EXPECT_EQ(b.cell(c.x, c.z), 180);
  }
}

// A rectangle that is too large, has an edge that is not a number or is inverted (x0 5 past x1 4)
// is refused whole: even the cells of the wall near the origin stay unmarked.
TEST(Marks, HostileRectanglesLeaveNothing) {
  Bare b;
  roads::mark_building(b, BuildingType::kWall, 0, {0, 0, 1e9, 4});
  roads::mark_building(b, BuildingType::kHut, 0, {std::numeric_limits<double>::quiet_NaN(), 0, 4, 4});
  roads::mark_building(b, BuildingType::kHut, 0, {5, 5, 4, 4});
  EXPECT_EQ(b.chunks(), 0u);
  // Far away but small: marked at the saturated cells without running away.
  roads::mark_building(b, BuildingType::kHut, 0, {1e15, 1e15, 1e15 + 6, 1e15 + 6});
  EXPECT_EQ(b.cell(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()), 255);
}

TEST(Build, ASettlementWithoutBuildingsSignsWithItsCentreAndLevel) {
  auto shared = roads::Shared::over(roads_test::flat());
  Snap snap;
  snap.settles = {settle("1", "a", 12, -3.5, 2)};
  const Outcome r = build(*shared, snap);
  ASSERT_EQ(r.built.live.size(), 1u);
  // The text splits into the plan key 0:12.0,-3.5 (no owned tiles, then the centre to one
  // decimal), the building points and the level. With no buildings the point list is empty, which
  // leaves two colons in a row.
  EXPECT_EQ(r.built.live[0], (std::pair<std::string, std::string>{"v1", "0:12.0,-3.5::2"}));
  ASSERT_EQ(r.built.items.size(), 1u);
  EXPECT_EQ(r.built.items[0].id, "v1");
  EXPECT_FALSE(r.built.items[0].road);
  EXPECT_EQ(r.built.villages, 1u);
  EXPECT_EQ(r.built.roads, 0u);
  ASSERT_TRUE(r.bare);
  EXPECT_EQ(r.bare->chunks(), 0u);
}

TEST(Build, SignatureTexts) {
  // Ties go away from zero: -2.25 is exact in binary and becomes -2.3, where rounding to even
  // would give -2.2.
  EXPECT_EQ(roads::plan_key(17, 0.05, -2.25), "17:0.1,-2.3");
  const std::vector<roads::XZ> pts = {{12.6, 3}, {-1, 2}, {100, 0}};
  // Sorted by bytes: "-1,2" < "100,0" < "13,3".
  EXPECT_EQ(roads::village_signature("k", pts, 2.5), "k:-1,2;100,0;13,3:2.5");
  EXPECT_EQ(roads::level_text(2), "2");
  const std::vector<settlement::roads::RoadPoint> line = {{0.5, 1}, {5, 5}, {10.4, -2.5}};
  // Only the two ends and the number of points are signed, so the middle point 5,5 shows just in
  // the count 3. Halves go away from zero here too: 0.5 to 1 and -2.5 to -3.
  EXPECT_EQ(roads::road_signature(line), "1,1>10,-3:3");
}

TEST(Build, ACampsiteSignsLevelZeroAndTheLaterCampfireIsTheCentre) {
  auto shared = roads::Shared::over(roads_test::flat());
  Snap snap;
  Settle s = settle("4", "a", 500, 500, 3);
  s.campsite = true;
  snap.settles = {s};
  const Bld first = bld(BuildingType::kCampfire, "4", 250, 250);
  const Bld later = bld(BuildingType::kCampfire, "4", 260, 250);
  snap.blds = {first, later, bld(BuildingType::kHut, "4", 255, 255)};
  const settlement::Rect c = rect_of(later);
  const settlement::Rect h = rect_of(snap.blds[2]);
  const Outcome r = build(*shared, snap);
  // The key takes the middle of the later campfire's footprint, not the settlement's own 500, 500,
  // and the point list holds the hut alone: campfires are not signed as buildings. The campsite
  // flag turns level 3 into the final 0.
  const std::string want = roads::plan_key(0, (c.x0 + c.x1) * 0.5, (c.z0 + c.z1) * 0.5) + ":" +
                           roads::point_texts(std::vector<roads::XZ>{{(h.x0 + h.x1) * 0.5, (h.z0 + h.z1) * 0.5}})[0] +
                           ":0";
  ASSERT_EQ(r.built.live.size(), 1u);
  EXPECT_EQ(r.built.live[0].second, want);
  // Both campfires leave their marks.
  EXPECT_EQ(r.bare->at(rect_of(first).x0 + 1, rect_of(first).z0 + 1), 255);
  EXPECT_EQ(r.bare->at(c.x0 + 1, c.z0 + 1), 255);
}

// Hexes owned by `owner` round (x, z), out to `rings` steps.
std::vector<std::pair<std::string, std::string>> owned(const std::string& owner, double x, double z, int rings) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto c = map::hex::world_to_hex(x, z);
  for (int dq = -rings; dq <= rings; ++dq) {
    for (int dr = -rings; dr <= rings; ++dr) {
      // The square of axial steps is a rhombus on the map; dropping the sums beyond rings leaves a
      // hexagon. Two rings give 25 - 6 = 19 hexes.
      if (std::abs(dq + dr) > rings) continue;
      out.emplace_back(map::hex::hex_key(c.q + dq, c.r + dr), owner);
    }
  }
  return out;
}

TEST(Build, UnchangedItemsAreOnlyListedAndTheGridIsPublishedAgain) {
  auto shared = roads::Shared::over(roads_test::flat());
  Snap snap;
  snap.settles = {settle("1", "a", 1000, 1000, 3), settle("2", "a", 1200, 1000)};
  snap.tiles = owned("a", 1000, 1000, 2);
  snap.blds = {bld(BuildingType::kCampfire, "1", 500, 500), bld(BuildingType::kHut, "1", 510, 500),
               bld(BuildingType::kHut, "2", 600, 500)};
  const uint64_t version = roads::bare_version();
  auto first = roads::rebuild(*shared, snap, {});
  ASSERT_TRUE(first);
  const auto grid = roads::bare();
  roads::Signatures known;
  for (const auto& [id, sig] : first->live) known[id] = sig;
  ASSERT_EQ(first->items.size(), first->live.size());
  EXPECT_EQ(first->roads, 1u);
  // Roads are listed after the villages and named by the settlement they lead to: 1 is the home of
  // owner a, so the road is r2.
  EXPECT_EQ(first->live.back().first, "r2");

  auto second = roads::rebuild(*shared, snap, known);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->items.empty());
  EXPECT_EQ(second->live, first->live);
  EXPECT_EQ(second->villages, first->villages);
  EXPECT_EQ(second->roads, first->roads);
  EXPECT_EQ(roads::bare_version(), version + 2);
  // The pointers differ while the marks agree: the second build fills a grid of its own. Holding
  // the first keeps its address from being reused, which would upset this comparison.
  EXPECT_NE(roads::bare(), grid);
  EXPECT_EQ(*roads::bare(), *grid);
}

TEST(Build, PlansAreKeptWhileTheirKeyHolds) {
  auto shared = roads::Shared::over(roads_test::flat());
  Snap snap;
  snap.settles = {settle("1", "a", 1000, 1000)};
  snap.tiles = owned("a", 1000, 1000, 2);
  snap.blds = {bld(BuildingType::kCampfire, "1", 500, 500)};
  build(*shared, snap);
  const auto plan = shared->plan_of("1");
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->roads.empty());

  // More buildings, and tiles changing hands in equal numbers: same plan.
  snap.blds.push_back(bld(BuildingType::kHut, "1", 508, 500));
  // The plan key holds the number of owned tiles, not which ones they are: one goes to b and
  // another comes to a, so the count stays 19 and the plan is kept.
  snap.tiles.back().second = "b";
  snap.tiles.emplace_back("99,99", "a");
  build(*shared, snap);
  EXPECT_EQ(shared->plan_of("1"), plan);

  // The campfire moves by 0.1 m (0.05 cells): the plan is made anew.
  snap.blds[0].gx += 0.05;
  build(*shared, snap);
  EXPECT_NE(shared->plan_of("1"), plan);
}

TEST(Build, ASmallMoveKeepsTheSignatureButMovesTheMarks) {
  auto shared = roads::Shared::over(roads_test::flat());
  Snap snap;
  snap.settles = {settle("1", "a", 1000, 1000)};
  snap.blds = {bld(BuildingType::kHut, "1", 400, 400)};
  const Outcome a = build(*shared, snap);
  roads::Signatures known;
  for (const auto& [id, sig] : a.built.live) known[id] = sig;
  snap.blds[0].gx += 0.1;  // 0.2 m: the centre's whole units stay
  const Outcome b = build(*shared, snap, known);
  // The signature sees the hut's centre in whole units only, while the marks are made from its
  // exact rectangle, so the grid changes though no item is rebuilt.
  EXPECT_TRUE(b.built.items.empty());
  EXPECT_EQ(b.built.live, a.built.live);
  EXPECT_NE(*b.bare, *a.bare);
}

TEST(Build, StreetsThatServeNothingLeaveNoSquare) {
  auto shared = roads::Shared::over(roads_test::flat());
  Snap snap;
  snap.settles = {settle("1", "a", 1000, 1000, 5)};
  snap.tiles = owned("a", 1000, 1000, 2);
  const Outcome bare_village = build(*shared, snap);
  ASSERT_FALSE(shared->plan_of("1")->roads.empty());
  EXPECT_EQ(bare_village.bare->chunks(), 0u);
  ASSERT_EQ(bare_village.built.items.size(), 1u);
  EXPECT_TRUE(bare_village.built.items[0].ground.vertices.empty());

  // A hut beside the first street: the street, the square and, at level 5,
  // the stones appear.
  const auto plan = shared->plan_of("1");
  const roads::XZ p = plan->roads[0].points[4];
  snap.blds = {bld(BuildingType::kHut, "1", std::floor(p.x / 2) + 2, std::floor(p.z / 2) + 2)};
  const Outcome served = build(*shared, snap);
  // The hut changes neither the tile count nor the centre, so the plan is reused and its street
  // starts can be probed below.
  EXPECT_EQ(shared->plan_of("1"), plan);
  EXPECT_EQ(served.bare->at(1000, 1000), 255);  // square core
  // Every reached street is worn from its start.
  int streets = 0;
  for (const auto& street : plan->roads) streets += served.bare->at(street.points[0].x, street.points[0].z) == 255;
  EXPECT_GT(streets, 0);
  ASSERT_EQ(served.built.items.size(), 1u);
  EXPECT_GT(served.built.items[0].ground.vertices.size(), 1u + 24 * 5 + 195);
}

TEST(Build, CountryRoadMarksUnderBuildings) {
  auto shared = roads::Shared::over(roads_test::flat());
  Snap snap;
  snap.settles = {settle("1", "a", 100, 100), settle("2", "a", 200, 100)};
  snap.blds = {bld(BuildingType::kHut, "2", 75, 49)};  // a hut on the road
  const Outcome r = build(*shared, snap);
  ASSERT_EQ(r.built.roads, 1u);
  ASSERT_EQ(r.built.live.back().first, "r2");
  EXPECT_EQ(r.built.live.back().second.substr(0, 16), "100,100>200,100:");
  EXPECT_EQ(r.bare->at(120, 100), 217);
  EXPECT_EQ(r.bare->at(120, 101.9), 217);  // cell centre 1.5 from the line
  EXPECT_EQ(r.bare->at(120, 102.1), 0);    // 2.5: beyond width / 2 + 0.6
  const settlement::Rect h = rect_of(snap.blds[0]);
  // The probe below is at z 100.5, so the hut must begin no later than z 100 for the probe to fall
  // under it. There the building's 255 wins over the road's 217.
  ASSERT_LE(h.z0, 100);
  EXPECT_EQ(r.bare->at(h.x0 + 0.5, 100.5), 255);
  // The road item is a road, with its ribbon.
  const roads::Item& road = r.built.items.back();
  EXPECT_TRUE(road.road);
  EXPECT_EQ(road.id, "r2");
  EXPECT_FALSE(road.ground.indices.empty());
}

TEST(Build, ARoadAcrossTheRiverGetsADeckAndItsMesh) {
  auto shared = roads::Shared::over(roads_test::river(roads_test::channel(150)));
  Snap snap;
  snap.settles = {settle("1", "a", 100, 100), settle("2", "a", 100, 200)};
  const Outcome r = build(*shared, snap);
  ASSERT_EQ(r.built.roads, 1u);
  const roads::Item& road = r.built.items.back();
  ASSERT_EQ(road.bridges.size(), 1u);
  EXPECT_FALSE(road.bridge.vertices.empty());
  // The water reaches 4 to each side of z 150, from 146 to 154, so both ends of the deck must lie
  // beyond it.
  EXPECT_LT(road.bridges[0].z0, 146);
  EXPECT_GT(road.bridges[0].z1, 154);
}

TEST(Build, AStoppedBuildPublishesNothing) {
  auto shared = roads::Shared::over(roads_test::flat());
  Snap snap;
  snap.settles = {settle("1", "a", 0, 0)};
  const uint64_t version = roads::bare_version();
  std::stop_source stop;
  stop.request_stop();
  // Calls rebuild directly, as the helper above expects a publication. The token is stopped before
  // the start, so there is no result and the last published grid stays current.
  EXPECT_FALSE(roads::rebuild(*shared, snap, {}, stop.get_token()));
  EXPECT_EQ(roads::bare_version(), version);
}

}  // namespace

namespace {

// Shared over a generator answers as the generator does, its level
// included: the tile and open-land caches key their answers by seed and
// level, so a view that read level 0 would file a generated world's hexes
// under the key of a hand-built one.
TEST(RoadShared, OverAGeneratorKeepsItsSeedAndLevel) {
  const auto world = world::WorldGen::create(12345, 5);
  const auto shared = roads::Shared::over(world);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->world(), world);
  const scene::Terrain& t = shared->terrain();
  EXPECT_EQ(t.seed(), world->seed);
  EXPECT_EQ(t.level(), world->level);
  // A view stuck at level 0 would pass the comparison above if the world itself had level 0.
  EXPECT_NE(t.level(), 0);
  EXPECT_EQ(t.has_water(), world->has_water);
  EXPECT_EQ(t.height(1000, 1200), world->height_at(1000, 1200));
}

TEST(RoadShared, OverNoGeneratorIsNone) {
  EXPECT_FALSE(roads::Shared::over(std::shared_ptr<const world::WorldGen>()));
}

}  // namespace
