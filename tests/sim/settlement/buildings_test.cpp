/*
 * Pins down the plain geometry of buildings: kinds to and from text and bytes, footprints in
 * cells, boxes in metres, and the points, distances and cost of a wall run. The rules build on one
 * another: a cell is 2 m wide, a turn may swap the footprint, the footprint gives the ground box,
 * and a free angle or length gives docks and wall runs a box of their own. The tests share no
 * state and fix the answers for NaN, infinite and negative input as well.
 */
#include "sim/settlement/buildings.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace settlement {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using B = BuildingType;

TEST(BuildingType, NamesAreExactDocumentKeys) {
  const struct {
    const char* name;
    std::optional<B> kind;
  } cases[] = {
      {"hut", B::kHut},       {"longhouse", B::kLonghouse}, {"wall", B::kWall}, {"dock", B::kDock},
      {"range", B::kRange},   {"market", B::kMarket},       {"Hut", std::nullopt}, {"", std::nullopt},
      {"huts", std::nullopt}, {"hu", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = B::from_name(c.name);
    // ASSERT leaves the test on a mismatch, so c.kind is known to hold a value when it is
    // dereferenced below.
    ASSERT_EQ(got.has_value(), c.kind.has_value());
    if (got) {
      EXPECT_EQ(got->byte(), c.kind->byte());
    }
  }
  // Bytes 0 to 12 are the thirteen kinds, so 13 is the first value past them.
  EXPECT_EQ(B::from_byte(12)->byte(), 12);
  EXPECT_FALSE(B::from_byte(13));
  EXPECT_FALSE(B::from_byte(B::kNone));
  EXPECT_EQ(B::def(B::kKnapper).name, "Flintknapper");
}

TEST(Footprint, SizesComeFromTheDocument) {
  // The position in this table is the kind's byte, so reordering the kinds means reordering these
  // rows.
  const Cells expected[B::kCount] = {{3, 3}, {3, 6}, {4, 4}, {2, 3}, {1, 1}, {2, 2}, {2, 6},
                                     {3, 4}, {2, 3}, {4, 12}, {3, 4}, {2, 2}, {4, 4}};
  for (size_t k = 0; k < B::kCount; ++k) {
    const auto kind = *B::from_byte(static_cast<uint8_t>(k));
    EXPECT_EQ(footprint(kind, 0), expected[k]) << B::key(kind);
  }
}

// The sizes stay put only for an even whole turn. 0.5 leaves a remainder when divided by 2, and
// NaN and infinity have no usable one, so they swap; 1e300 is an even number as a double and does
// not.
TEST(Footprint, OddTurnsSwap) {
  const struct {
    double rot;
    Cells cells;
  } cases[] = {
      {0, {3, 6}}, {2, {3, 6}},  {-2, {3, 6}},   {4, {3, 6}},   {1, {6, 3}},    {3, {6, 3}},
      {-1, {6, 3}}, {0.5, {6, 3}}, {kNaN, {6, 3}}, {kInf, {6, 3}}, {1e300, {3, 6}},
  };
  for (const auto& c : cases) EXPECT_EQ(footprint(B::kLonghouse, c.rot), c.cells) << c.rot;
}

TEST(Rects, ExamplesOfTheRules) {
  // Cell (10, 20) starts at (20, 40) in metres, and the farm's 4 x 4 cells add 8 m each way.
  EXPECT_EQ(building_rect(B::kFarm, 10, 20, 0), (Rect{20, 40, 28, 48}));
  EXPECT_EQ(building_rect(B::kRange, 0, 0, 0), (Rect{0, 0, 8, 24}));
  EXPECT_EQ(building_rect(B::kRange, 0, 0, 1), (Rect{0, 0, 24, 8}));

  Placed range;
  range.kind = B::kRange;
  range.rot = 1;
  range.form = 0;
  EXPECT_EQ(standing_rect(range), (Rect{0, 0, 8, 8}));  // old-style range: 4 x 4 cells
  range.form = 1;
  EXPECT_EQ(standing_rect(range), (Rect{0, 0, 24, 8}));  // 12 x 4 after the turn
}

TEST(Rects, PlacedBoxOfWallsAndDocks) {
  Placed wall;
  wall.kind = B::kWall;
  wall.gx = 3;
  wall.gz = 4;
  EXPECT_EQ(placed_rect(wall), (Rect{6, 8, 8, 10}));  // no length: its one cell
  wall.len = 0;
  EXPECT_EQ(placed_rect(wall), (Rect{6, 8, 8, 10}));
  wall.len = kNaN;
  EXPECT_EQ(placed_rect(wall), (Rect{6, 8, 8, 10}));

  wall.gx = wall.gz = 0;
  wall.len = 16;
  // A run starts at the cell's corner, not its middle, and its box grows by 0.35 m on each side,
  // ends included: 0 - 0.35 to 16 + 0.35.
  const Rect run = placed_rect(wall);  // angle absent reads 0
  EXPECT_DOUBLE_EQ(run.x0, -0.35);
  EXPECT_DOUBLE_EQ(run.z0, -0.35);
  EXPECT_DOUBLE_EQ(run.x1, 16.35);
  EXPECT_DOUBLE_EQ(run.z1, 0.35);

  Placed dock;
  dock.kind = B::kDock;
  EXPECT_EQ(placed_rect(dock), (Rect{0, 0, 4, 12}));
  dock.angle = 0.0;
  EXPECT_EQ(placed_rect(dock), (Rect{0, 0, 4, 12}));
  dock.angle = 1.5707963267948966;  // a quarter turn about its centre (2, 6)
  // The half sizes 2 and 6 change places about the centre: x is 2 ± 6 and z is 6 ± 2.
  const Rect turned = placed_rect(dock);
  EXPECT_NEAR(turned.x0, -4, 1e-12);
  EXPECT_NEAR(turned.z0, 4, 1e-12);
  EXPECT_NEAR(turned.x1, 8, 1e-12);
  EXPECT_NEAR(turned.z1, 8, 1e-12);
}

TEST(DockCorners, GoRoundFromTheNearCorner) {
  const auto c = dock_corners(0, 0, 0, 0);
  EXPECT_EQ(c[0], (XZ{0, 0}));
  EXPECT_EQ(c[1], (XZ{4, 0}));
  EXPECT_EQ(c[2], (XZ{4, 12}));
  EXPECT_EQ(c[3], (XZ{0, 12}));
  // A quarter turn puts the dock across its turned footprint (6 x 2 cells).
  const auto q = dock_corners(0, 0, 1, 0);
  for (const auto& p : q) {
    EXPECT_GE(p.x, -1e-9);
    EXPECT_LE(p.x, 12 + 1e-9);
    EXPECT_GE(p.z, -1e-9);
    EXPECT_LE(p.z, 4 + 1e-9);
  }
}

TEST(WallRun, PointsEndsAndDistance) {
  // Even a run of no length has a start and an end point, here the same one.
  const auto zero = wall_points(1, 2, 0.3, 0, 0.5);
  ASSERT_EQ(zero.size(), 2u);
  EXPECT_EQ(zero[0], (XZ{2, 4}));
  EXPECT_EQ(zero[1], (XZ{2, 4}));
  const auto one = wall_points(0, 0, 0, 1, 0.5);
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[1], (XZ{0.5, 0}));
  EXPECT_EQ(one[2], (XZ{1, 0}));
  EXPECT_TRUE(wall_points(0, 0, 0, kNaN, 0.5).empty());
  EXPECT_TRUE(wall_points(0, 0, 0, 1, kNaN).empty());

  const WallEnds e = wall_ends(1, 1, 0, 10);
  EXPECT_EQ(e.sx, 2);
  EXPECT_EQ(e.sz, 2);
  EXPECT_EQ(e.ex, 12);
  EXPECT_EQ(e.ez, 2);

  // The run goes from (2, 2) to (12, 2), so (15, 6) is 3 m and 4 m off its end, which makes 5.
  EXPECT_DOUBLE_EQ(wall_distance(15, 6, 1, 1, 0, 10), 5);   // beyond the end: to the end
  EXPECT_DOUBLE_EQ(wall_distance(-1, 2, 1, 1, 0, 10), 3);   // before the start: to the start
  EXPECT_DOUBLE_EQ(wall_distance(6, 5, 1, 1, 0, 10), 3);    // beside the run
  EXPECT_DOUBLE_EQ(wall_distance(5, 6, 1, 1, 0.7, 0), 5);   // no length: to the start
  EXPECT_TRUE(std::isnan(wall_distance(kNaN, 0, 0, 0, 0, 4)));
}

