// The building ghost (cell, rectangle, height, pads, problems and the search
// for a nearby cell) and the dock snap (candidate order, rotations).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "sim/settlement/placement.hpp"
#include "tests/sim/settle_view/fixture.hpp"

namespace settle {
namespace {

using namespace settle::test;
using settlement::BuildingType;
using Offset = DockCandidates::Offset;

constexpr double kQuarter = -1.5707963267948966;

// Level ground at 5 with one sampled point raised to 10 or sunk to 0; the
// whole test area on the own hex (0, 0).
Scene spiked(double sx, double sz, double h = 10) {
  Scene s;
  s.ground([=](double x, double z) { return x == sx && z == sz ? h : 5.0; });
  s.tile("0,0", "r1");
  return s;
}

Ghost ghost_of(const Scene& s, BuildingType kind, int64_t rot, double px, double pz, double fine = 0) {
  return ghost_in(s.view(), kind, rot, px, pz, fine);
}

TEST(Ghost, HutOnLevelGround) {
  const Scene s = spiked(-100, -100);
  const Ghost g = ghost_of(s, BuildingType::kHut, 0, 10, 10, 0.3);
  EXPECT_EQ(g.gx, 4);  // Math.round(5 - 1.5)
  EXPECT_EQ(g.gz, 4);
  EXPECT_EQ(g.rect, (Rect2f{8, 8, 6, 6}));
  EXPECT_EQ(g.x, 11);
  EXPECT_EQ(g.z, 11);
  EXPECT_EQ(g.problem, "");
  EXPECT_TRUE(g.ok());
  EXPECT_FALSE(g.snapped);
  EXPECT_FALSE(g.grades);
  EXPECT_EQ(g.y, 5 - 0.06) << "on the highest ground under it";
  EXPECT_EQ(g.floor, g.y);
  EXPECT_EQ(g.angle, 0) << "only a dock turns by the fine angle";
}

TEST(Ghost, TurnsAndAngles) {
  const Scene s = spiked(-100, -100);
  struct Case {
    BuildingType kind;
    int64_t rot;
    double fine;
    Rect2f rect;
    double angle;
  };
  // Pointed at (20, 20): a 3 by 6 longhouse stands on cell (9, 7); turned
  // an odd number of times it stands 6 by 3 cells on cell (7, 9).
  const Case cases[] = {
      {BuildingType::kLonghouse, 0, 0, {18, 14, 6, 12}, 0 * kQuarter},
      {BuildingType::kLonghouse, 1, 0, {14, 18, 12, 6}, kQuarter},
      {BuildingType::kLonghouse, -1, 0, {14, 18, 12, 6}, -kQuarter},
      {BuildingType::kLonghouse, 2, 0.3, {18, 14, 6, 12}, 2 * kQuarter},
      {BuildingType::kLonghouse, -3, 0, {14, 18, 12, 6}, -3 * kQuarter},
      {BuildingType::kDock, 2, 0.3, {18, 14, 4, 12}, 2 * kQuarter - 0.3},
  };
  for (const Case& c : cases) {
    const Ghost g = ghost_of(s, c.kind, c.rot, 20, 20, c.fine);
    EXPECT_EQ(g.rect, c.rect) << "rot " << c.rot;
    EXPECT_EQ(g.angle, c.angle) << "rot " << c.rot;
  }
  EXPECT_EQ(ghost_of(s, BuildingType::kDock, 2, 20, 20, 0.3).angle, -3.141592653589793 - 0.3);
}

TEST(Ghost, UnknownKindGivesNone) {
  const Scene s = spiked(-100, -100);
  EXPECT_FALSE(ghost(s.view(), "castle", 10, 10, 0, 0));
  EXPECT_FALSE(ghost(s.view(), "Hut", 10, 10, 0, 0));
  const auto g = ghost(s.view(), "hut", 10, 10, 0, 0);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->gx, 4);
}

// A hut pointed at (23, 23) covers cell (10, 10), (20, 20)-(26, 26). A
// spike at (21, 25) spoils it and its neighbours (-1, 0) and (0, 1); one at
// (25, 25) spoils (1, 0) and (0, 1). Either way (0, -1) is the first good
// cell of the smallest distance, row by row, found after (0, -3).
TEST(Ghost, SteepCellMovesToTheNearestGoodOne) {
  for (const double sx : {21.0, 25.0}) {
    const Scene s = spiked(sx, 25);
    const Ghost g = ghost_of(s, BuildingType::kHut, 0, 23, 23);
    EXPECT_TRUE(g.snapped) << sx;
    EXPECT_EQ(g.problem, "") << sx;
    EXPECT_EQ(g.gx, 10) << sx;
    EXPECT_EQ(g.gz, 9) << sx;
    EXPECT_EQ(g.rect, (Rect2f{20, 18, 6, 6}));
    EXPECT_EQ(g.x, 23);
    EXPECT_EQ(g.z, 21);
  }
  // Both (1, 0) and (0, -1) are good with the first spike.
  const Scene s = spiked(21, 25);
  EXPECT_EQ(ghost_of(s, BuildingType::kHut, 0, 25, 23).problem, "") << "cell (11, 10)";
  EXPECT_EQ(ghost_of(s, BuildingType::kHut, 0, 23, 21).problem, "") << "cell (10, 9)";

  // A pit is too wet and moves the same way.
  const Ghost wet = ghost_of(spiked(21, 25, 0), BuildingType::kHut, 0, 23, 23);
  EXPECT_TRUE(wet.snapped);
  EXPECT_EQ(wet.gz, 9);
}

TEST(Ghost, OnlySteepOrWetCellsOfMovableKindsMove) {
  // Steep everywhere: nothing nearby is good, the pointed cell stays.
  Scene slope;
  slope.ground([](double x, double) { return 5 + 2 * x; });
  slope.tile("0,0", "r1");
  const Ghost g = ghost_of(slope, BuildingType::kHut, 0, 23, 23);
  EXPECT_FALSE(g.snapped);
  EXPECT_EQ(g.gx, 10);
  EXPECT_EQ(g.problem, "Too steep: the ground drops 12.0 m across it (3 m at most). Try flatter ground");

  // A wall on the spike keeps its problem (a 1 by 1 cell at (10, 12)).
  const Scene s = spiked(21, 25);
  const Ghost wall = ghost_of(s, BuildingType::kWall, 0, 21, 25);
  EXPECT_FALSE(wall.snapped);
  EXPECT_EQ(wall.gx, 10);
  EXPECT_EQ(wall.gz, 12);
  EXPECT_EQ(wall.problem, "Too steep: the ground drops 5.0 m across it (3 m at most). Try flatter ground");

  // Any other problem stays: a tree on the pointed cell only, or land that is
  // not the own realm's.
  Scene tree = spiked(-100, -100);
  tree.scatter.add(21, 25, kTree, 4);
  const Ghost chop = ghost_of(tree, BuildingType::kHut, 0, 23, 23);
  EXPECT_FALSE(chop.snapped);
  EXPECT_EQ(chop.problem, "Chop the tree first");
  tree.gone.insert("0,0,4");
  EXPECT_EQ(ghost_of(tree, BuildingType::kHut, 0, 23, 23).problem, "") << "the tree was felled";

  Scene foreign = spiked(21, 25);
  foreign.snap.tiles[0].owner = "r2";
  const Ghost outside = ghost_of(foreign, BuildingType::kHut, 0, 23, 23);
  EXPECT_FALSE(outside.snapped);
  EXPECT_EQ(outside.problem, "Outside your land: build on your own tiles, or claim this one on the map");
}

TEST(Ghost, PlacedBuildingsInTheWay) {
  Scene s = spiked(-100, -100);
  // A hut at cell (14, 10) shares only an edge with cell (10, 10)'s right
  // neighbour (11, 10), and overlaps (12, 10).
  s.building(rec("h", "hut", 14, 10));
  EXPECT_EQ(ghost_of(s, BuildingType::kHut, 0, 25, 23).problem, "");
  EXPECT_EQ(ghost_of(s, BuildingType::kHut, 0, 27, 23).problem, "Something is already here");
  // A wall run passing 0.1 m outside the rectangle is within the 0.2 margin.
  BuildingRec run = rec("w", "wall", 9, 0);
  run.gz = 13.05;  // from x = 18 to 34 along z = 26.1
  run.len = 16;
  run.angle = 0;
  Scene r = spiked(-100, -100);
  r.building(run);
  EXPECT_EQ(ghost_of(r, BuildingType::kHut, 0, 23, 23).problem, "Something is already here");
  r.snap.buildings[0].gz = 13.1;  // z = 26.2: not strictly inside
  EXPECT_EQ(ghost_of(r, BuildingType::kHut, 0, 23, 23).problem, "");
}

TEST(Ghost, KeepGroundStaysClear) {
  Scene s = spiked(-100, -100);
  s.campfire("camp", 20, 10);  // plot centre (42, 22)
  // A hut at cell (10, 10) ends at x = 26: 16 m from the centre. At cell
  // (13, 10) it ends at x = 32, 10 m away.
  EXPECT_EQ(ghost_of(s, BuildingType::kHut, 0, 23, 23).problem, "");
  EXPECT_EQ(ghost_of(s, BuildingType::kHut, 0, 29, 23).problem, kNearFire);
  EXPECT_EQ(ghost_of(s, BuildingType::kCampfire, 0, 29, 23).problem, "") << "a campfire is never refused by it";

  // The rule applies to a moved ghost as well.
  Scene moved = spiked(27, 25);
  moved.campfire("camp", 20, 10);
  const Ghost g = ghost_of(moved, BuildingType::kHut, 0, 29, 23);  // cell (13, 10), spiked
  EXPECT_TRUE(g.snapped);
  EXPECT_EQ(g.problem, kNearFire);
}

TEST(Ghost, HeightsAndPads) {
  // Ground rising 0.05 per metre along x: a 6 m plot varies by 0.3 m, so the
  // buildings that take pads get one.
  Scene s;
  s.ground([](double x, double) { return 5 + 0.05 * x; });
  s.tile("0,0", "r1");
  const Ghost hut = ghost_of(s, BuildingType::kHut, 0, 23, 23);
  ASSERT_TRUE(hut.grades);
  EXPECT_EQ(hut.floor, settlement::placement::pad_for(s.view().ground(), BuildingType::kHut, 10, 10, 0));
  EXPECT_EQ(hut.floor, static_cast<float>(hut.floor)) << "the pad's level, in single precision";
  EXPECT_EQ(hut.y, hut.floor - 0.06) << "standing on the pad";

  const Ghost farm = ghost_of(s, BuildingType::kFarm, 0, 23, 23);
  ASSERT_TRUE(farm.grades);
  EXPECT_EQ(farm.y, farm.floor);

  // A range never gets a pad and stands at the mean height of its plot.
  const Ghost range = ghost_of(s, BuildingType::kRange, 0, 23, 23);
  EXPECT_FALSE(range.grades);
  const double mean = settlement::placement::building_y(s.view().ground(), BuildingType::kRange, range.gx,
                                                        range.gz, 0);
  EXPECT_EQ(range.y, mean);
  EXPECT_EQ(range.floor, range.y);

  // Level ground: no pad; a farm stands at the mean, a hut on the highest.
  const Scene flat = spiked(-100, -100);
  const Ghost f = ghost_of(flat, BuildingType::kFarm, 0, 23, 23);
  EXPECT_FALSE(f.grades);
  EXPECT_EQ(f.y, 5);
}

TEST(Ghost, BadPointersGiveAProblemNotACrash) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Scene s = spiked(21, 25);
  for (const double p : {kNaN, kInf, -kInf, 1e300, -1e17}) {
    for (const auto kind : {BuildingType::kHut, BuildingType::kDock, BuildingType::kRange, BuildingType::kWall}) {
      const Ghost g = ghost_of(s, kind, 0, p, 10, p);
      EXPECT_FALSE(g.ok()) << p;
    }
  }
  const Ghost huge = ghost_of(s, BuildingType::kHut, std::numeric_limits<int64_t>::min(), 23, 23);
  EXPECT_EQ(huge.angle, static_cast<double>(std::numeric_limits<int64_t>::min()) * kQuarter);
}

