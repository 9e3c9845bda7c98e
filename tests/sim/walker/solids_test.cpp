#include "sim/walker/solids.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using settlement::BuildingType;
using walker::Building;
using walker::Solids;
using walker::Vec3;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Building make(BuildingType kind, double gx, double gz, double rot = 0, double y = 0) {
  Building b;
  b.kind = kind;
  b.gx = gx;
  b.gz = gz;
  b.rot = rot;
  b.y = y;
  return b;
}

Building keep(double gx, double gz, uint8_t level) {
  Building b = make(BuildingType::kCampfire, gx, gz);
  b.level = level;
  return b;
}

Building wall_run(double gx, double gz, double angle, double len) {
  Building b = make(BuildingType::kWall, gx, gz);
  b.angle = angle;
  b.len = len;
  return b;
}

auto flat(double h) {
  return [h](double, double) { return h; };
}

Solids build(std::vector<Building> list, double ground = 0) {
  std::vector<std::pair<Building, double>> pairs;
  const auto g = flat(ground);
  for (const auto& b : list) pairs.emplace_back(b, Solids::base_of(b, g));
  return Solids::with_bases(std::move(pairs), g);
}

Vec3 pushed(const Solids& s, Vec3 p, double radius = 0.4, double ground = 0) {
  s.collide_r(p, flat(ground), radius);
  return p;
}

TEST(Solids, NothingAnswersWhereThereIsNoCell) {
  const Solids s = build({make(BuildingType::kHut, 10, 10)});
  EXPECT_EQ(s.floor_at(500, 500), std::nullopt);
  EXPECT_EQ(s.ladder_at(500, 500), std::nullopt);
  EXPECT_EQ(pushed(s, {500, 0, 500}), (Vec3{500, 0, 500}));
  const auto w = s.way_in(400, 400, 500, 500);
  EXPECT_EQ(w.x, 500);
  EXPECT_EQ(w.z, 500);
  const Solids empty;
  EXPECT_EQ(pushed(empty, {23, 0, 23}), (Vec3{23, 0, 23}));
}

TEST(Solids, HutPushesToItsNearestSide) {
  // Hut at cell (10, 10): standing rectangle 20..26 on both axes; with the
  // 0.4 inset and a 0.4 radius the box is exactly 20..26.
  const Solids s = build({make(BuildingType::kHut, 10, 10, 0, 0)});
  struct Case {
    Vec3 in, out;
  } cases[] = {
      {{23, 0, 23}, {20, 0, 23}},      // all four sides equally far: lower x wins
      {{21, 0, 23.5}, {20, 0, 23.5}},
      {{25, 0, 23}, {26, 0, 23}},
      {{23, 0, 20.5}, {23, 0, 20}},
      {{23, 0, 25.5}, {23, 0, 26}},
      {{19.9, 0, 23}, {19.9, 0, 23}},  // outside
      {{23, 2.9, 23}, {20, 2.9, 23}},  // feet within 3 m of the stored y
      {{23, 3.1, 23}, {23, 3.1, 23}},  // above it
  };
  for (const auto& c : cases) {
    const Vec3 out = pushed(s, c.in);
    EXPECT_EQ(out, c.out) << c.in.x << "," << c.in.y << "," << c.in.z;
  }
}

TEST(Solids, FarmDockAndRangeDoNotPushButTheDockHasAFloor) {
  const Solids s = build({make(BuildingType::kFarm, 10, 10), make(BuildingType::kDock, 20, 20, 0, 1.5),
                          make(BuildingType::kRange, 40, 40, 0, 0)});
  EXPECT_EQ(pushed(s, {24, 0, 24}), (Vec3{24, 0, 24}));  // farm
  EXPECT_EQ(pushed(s, {42, 0, 46}), (Vec3{42, 0, 46}));  // dock
  EXPECT_EQ(pushed(s, {82, 0, 82}), (Vec3{82, 0, 82}));  // range
  // The dock stands at its stored y; its deck is 0.55 above, plus 0.05.
  ASSERT_TRUE(s.floor_at(42, 46).has_value());
  EXPECT_NEAR(*s.floor_at(42, 46), 1.5 + 0.55 + 0.05, 1e-12);
  EXPECT_EQ(s.floor_at(45, 46), std::nullopt);  // beside the deck
  EXPECT_EQ(s.floor_at(24, 24), std::nullopt);  // a farm has none
}

