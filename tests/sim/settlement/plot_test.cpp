/*
 * Measures building plots on small invented landscapes and compares the results with values worked
 * out by hand. FakeGround takes a function for the ground height and, where needed, a second one
 * for the water level, so a test can place one odd point and see whether it is sampled. Buildings
 * are given in cells and measured in world units at two per cell, which the expected numbers rely
 * on throughout. Pads are checked from both sides, first as a decision made from the ground and
 * then as read back from building records. The last tests combine the hex grid with an owner
 * lookup and the distance to a campfire.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sim/map/hex.hpp"
#include "sim/settlement/placement.hpp"
#include "tests/sim/settlement/fake_ground.hpp"

namespace settlement::placement {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using B = BuildingType;

TEST(PlotMeasures, BaseHeightAndStandingHeight) {
  const FakeGround flat([](double, double) { return 5.0; });
  const BaseHeight hut = building_base_height(flat, B::kHut, 10, 10, 0);
  EXPECT_EQ(hut.mean, 5);
  EXPECT_EQ(hut.low, 5);
  EXPECT_EQ(hut.high, 5);

  // The plot grid runs every metre from corner to corner: x 20..26, z 20..26.
  const FakeGround slope([](double x, double z) { return x + 100 * z; });
  // With height x + 100z the corners give the extremes: 20 + 2000 = 2020 and 26 + 2600 = 2626. The
  // mean is the height at the middle, 23 + 2300 = 2323.
  const BaseHeight b = building_base_height(slope, B::kHut, 10, 10, 0);
  EXPECT_EQ(b.low, 2020);
  EXPECT_EQ(b.high, 2626);
  EXPECT_DOUBLE_EQ(b.mean, 2323);
  EXPECT_DOUBLE_EQ(building_y(slope, B::kHut, 10, 10, 0), 2323);

  // A dock reports zeros even on this slope, because its height comes from the water and not from
  // the ground.
  const BaseHeight dock = building_base_height(slope, B::kDock, 10, 10, 0);
  EXPECT_EQ(dock.mean, 0);
  EXPECT_EQ(dock.low, 0);
  EXPECT_EQ(dock.high, 0);

  // A NaN height leaves the lowest and highest alone.
  const FakeGround hole([](double x, double z) { return x == 22 && z == 22 ? kNaN : 5.0; });
  const BaseHeight h = building_base_height(hole, B::kHut, 10, 10, 0);
  EXPECT_EQ(h.low, 5);
  EXPECT_EQ(h.high, 5);
  // The mean is built from a sum, so a single NaN sample spoils it.
  EXPECT_TRUE(std::isnan(h.mean));
}

TEST(PlotMeasures, HostileCoordinatesStayBounded) {
  int calls = 0;
  const FakeGround counting([&](double, double) {
    ++calls;
    return 1.0;
  });
  // Cell 1e17 lies at 2e17 in the world, where neighbouring doubles are 32 apart. Only the cap on
  // steps ends the walk, once per axis, hence the squared limit.
  building_base_height(counting, B::kHut, 1e17, 1e17, 0);  // x += 1 cannot move there
  EXPECT_LE(calls, kMaxPlotSteps * kMaxPlotSteps);
  calls = 0;
  EXPECT_FALSE(stands_in_water(counting, {-std::numeric_limits<double>::infinity(), 0, 0, 3}));
  EXPECT_LE(calls, kMaxPlotSteps * kMaxPlotSteps);
  calls = 0;
  // Doubling 8e307 gives 1.6e308, still finite but close to the largest double. The z side is
  // ordinary and has the seven samples 0 to 6, which is the 7 in the limit.
  EXPECT_FALSE(pad_for(counting, B::kHut, 8e307, 0, 0));
  EXPECT_LE(calls, (kMaxPlotSteps + 1) * 7 + 9);
}

TEST(PlotMeasures, DockStandsOnTheWaterAtItsOuterEnd) {
  // Dock at cell (0, 0), no turn: centre (2, 6), ends 5.5 m either side.
  const DockEnds ends = dock_ends(B::kDock, 0, 0, 0, 0);
  EXPECT_EQ(ends.centre, (XZ{2, 6}));
  EXPECT_EQ(ends.inner, (XZ{2, 0.5}));
  EXPECT_EQ(ends.outer, (XZ{2, 11.5}));

  // Any point other than the outer end reads 99, so sampling the wrong place fails the test. The
  // level is captured by value because the returned ground outlives this call.
  auto water_at_outer = [](double level) {
    return FakeGround([](double, double) { return -3.0; },
                      [level](double x, double z) { return x == 2 && z == 11.5 ? level : 99.0; });
  };
  EXPECT_EQ(building_y(water_at_outer(1.25), B::kDock, 0, 0, 0), 1.25);
  // A water level below zero is raised to 0.
  EXPECT_EQ(building_y(water_at_outer(-2), B::kDock, 0, 0, 0), 0);
  // A world without water surfaces reports 0 water everywhere.
  EXPECT_EQ(building_y(water_at_outer(0), B::kDock, 0, 0, 0), 0);
  // A quarter turn puts the outer end at (11.5, 2).
  EXPECT_EQ(dock_ends(B::kDock, 0, 0, 1, 0).centre, (XZ{6, 2}));
}

TEST(PlotMeasures, WaterAndSlope) {
  const FakeGround dry([](double, double) { return 2.0; }, [](double, double) { return 1.0; });
  EXPECT_FALSE(stands_in_water(dry, {0, 0, 4, 4}));
  const FakeGround puddle([](double, double) { return 2.0; },
                          [](double x, double z) { return x == 4 && z == 3 ? 2.5 : 0.0; });
  // The far edge belongs to the area: x = 4 is sampled here, while the narrower area below ends at
  // 3.5 and never reaches the wet point.
  EXPECT_TRUE(stands_in_water(puddle, {0, 0, 4, 4}));
  EXPECT_FALSE(stands_in_water(puddle, {0, 0, 3.5, 4}));

  const FakeGround ramp([](double x, double) { return x * 0.5; });
  // A rise of 0.5 per metre over the 6 m plot is exactly 3.0, which is still accepted. The steeper
  // ramp rises 3.00006 and is refused.
  EXPECT_EQ(buildable_slope(ramp, 10, 10), std::make_pair(true, 3.0));
  const FakeGround steeper([](double x, double) { return x * 0.50001; });
  EXPECT_FALSE(buildable_slope(steeper, 10, 10).first);
  const FakeGround holes([](double x, double) { return x == 10 ? kNaN : 1.0; });
  EXPECT_EQ(buildable_slope(holes, 10, 10), std::make_pair(true, 0.0));
}

TEST(Pads, WhichBuildingsGetOneAndAtWhatLevel) {
  // Hut at cell (10, 10): plot 20..26 each way, gentle slope in x.
  const FakeGround slope([](double x, double) { return 5 + 0.1 * x; });
  const auto level = pad_for(slope, B::kHut, 10, 10, 0);
  ASSERT_TRUE(level);
  const double high = 5 + 0.1 * 26, low = 5 + 0.1 * 20;
  // The ends are 7.6 and 7.0, so the pad lies midway at about 7.3, then passes through float.
  // Comparing with the plain double would fail.
  EXPECT_EQ(*level, static_cast<double>(static_cast<float>((high + low) * 0.5)));
  EXPECT_NE(*level, (high + low) * 0.5);  // stored in single precision

  for (B kind : {B::kWall, B::kCampfire, B::kDock, B::kRange, B::kTower})
    EXPECT_FALSE(pad_for(slope, kind, 10, 10, 0)) << B::key(kind);

  const FakeGround level_enough([](double x, double) { return 5 + 0.0199 * x; });
  EXPECT_FALSE(pad_for(level_enough, B::kHut, 10, 10, 0));  // relief 0.1194 < 0.12
  // This drop of 2.6 is refused although buildable_slope accepted a rise of 3.0, so passing that
  // check does not promise a pad.
  const FakeGround cliff([](double x, double) { return x < 23 ? 0.0 : 2.6; });
  EXPECT_FALSE(pad_for(cliff, B::kHut, 10, 10, 0));  // not flat

  // Water 3 m beyond the plot above the pad level less 0.4.
  auto beside_water = [&](double water) {
    // The wet point is 3 beyond the plot edge at 26 and halfway along its side. With the pad near
    // 7.3 the limit is about 6.9, so 6.95 blocks the pad and 6.85 does not.
    return FakeGround([](double x, double) { return 5 + 0.1 * x; },
                      [water](double x, double z) { return x == 29 && z == 23 ? water : 0.0; });
  };
  EXPECT_FALSE(pad_for(beside_water(6.95), B::kHut, 10, 10, 0));
  EXPECT_TRUE(pad_for(beside_water(6.85), B::kHut, 10, 10, 0));
}

// Stands in for a replicated building; pads_from finds the members by name. The designated
// initialisers below must follow the declaration order, so moving a field here breaks them.
struct Record {
  double gx = 0, gz = 0, rot = 0, angle = 0, len = 0, y = 0, pad = 0;
  uint8_t form = 0;
  uint8_t level = 0;
  BuildingType kind = BuildingType::kHut;
};

TEST(Pads, FromTheReplicatedBuildings) {
  std::vector<Record> records(8);
  records[0] = {.gx = 10, .gz = 20, .pad = 4.5, .kind = B::kHut};
  records[1] = {.pad = 0, .kind = B::kHut};  // no pad
  records[2] = {.pad = 3, .kind = B::kWall};
  records[3] = {.pad = 3, .kind = B::kCampfire};
  records[4] = {.pad = 3, .kind = B::kDock};
  records[5] = {.pad = 3, .kind = B::kTower};
  records[6] = {.gx = 1, .rot = 1, .pad = 2, .form = 0, .kind = B::kRange};  // old form: 4 x 4
  // NaN is not equal to zero, so this record keeps its pad. A test for pad > 0 would drop it and
  // leave two pads instead of three.
  records[7] = {.pad = kNaN, .kind = B::kStorage};
  const auto pads = pads_from(records);
  ASSERT_EQ(pads.size(), 3u);
  EXPECT_EQ(pads[0].x, 23);
  EXPECT_EQ(pads[0].z, 43);
  EXPECT_EQ(pads[0].half_x, 3);
  EXPECT_EQ(pads[0].half_z, 3);
  EXPECT_EQ(pads[0].angle, 0);
  EXPECT_EQ(pads[0].level, 4.5);
  // Four cells are 8 wide, so the centre is 1 * 2 + 4 = 6 and each half is 4. The quarter turn
  // changes nothing on a square.
  EXPECT_EQ(pads[1].x, 6);
  EXPECT_EQ(pads[1].half_x, 4);
  EXPECT_EQ(pads[1].half_z, 4);
  EXPECT_TRUE(std::isnan(pads[2].level));
}

TEST(HomeArea, RadiusAndHex) {
  const auto c = map::hex::hex_center(10, 10);
  const std::string home = map::hex::hex_key(10, 10);
  ASSERT_EQ(map::hex::world_to_hex(3300, 1920), (map::hex::Hex{10, 10}));
  // The point is exactly 36 away and still counts; the next line goes just past the limit.
  EXPECT_TRUE(in_home_area(home, 3300, 1920, 3336, 1920));
  EXPECT_FALSE(in_home_area(home, 3300, 1920, 3336.0001, 1920));
  EXPECT_FALSE(in_home_area(home, 3300, 1920, std::numeric_limits<double>::infinity(), 1920));

  // A campfire near the edge of its hex: a point across the edge is on the
  // neighbour, so it is not in the home area although it is near.
  const double fx = c.x + 100, px = c.x + 120;
  const auto other = map::hex::world_to_hex(px, c.z);
  ASSERT_NE(map::hex::hex_key(other.q, other.r), home);
  // The two points are only 20 apart, well within 36, so the refusal can come only from the key,
  // which names a different hex from the one the campfire stands in.
  EXPECT_FALSE(in_home_area(map::hex::hex_key(other.q, other.r), fx, c.z, px, c.z));
}

TEST(HomeArea, OwnsPoint) {
  const auto c = map::hex::hex_center(10, 10);
  const std::string home = map::hex::hex_key(10, 10);
  const std::string far = map::hex::hex_key(12, 10);
  const auto far_c = map::hex::hex_center(12, 10);
  // Covers the three answers a lookup can give: a named owner, an empty owner, and no entry.
  const OwnerLookup owners = [&](std::string_view key) -> std::optional<std::string> {
    if (key == far) return "realm-a";
    if (key == home) return "";
    return std::nullopt;
  };
  const std::optional<XZ> fire = XZ{c.x, c.z};
  // Ownership of the hex is enough by itself, with no campfire needed.
  EXPECT_TRUE(owns_point(owners, "realm-a", std::nullopt, far_c.x, far_c.z));
  EXPECT_FALSE(owns_point(owners, "realm-b", fire, far_c.x, far_c.z));
  // The empty owner text reads as unowned: the home area decides.
  EXPECT_TRUE(owns_point(owners, "realm-b", fire, c.x + 10, c.z));
  EXPECT_FALSE(owns_point(owners, "realm-b", fire, c.x + 50, c.z));
  EXPECT_FALSE(owns_point(owners, "realm-b", std::nullopt, c.x + 10, c.z));
  // A hex without an entry behaves the same.
  const auto none_c = map::hex::hex_center(20, 20);
  EXPECT_TRUE(owns_point(owners, "realm-b", XZ{none_c.x, none_c.z}, none_c.x, none_c.z));
  EXPECT_FALSE(owns_point(owners, "realm-b", std::nullopt, none_c.x, none_c.z));
}

}  // namespace
}  // namespace settlement::placement