// ---- Dock snap ---------------------------------------------------------------

std::vector<Offset> all(int64_t reach) {
  std::vector<Offset> out;
  DockCandidates c(reach);
  while (auto o = c.next()) out.push_back(*o);
  return out;
}

TEST(DockCandidates, NearestFirstInGenerationOrder) {
  EXPECT_EQ(all(0), (std::vector<Offset>{{0, 0}}));
  EXPECT_EQ(all(1), (std::vector<Offset>{{0, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}}));
  EXPECT_TRUE(all(-1).empty());
  EXPECT_TRUE(all(std::numeric_limits<int64_t>::min()).empty());
  // The same as generating every offset and sorting it stably by distance.
  for (int reach = 0; reach <= kMaxDockReach; ++reach) {
    std::vector<Offset> eager;
    for (int dx = -reach; dx <= reach; ++dx)
      for (int dz = -reach; dz <= reach; ++dz) eager.push_back({dx, dz});
    std::stable_sort(eager.begin(), eager.end(), [](const Offset& a, const Offset& b) {
      return a.dx * a.dx + a.dz * a.dz < b.dx * b.dx + b.dz * b.dz;
    });
    EXPECT_EQ(all(reach), eager) << "reach " << reach;
  }
  // A larger reach is cut.
  EXPECT_EQ(all(kMaxDockReach + 1), all(kMaxDockReach));
  EXPECT_EQ(all(std::numeric_limits<int64_t>::max()).size(), 289u);
}

