// Bridges over a hand-built river channel along x (centre z = 100, water at
// level 5 within 4 of the centre, banks at 10): where decks go, how high they
// run, when a crossing gets none, the mesh of a deck, and the walkable
// surface of a set of decks.
#include "scene/roads/bridges.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace bridges_test_unit {

namespace {

using roads::Bridge;
using roads::XZ;
using roads_test::FixtureTerrain;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A line across the channel along +z at x = 50, from z0 to z1.
std::vector<Bridge> across(const scene::Terrain& t, double z0 = 80, double z1 = 120, double span = 34) {
  const std::vector<XZ> line = {{50, z0}, {50, z1}};
  return roads::road_bridges(t, line, span);
}

TEST(RoadBridges, OneDeckWithItsFootingOnDryGround) {
  const auto t = roads_test::river();
  const auto decks = across(*t);
  ASSERT_EQ(decks.size(), 1u);
  // Wet from 96 to 104; the deck reaches 3 samples (1.5 m) past each edge.
  EXPECT_EQ(decks[0], (Bridge{50, 94.5, 50, 105.5, 10.12, 10.12, 0}));
}

TEST(RoadBridges, NoDeck) {
  auto still = roads_test::channel();
  still.strength = 0.03;  // flow below 0.05 reads as none: still water
  auto wide = roads_test::channel(100, 17.5);  // 35 m of water
  struct Case {
    const char* what;
    FixtureTerrain::Channel channel;
    std::vector<XZ> line;
  };
  const Case cases[] = {
      {"one point", roads_test::channel(), {{50, 100}}},
      {"coincident points", roads_test::channel(), {{50, 100}, {50, 100}, {50, 100}}},
      {"still water", still, {{50, 80}, {50, 120}}},
      {"wider than the span", wide, {{50, 60}, {50, 140}}},
      {"along the river", roads_test::channel(), {{0, 100}, {40, 100}}},
      {"touching the river at a shallow angle", roads_test::channel(), {{0, 97}, {40, 103}}},
      {"dry land", roads_test::channel(), {{50, 0}, {50, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t = roads_test::river(c.channel);
    EXPECT_TRUE(roads::road_bridges(*t, c.line, 34).empty());
  }
}

TEST(RoadBridges, TheSameRiverIsBridgedOnARoadButNotOnAStreet) {
  const auto t = roads_test::river(roads_test::channel(100, 8));  // 16 m
  EXPECT_EQ(across(*t, 80, 120, 34).size(), 1u);
  EXPECT_TRUE(across(*t, 80, 120, 12).empty());
}

TEST(RoadBridges, WaterLevelsMayDifferByAtMostTheDrop) {
  // A steep diagonal crossing over a fall at x = 50 sees both levels.
  for (double drop : {1.0, 2.0}) {
    auto c = roads_test::channel();
    c.drop_x = 50;
    c.drop = drop;
    const auto t = roads_test::river(c);
    const std::vector<XZ> line = {{48, 90}, {52, 110}};
    EXPECT_EQ(roads::road_bridges(*t, line, 34).size(), drop <= 1.2 ? 1u : 0u) << drop;
  }
}

TEST(RoadBridges, UpToFiveDrySamplesJoinTwoWetStretches) {
  for (int dry : {5, 6}) {
    SCOPED_TRACE(dry);
    FixtureTerrain::Options o;
    o.ground = [](double, double) { return 10.0; };
    o.channel = roads_test::channel();
    // A bar across the channel whose dry samples (0.5 apart from z = 99)
    // number `dry`.
    const double end = 99 + 0.5 * (dry - 1);
    o.dry = [end](double, double z) { return z > 98.9 && z < end + 0.1; };
    const FixtureTerrain t(o);
    const auto decks = across(t);
    if (dry == 5) {
      ASSERT_EQ(decks.size(), 1u);
      EXPECT_EQ(decks[0].z0, 94.5);
      EXPECT_EQ(decks[0].z1, 105.5);
    } else {
      ASSERT_EQ(decks.size(), 2u);
      EXPECT_EQ(decks[0].z0, 94.5);
      EXPECT_EQ(decks[0].z1, 100.0);  // last wet 98.5 plus the footing
      EXPECT_EQ(decks[1].z0, 100.5);  // first wet 102 less the footing
      EXPECT_EQ(decks[1].z1, 105.5);
    }
  }
}

TEST(RoadBridges, ArchClearsTheHighestWater) {
  // Water 0.3 above the mean end height: arch 0.6 + 0.3.
  auto c = roads_test::channel();
  c.level = 10.42;
  const auto decks = across(*roads_test::river(c));
  ASSERT_EQ(decks.size(), 1u);
  EXPECT_DOUBLE_EQ(decks[0].arch, 0.9);
  EXPECT_EQ(decks[0].z0, 94.5);  // gentle enough: not lengthened
}

TEST(RoadBridges, ASteepArchLengthensTheDeckAtMostSixteenTimes) {
  auto c = roads_test::channel();
  c.level = 20;  // far above the banks
  const auto t = roads_test::river(c);
  const auto decks = across(*t);
  ASSERT_EQ(decks.size(), 1u);
  EXPECT_EQ(decks[0].z0, 94.5 - 8);
  EXPECT_EQ(decks[0].z1, 105.5 + 8);
  EXPECT_DOUBLE_EQ(decks[0].arch, 0.6 + 20 - 10.12);

  // Near the start of the line the footing is cut short and the start stays
  // on the first sample while the end keeps growing.
  const auto near = across(*t, 93, 130);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].z0, 93);
  EXPECT_EQ(near[0].z1, 105.5 + 8);
  // The last point of a line is never sampled: a line ending mid-river
  // ends its deck on its last sample.
  const auto short_end = across(*t, 80, 101);
  ASSERT_EQ(short_end.size(), 1u);
  EXPECT_EQ(short_end[0].z1, 100.5);
}

TEST(RoadBridges, AnEndlessLineIsSampledToItsCap) {
  const auto t = roads_test::flat(10);
  const std::vector<XZ> line = {{0, 0}, {1e300, 0}};
  EXPECT_TRUE(roads::road_bridges(*t, line, 34).empty());
  const std::vector<XZ> bad = {{kNaN, 0}, {5, 5}, {std::numeric_limits<double>::infinity(), 0}};
  EXPECT_TRUE(roads::road_bridges(*t, bad, 34).empty());
}

TEST(Footbridge, ATenMetreDeck) {
  const auto t = roads_test::flat(4);
  roads::Tris out;
  roads::footbridge(Bridge{0, 0, 10, 0, 5, 5, 0.5}, *t, out);
  // 25 planks (12 triangles), 20 rail cylinders (20), 12 posts (24), 12
  // rings (64).
  const std::size_t triangles = 25 * 12 + 20 * 20 + 12 * 24 + 12 * 64;
  EXPECT_EQ(out.vertices.size(), 3 * triangles);
  EXPECT_EQ(out.colors.size(), out.vertices.size());
  // Posts reach from the ground (below deck - 0.2) to the deck plus 1.
  float low = 1e9f, high = -1e9f;
  for (const auto& v : out.vertices) {
    low = std::min(low, v.y);
    high = std::max(high, v.y);
  }
  EXPECT_FLOAT_EQ(low, 4.0f);
  EXPECT_NEAR(high, 5 + 0.5 + 1, 0.05);
}

TEST(Footbridge, DecksFromOneStartPointShareTheirPlankDraws) {
  const auto t = roads_test::flat(4);
  roads::Tris a, b;
  roads::footbridge(Bridge{3, 7, 13, 7, 5, 5, 0}, *t, a);
  roads::footbridge(Bridge{3, 7, 3, 17, 5, 5, 0}, *t, b);
  ASSERT_EQ(a.colors.size(), b.colors.size());
  EXPECT_EQ(a.colors, b.colors);
  EXPECT_NE(a.vertices, b.vertices);
  roads::Tris c;
  roads::footbridge(Bridge{4, 7, 14, 7, 5, 5, 0}, *t, c);
  EXPECT_NE(a.colors, c.colors);
}

TEST(FloorOver, EndsEdgesOverlapsAndEmptySpace) {
  const std::vector<Bridge> decks = {{0, 0, 10, 0, 1, 3, 0.5}, {4, -5, 4, 5, 4, 4, 0}};
  const double half = 1.1;
  struct Case {
    double x, z, want;
  };
  const Case cases[] = {
      {0, 0, 1},                                          // t = 0 on the centre line
      {10, 0, roads::deck_height(decks[0], 1)},           // t = 1
      {10.01, 0, kNaN},                                   // just beyond the end
      {7, 1.1, roads::deck_height(decks[0], 0.7)},        // at the edge
      {7, 1.11, kNaN},                                    // off the edge
      {4, 0, 4},                                          // the crossing deck is higher
      {4, 0.5, 4},
      {50, 50, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
    const double y = roads::floor_over(decks, half, c.x, c.z);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(y)) << y;
    } else {
      EXPECT_DOUBLE_EQ(y, c.want);
    }
  }
  EXPECT_EQ(roads::deck_height(decks[0], 1), 3 + std::sin(3.141592653589793) * 0.5);
  EXPECT_TRUE(std::isnan(roads::floor_over({}, half, 0, 0)));
}

TEST(FloorOver, ADeckWithCoincidentEndsCoversOnlyItsPoint) {
  const std::vector<Bridge> point = {{3, 3, 3, 3, 7, 7, 0}};
  EXPECT_EQ(roads::floor_over(point, 1.1, 3, 3), 7);
  EXPECT_EQ(roads::floor_over(point, 1.1, 3.5, 2.5), 7);
  EXPECT_TRUE(std::isnan(roads::floor_over(point, 1.1, 100, 100)));
}

}  // namespace

}  // namespace bridges_test_unit