TEST(WallRun, HostileLengthsStayBounded) {
  // Unbounded, 1e12 m at 0.5 m a step would be 2e12 points. A step of 0 divides to infinity and
  // meets the same cap.
  EXPECT_EQ(wall_points(0, 0, 0, 1e12, 0.5).size(), static_cast<size_t>(kMaxWallSteps) + 1);
  EXPECT_EQ(wall_points(0, 0, 0, kInf, 0.5).size(), static_cast<size_t>(kMaxWallSteps) + 1);
  EXPECT_EQ(wall_points(0, 0, 0, 4, 0).size(), static_cast<size_t>(kMaxWallSteps) + 1);
  EXPECT_EQ(wall_points(0, 0, 0, -5, 0.5).size(), 2u);
}

TEST(WallRun, CostPerStartedSegment) {
  // A segment is 2 m and costs 2, with at least one charged. A little slack hides rounding in the
  // length: 2.01 still counts as one segment, 2.03 starts a second.
  const struct {
    double len, cost;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {2.01, 2}, {2.03, 4}, {3, 4}, {16, 16}, {-4, 2}};
  for (const auto& c : cases) EXPECT_EQ(wall_cost(c.len), c.cost) << c.len;
  EXPECT_TRUE(std::isnan(wall_cost(kNaN)));
}

}  // namespace
}  // namespace settlement