TEST(Solids, WallRuns) {
  // From cell (50, 50) along +x for 8 m: the line z = 100, x 100..108.
  const Solids s = build({wall_run(50, 50, 0, 8)});
  const double t = 0.35 + 0.4;
  struct Case {
    Vec3 in, out;
  } cases[] = {
      {{104, 0, 100}, {104, 0, 100 + t}},  // on the line: a quarter turn from the run
      {{104, 0, 100.3}, {104, 0, 100 + t}},
      {{104, 0, 99.6}, {104, 0, 100 - t}},
      {{108.5, 0, 100}, {108 + t, 0, 100}},  // past the end: round the end
      {{104, 0, 101}, {104, 0, 101}},        // clear
      {{104, 3.5, 100.3}, {104, 3.5, 100.3}},  // more than 3 m above the ground
  };
  for (const auto& c : cases) {
    const Vec3 out = pushed(s, c.in);
    EXPECT_NEAR(out.x, c.out.x, 1e-9) << c.in.x << "," << c.in.z;
    EXPECT_NEAR(out.z, c.out.z, 1e-9) << c.in.x << "," << c.in.z;
  }
  // The 3 m limit is measured from the ground at the point.
  EXPECT_NEAR(pushed(s, {104, 3.5, 100.3}, 0.4, 1.0).z, 100 + t, 1e-9);
}

TEST(Solids, KeepByLevel) {
  // Campfire at cell (100, 100): frame centre (202, 202), yaw 0, so keep
  // coordinates are offsets from the centre.
  const double ground = 1.0;
  for (uint8_t level : {uint8_t{2}, uint8_t{3}}) {
    const Solids s = build({keep(100, 100, level)}, ground);
    ASSERT_EQ(s.placed().size(), 1u);
    EXPECT_TRUE(s.placed()[0].walk_in);
    EXPECT_EQ(s.placed()[0].lookout_ground, ground);
    // The hall's east wall at u = 3.5: a body 0.3 from it goes to 0.6.
    const Vec3 out = pushed(s, {202 + 3.8, ground, 202}, 0.4, ground);
    EXPECT_NEAR(out.x, 202 + 4.1, 1e-9);
    // Entrance: from the door's front, centred, toward the hearth.
    const auto w = s.way_in(202, 212, 202, 202);
    EXPECT_NEAR(w.x, 202, 1e-9);
    EXPECT_NEAR(w.z, level == 2 ? 206.8 : 202 + 7.300000000000001, 1e-9);
    // The lookout (level 3 on): floor and ladder.
    const auto floor = s.floor_at(202 - 8.3, 202 - 1.2);
    const auto ladder = s.ladder_at(202 - 8.3 + 2.0, 202 - 1.2);
    if (level == 2) {
      EXPECT_EQ(floor, std::nullopt);
      EXPECT_EQ(ladder, std::nullopt);
    } else {
      ASSERT_TRUE(floor.has_value());
      EXPECT_NEAR(*floor, ground + 5.6, 1e-12);
      ASSERT_TRUE(ladder.has_value());
      EXPECT_NEAR(*ladder, ground + 5.6, 1e-12);
    }
  }
}

TEST(Solids, CampsiteFireIsNoKeep) {
  const Solids s = build({keep(100, 100, 0)});
  EXPECT_FALSE(s.placed()[0].walk_in);
  // A plain campfire box (0.9 inset): its centre goes to the lower-x side.
  EXPECT_NEAR(pushed(s, {202, 0, 202}).x, 200 + 0.9 - 0.4, 1e-12);
  EXPECT_EQ(s.floor_at(202 - 8.3, 202 - 1.2), std::nullopt);
  const auto w = s.way_in(202, 212, 202, 202);
  EXPECT_EQ(w.z, 202);
}