// The sea east of x = 50 (floor -3, surface 0), land at 2 west of it. A dock
// fits only with its outer end east: rot 3, centred on x = 50 when pointed
// at (50, 20) (cell 22, 9).
Scene shore() {
  Scene s;
  s.ground([](double x, double) { return x < 50 ? 2.0 : -3.0; });
  s.tile("0,0", "r1");
  return s;
}

TEST(DockSnap, RotationsAtThePointerAndAround) {
  const Scene s = shore();
  EXPECT_EQ(ghost_of(s, BuildingType::kDock, 3, 50, 20).problem, "");
  EXPECT_EQ(ghost_of(s, BuildingType::kDock, 1, 50, 20).problem,
            "A dock starts on the shore: turn it (R) so its end reaches the water");

  // From rot 0 the pointer tries rot 1, then rot 3, which fits.
  const auto a = dock_snap(s.view(), 50, 20, 0, 0, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rot, 3);
  EXPECT_EQ(a->ghost.gx, 22);
  EXPECT_EQ(a->ghost.gz, 9);
  EXPECT_EQ(a->ghost.y, 0) << "at the water's surface";
  EXPECT_FALSE(a->ghost.grades);
  EXPECT_EQ(a->ghost.angle, 3 * kQuarter);

  // From rot 3 the pointer tries only rot 0 and rot 2; the first neighbour,
  // (-1, 0), fits at rot 3. Rot -1 is the same turn.
  for (const int64_t rot : {int64_t{3}, int64_t{-1}, int64_t{7}}) {
    const auto b = dock_snap(s.view(), 50, 20, rot, 0, 1);
    ASSERT_TRUE(b) << rot;
    EXPECT_EQ(b->rot, 3);
    EXPECT_EQ(b->ghost.gx, 21);
    EXPECT_EQ(b->ghost.gz, 9);
    EXPECT_FALSE(dock_snap(s.view(), 50, 20, rot, 0, 0)) << "reach 0 tries the pointer alone";
  }
}

TEST(DockSnap, NothingFitsOrNoReach) {
  Scene land;
  land.tile("0,0", "r1");
  EXPECT_FALSE(dock_snap(land.view(), 50, 20, 0, 0, 3));
  EXPECT_FALSE(dock_snap(land.view(), 50, 20, 0, 0, std::numeric_limits<int64_t>::max())) << "the reach is cut";
  EXPECT_FALSE(dock_snap(shore().view(), 50, 20, 0, 0, -1));
  // A dock under another building's box does not fit.
  Scene busy = shore();
  busy.building(rec("h", "hut", 23, 9));
  const auto c = dock_snap(busy.view(), 50, 20, 0, 0, 0);
  EXPECT_FALSE(c);
}

}  // namespace
}  // namespace settle