TEST(Solids, TowerTopAndLadder) {
  // Tower at cell (60, 60): rectangle 120..124, centre (122, 122).
  const Solids s = build({make(BuildingType::kTower, 60, 60, 0, 0)}, 2.0);
  const double base = s.placed()[0].base;
  EXPECT_NEAR(base, 2.0 - 0.06, 1e-12);
  ASSERT_TRUE(s.floor_at(122.5, 121.5).has_value());
  EXPECT_NEAR(*s.floor_at(122.5, 121.5), base + 6.36, 1e-12);
  EXPECT_EQ(s.floor_at(123.6, 122), std::nullopt);
  ASSERT_TRUE(s.ladder_at(122, 124.5).has_value());
  EXPECT_NEAR(*s.ladder_at(122, 124.5), base + 6.36, 1e-12);
  EXPECT_EQ(s.ladder_at(122, 122), std::nullopt);
  EXPECT_EQ(s.ladder_at(123, 124.5), std::nullopt);
}

TEST(Solids, BaseOfAndStandingHeight) {
  auto slope = [](double x, double) { return x * 0.5; };
  // A hut on a slope: the highest sample under it, less 0.06.
  EXPECT_NEAR(Solids::base_of(make(BuildingType::kHut, 10, 10, 0, 7), slope), 25.85 * 0.5 - 0.06, 1e-12);
  // Docks, farms, campfires and wall runs stand at their stored y.
  for (BuildingType kind : {BuildingType::kDock, BuildingType::kFarm, BuildingType::kCampfire})
    EXPECT_EQ(Solids::base_of(make(kind, 10, 10, 0, 7), slope), 7);
  EXPECT_EQ(Solids::base_of(wall_run(10, 10, 0, 4), slope), 0);
  // A single wall cell stands on the ground.
  EXPECT_NE(Solids::base_of(make(BuildingType::kWall, 10, 10, 0, 7), slope), 7);

  int calls = 0;
  auto counted = [&calls](double, double) {
    ++calls;
    return calls == 5 ? kNaN : 1.0 * calls;
  };
  EXPECT_EQ(walker::standing_height(counted, {0, 0, 0.3, 5}), std::nullopt);
  EXPECT_EQ(calls, 0);
  const auto h = walker::standing_height(counted, {0, 0, 2, 2});
  EXPECT_EQ(calls, 9);  // a 3 x 3 grid
  ASSERT_TRUE(h.has_value());
  EXPECT_NEAR(*h, 9 - 0.06, 1e-12);
  // Absurd rectangles sample a bounded grid.
  calls = 0;
  walker::standing_height(counted, {0, 0, 1e12, 1e12});
  EXPECT_EQ(calls, (walker::kMaxStandingSteps + 1) * (walker::kMaxStandingSteps + 1));
}

TEST(Solids, HostileRecordsAreLeftOut) {
  Building nan_cell = make(BuildingType::kHut, kNaN, 10);
  Building far = make(BuildingType::kHut, 1e300, 10);
  Building long_wall = wall_run(10, 10, 0, 1e9);
  Building inf_wall = wall_run(10, 10, 0, std::numeric_limits<double>::infinity());
  Building nan_angle = wall_run(10, 10, kNaN, 8);
  Building ok = make(BuildingType::kHut, 10, 10);
  const Solids s = build({nan_cell, far, long_wall, inf_wall, nan_angle, ok});
  ASSERT_EQ(s.placed().size(), 1u);
  EXPECT_EQ(s.placed()[0].gx, 10);
  EXPECT_EQ(pushed(s, {23, 0, 23}).x, 20);
  // Queries at points that are not numbers answer nothing and do not fail.
  EXPECT_EQ(s.floor_at(kNaN, kNaN), std::nullopt);
  pushed(s, {kNaN, 0, kNaN});
}

}  // namespace
