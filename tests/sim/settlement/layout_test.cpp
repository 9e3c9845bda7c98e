// Village street plans over small height fields: the probe costs, the choice
// of main streets, the tracing rules (grade, clearance, parent grace), the
// lanes and the street reach.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "sim/js/math.hpp"
#include "sim/settlement/layout.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/settlement/fake_terrain.hpp"

namespace settlement::layout {
namespace {

const FakeTerrain kFlat([](double, double) { return 1.0; });
const Owned kAll = [](double, double) { return true; };

double radius(double x, double z) { return std::hypot(x, z); }

// A straight street along +x from the origin with `n` points one step apart.
Road straight_main(std::size_t n) {
  Road r;
  r.main = true;
  for (std::size_t i = 0; i < n; ++i) {
    r.points.push_back({2.5 * static_cast<double>(i), 0});
    r.lens.push_back(2.5 * static_cast<double>(i));
  }
  return r;
}

TEST(AngleGap, IsTheUnsignedWrappedDifference) {
  const double pi = std::numbers::pi;
  EXPECT_EQ(angle_gap(1, 1), 0);
  EXPECT_NEAR(angle_gap(0.1, 2 * pi - 0.1), 0.2, 1e-12);  // across the wrap
  EXPECT_NEAR(angle_gap(pi / 2, -pi / 2), pi, 1e-12);
  EXPECT_NEAR(angle_gap(3, 0.5), 2.5, 1e-12);
  EXPECT_EQ(angle_gap(0.5, 3), angle_gap(3, 0.5));
  EXPECT_TRUE(std::isnan(angle_gap(std::nan(""), 0)));
}

TEST(StepTest, DryOwnedAndNoSteeperThanTheGrade) {
  // Height 1 west of x = 10, 1.75 (exactly 0.3 per 2.5 m step higher) up to
  // x = 20, 2.51 beyond, and below 0.6 south of z = -5; unowned north of z = 50.
  const FakeTerrain ground([](double x, double z) {
    if (z < -5) return 0.5;
    return x < 10 ? 1.0 : x < 20 ? 1.75 : 2.51;
  });
  const Owned owned = [](double, double z) { return z < 50; };
  const StepTest test = step_test(ground, owned);
  struct Case {
    Point p;
    std::optional<Point> q;
    bool ok;
  } cases[] = {
      {{0, 0}, std::nullopt, true},
      {{0, -6}, std::nullopt, false},   // below 0.6
      {{0, 60}, std::nullopt, false},   // not owned
      {{12, 0}, Point{9, 0}, true},     // 0.75 per step is exactly the limit
      {{22, 0}, Point{18, 0}, false},   // 0.76
      {{22, 0}, std::nullopt, true},    // the grade needs a previous point
  };
  for (const Case& c : cases) EXPECT_EQ(test(c.p, c.q), c.ok) << c.p.x << "," << c.p.z;
}

TEST(ProbeDirections, BlockedNearTheSquareCostsAHundredFurtherOutSix) {
  // The probes lie 13, 17, 21, 25, ... from the centre.
  struct Case {
    double owned_radius;
    double cost;
  } cases[] = {{22, 6}, {20, 100}, {1000, 0}, {14, 100}};
  for (const Case& c : cases) {
    const Owned owned = [r = c.owned_radius](double x, double z) { return radius(x, z) < r; };
    const auto dirs = probe_directions(kFlat, owned, 0, 0, 5);
    ASSERT_EQ(dirs.size(), 24u);
    for (const auto& [a, cost] : dirs) EXPECT_EQ(cost, c.cost) << "owned radius " << c.owned_radius;
  }
  // Low ground blocks like foreign land.
  const FakeTerrain pond([](double x, double z) { return radius(x, z) < 18 ? 1.0 : 0.0; });
  for (const auto& [a, cost] : probe_directions(pond, kAll, 0, 0, 5)) EXPECT_EQ(cost, 100);
}

TEST(ProbeDirections, ClimbCountsTheStepsBeforeTheBlockedProbe) {
  // A cone rising 0.1 per metre: the climb to probe k is 0.1 * (9 + 4k).
  const FakeTerrain cone([](double x, double z) { return 1 + 0.1 * radius(x, z); });
  const Owned owned = [](double x, double z) { return radius(x, z) < 22; };  // probe 4 fails
  for (const auto& [a, cost] : probe_directions(cone, owned, 0, 0, 5)) EXPECT_NEAR(cost, 2.1 + 6, 1e-9);
  for (const auto& [a, cost] : probe_directions(cone, kAll, 0, 0, 5)) EXPECT_NEAR(cost, 4.1, 1e-9);
}

TEST(ProbeDirections, HeadingsSpreadRoundTheCircleWithSeededJitter) {
  const auto a = probe_directions(kFlat, kAll, 0, 0, 5);
  const auto b = probe_directions(kFlat, kAll, 0, 0, 6);
  bool differ = false;
  for (std::size_t i = 0; i < 24; ++i) {
    const double base = (static_cast<double>(i) / 24 * std::numbers::pi) * 2;
    EXPECT_GE(a[i].first, base);
    EXPECT_LT(a[i].first, base + 0.1);
    differ = differ || a[i].first != b[i].first;
  }
  EXPECT_TRUE(differ);
}

TEST(MainDirections, AtMostFourWideApartCheapestFirst) {
  const auto flat = main_directions(kFlat, kAll, 0, 0, 5);
  ASSERT_EQ(flat.size(), 4u);
  // All costs are equal: the first direction wins.
  EXPECT_EQ(flat[0], probe_directions(kFlat, kAll, 0, 0, 5)[0].first);
  for (std::size_t i = 0; i < flat.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) EXPECT_GT(angle_gap(flat[j], flat[i]), 1.25);

  // On a ramp rising along x the cheapest directions run across it.
  const FakeTerrain ramp([](double x, double) { return 1 + 0.05 * x; });
  const auto dirs = probe_directions(ramp, kAll, 0, 0, 5);
  const auto chosen = main_directions(ramp, kAll, 0, 0, 5);
  ASSERT_FALSE(chosen.empty());
  double least = dirs[0].second;
  for (const auto& d : dirs) least = std::min(least, d.second);
  for (const auto& d : dirs) {
    if (d.first == chosen[0]) {
      EXPECT_EQ(d.second, least);
    }
  }

  const Owned tight = [](double x, double z) { return radius(x, z) < 20; };
  EXPECT_TRUE(main_directions(kFlat, tight, 0, 0, 5).empty());
}

TEST(Trace, ClearanceIsStrictlyBelowTheLimit) {
  // The first straight step from (0, 0) along +x lands on (2.5, 0); another
  // street has a point straight beside it.
  const StepTest test = step_test(kFlat, kAll);
  struct Case {
    bool main;
    double gap;
    bool straight;
  } cases[] = {{true, 7.0, true}, {true, 6.99, false}, {false, 5.0, true}, {false, 4.99, false}};
  for (const Case& c : cases) {
    Road other;
    other.points = {{2.5, c.gap}};
    other.lens = {0};
    const std::vector<Road> streets{other};
    const Road r = trace(kFlat, c.main, streets, test, 0, 0, 0, 2.5, std::nullopt);
    ASSERT_EQ(r.points.size(), 2u);
    EXPECT_EQ(r.points[1] == (Point{2.5, 0}), c.straight) << c.main << " " << c.gap;
    EXPECT_FALSE(r.parent.has_value());
    EXPECT_FALSE(r.at.has_value());
    EXPECT_EQ(r.main, c.main);
  }
}

TEST(Trace, LengthAndStepCounting) {
  const StepTest test = step_test(kFlat, kAll);
  const Road main = trace(kFlat, true, {}, test, 0, 0, 0, 110, std::nullopt);
  ASSERT_EQ(main.points.size(), 45u);
  EXPECT_EQ(main.lens.back(), 110);
  const Road lane = trace(kFlat, false, {}, test, 0, 0, 0, 44, std::nullopt);
  EXPECT_EQ(lane.points.size(), 19u);  // runs while travelled < 44
  EXPECT_EQ(trace(kFlat, true, {}, test, 3, 4, 0, 0, std::nullopt).points, (std::vector<Point>{{3, 4}}));
}

TEST(Trace, LaneIgnoresItsParentOnlyNearItsStart) {
  // A lane running alongside its main street 3 m away: the parent's points
  // are ignored for the steps taken at travelled 0, 2.5 and 5, then block it.
  const std::vector<Road> streets{straight_main(45)};
  const StepTest test = step_test(kFlat, kAll);
  const Road with_parent = trace(kFlat, false, streets, test, 20, 3, 0, 44, 0);
  EXPECT_EQ(with_parent.points.size(), 4u);
  EXPECT_EQ(trace(kFlat, false, streets, test, 20, 3, 0, 44, std::nullopt).points.size(), 1u);
  // Grace is for the parent only.
  const std::vector<Road> two{Road{}, straight_main(45)};
  EXPECT_EQ(trace(kFlat, false, two, test, 20, 3, 0, 44, 0).points.size(), 1u);
}

TEST(Trace, PrefersTheLevelStep) {
  // Ground rises north of z = 0.5: the street keeps to the level and turns
  // only as far as it must.
  const FakeTerrain bank([](double, double z) { return z > 0.5 ? 1.7 : 1.0; });
  const Road r = trace(bank, true, {}, step_test(bank, kAll), 0, 0, 0.25, 10, std::nullopt);
  ASSERT_EQ(r.points.size(), 5u);
  for (const Point& p : r.points) EXPECT_LE(p.z, 0.5);
}

TEST(PlanVillage, ShortMainStreetsAreDropped) {
  // A dry ring of ground round the square with a ditch starting at `inner`
  // and ending at 16.8 (the probes at 13 and 17 stay dry).
  struct Case {
    double inner;
    std::size_t streets;
  } cases[] = {{13.2, 0}, {15.0, 4}};
  for (const Case& c : cases) {
    const FakeTerrain ditch([inner = c.inner](double x, double z) {
      const double r = radius(x, z);
      return r >= inner && r <= 16.8 ? 0.0 : 1.0;
    });
    const VillagePlan plan = plan_village(ditch, kAll, 0, 0, 5);
    ASSERT_EQ(plan.roads.size(), c.streets) << c.inner;
    for (const Road& r : plan.roads) {
      EXPECT_TRUE(r.main);
      EXPECT_EQ(r.points.size(), 3u);
    }
  }
}

TEST(BranchLanes, PositionsSidesAndLengths) {
  const StepTest test = step_test(kFlat, kAll);
  struct Case {
    std::size_t main_points;
    std::size_t lanes;
  } cases[] = {{9, 0}, {10, 2}, {45, 10}};  // running lengths 20, 22.5 and 110
  for (const Case& c : cases) {
    std::vector<Road> roads{straight_main(c.main_points)};
    branch_lanes(kFlat, kAll, test, roads);
    ASSERT_EQ(roads.size(), 1 + c.lanes) << c.main_points;
    for (std::size_t j = 0; j < c.lanes; ++j) {
      const Road& lane = roads[1 + j];
      const double at = 17.5 + 20.0 * static_cast<double>(j / 2);
      EXPECT_EQ(lane.parent, 0u);
      EXPECT_EQ(lane.at, at);
      EXPECT_FALSE(lane.main);
      EXPECT_EQ(lane.points.size(), 19u);
      EXPECT_NEAR(lane.points[0].x, at, 1e-9);
      // Position k takes the right-hand side first when k is even.
      const bool first = j % 2 == 0;
      const bool even = (j / 2) % 2 == 0;
      EXPECT_NEAR(lane.points[0].z, (first == even) ? -3 : 3, 1e-9) << j;
    }
  }
}

TEST(BranchLanes, LanesNeedFourPoints) {
  struct Case {
    double strip;
    std::size_t lane_points;
  } cases[] = {{8.5, 0}, {11, 4}};
  for (const Case& c : cases) {
    const Owned strip = [s = c.strip](double, double z) { return std::fabs(z) < s; };
    std::vector<Road> roads{straight_main(10)};
    branch_lanes(kFlat, strip, step_test(kFlat, strip), roads);
    if (c.lane_points == 0) {
      EXPECT_EQ(roads.size(), 1u);
    } else {
      ASSERT_EQ(roads.size(), 3u);
      EXPECT_EQ(roads[1].points.size(), c.lane_points);
    }
  }
}

TEST(BranchLanes, LaneStartMustBeOwnedDryGround) {
  const Owned north = [](double, double z) { return z > -1; };
  std::vector<Road> roads{straight_main(10)};
  branch_lanes(kFlat, north, step_test(kFlat, north), roads);
  ASSERT_EQ(roads.size(), 2u);
  EXPECT_GT(roads[1].points[0].z, 0);
}

// The structural promises of a plan.
void expect_well_formed(const VillagePlan& plan) {
  bool lanes_started = false;
  for (std::size_t i = 0; i < plan.roads.size(); ++i) {
    const Road& r = plan.roads[i];
    ASSERT_EQ(r.points.size(), r.lens.size());
    EXPECT_GE(r.points.size(), r.main ? 3u : 4u);
    for (std::size_t j = 0; j < r.lens.size(); ++j) {
      EXPECT_EQ(r.lens[j], 2.5 * static_cast<double>(j));
      if (j > 0) {
        EXPECT_NEAR(std::hypot(r.points[j].x - r.points[j - 1].x, r.points[j].z - r.points[j - 1].z), 2.5, 1e-9);
      }
    }
    if (r.main) {
      EXPECT_FALSE(lanes_started) << "main streets come first";
      EXPECT_FALSE(r.parent.has_value());
      EXPECT_FALSE(r.at.has_value());
    } else {
      lanes_started = true;
      ASSERT_TRUE(r.parent.has_value());
      ASSERT_LT(*r.parent, i);
      EXPECT_TRUE(plan.roads[*r.parent].main);
      EXPECT_TRUE(r.at.has_value());
    }
  }
}

TEST(PlanVillage, OpenFlatGround) {
  const VillagePlan plan = plan_village(kFlat, kAll, 100, 200, 42);
  EXPECT_EQ(plan.x, 100);
  EXPECT_EQ(plan.z, 200);
  EXPECT_EQ(plan.square_r, 9);
  expect_well_formed(plan);
  std::size_t mains = 0;
  for (const Road& r : plan.roads) {
    if (!r.main) continue;
    ++mains;
    EXPECT_EQ(r.points.size(), 45u);
    EXPECT_NEAR(radius(r.points[0].x - 100, r.points[0].z - 200), 9, 1e-9);
  }
  EXPECT_EQ(mains, 4u);
  EXPECT_GT(plan.roads.size(), mains);
  EXPECT_EQ(plan_village(kFlat, kAll, 100, 200, 42), plan);
}

TEST(PlanVillage, OnAGeneratedWorld) {
  const auto world = world::WorldGen::create(12345, 0);
  // The highest of a few candidate spots near the middle of the world.
  double best_x = 4096, best_z = 4096, best_h = -1e9;
  for (double x = 3000; x <= 5200; x += 200) {
    for (double z = 3000; z <= 5200; z += 200) {
      const double h = world->height_at(x, z);
      if (h > best_h && h < 40) best_x = x, best_z = z, best_h = h;
    }
  }
  ASSERT_GT(best_h, 0.6);
  const Owned near = [&](double x, double z) { return radius(x - best_x, z - best_z) < 150; };
  const VillagePlan plan = plan_village(*world, near, best_x, best_z, 7);
  expect_well_formed(plan);
  EXPECT_EQ(plan_village(*world, near, best_x, best_z, 7), plan);
  for (const Road& r : plan.roads)
    for (const Point& p : r.points) EXPECT_GE(world->height_at(p.x, p.z), 0.6);
}

TEST(RoadReach, ServedPointsAndParents) {
  // Street 0: main along x from (0, 0) to (10, 0). Street 1: a lane of
  // street 0 leaving at 5, from (5, 3) to (5, 10.5). Street 2: a main street
  // along z = 40.
  VillagePlan plan;
  plan.roads.push_back(straight_main(5));
  Road lane;
  lane.parent = 0;
  lane.at = 5;
  for (int i = 0; i < 4; ++i) {
    lane.points.push_back({5, 3 + 2.5 * i});
    lane.lens.push_back(2.5 * i);
  }
  plan.roads.push_back(lane);
  Road far = straight_main(5);
  for (Point& p : far.points) p.z = 40;
  plan.roads.push_back(far);

  struct Case {
    const char* what;
    std::vector<Point> points;
    std::vector<double> reach;
  } cases[] = {
      {"nothing to serve", {}, {0, 0, 0}},
      {"beside the main street", {{7, -5}}, {11, 0, 0}},
      {"past the end clamps to the end", {{14, 0}}, {14, 0, 0}},
      {"exactly servesWithin counts", {{0, -12}}, {4, 0, 0}},
      {"farther is ignored", {{0, -12.000001}}, {0, 0, 0}},
      {"a lane's reach carries to its parent", {{6, 5}}, {8, 6, 0}},
      {"the parent keeps a longer reach of its own", {{6, 5}, {9, -1}}, {13, 6, 0}},
      {"the nearest street serves", {{5, 30}}, {0, 0, 9}},
      {"largest reach wins", {{2, -1}, {6, -1}, {1, -1}}, {10, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(road_reach(plan, c.points), c.reach) << c.what;

  // Two parallel streets 10 apart; a point midway serves the first.
  VillagePlan twin;
  twin.roads.push_back(straight_main(5));
  twin.roads.push_back(straight_main(5));
  for (Point& p : twin.roads[1].points) p.z = 10;
  const std::vector<Point> mid{{5, 5}};
  EXPECT_EQ(road_reach(twin, mid), (std::vector<double>{9, 0}));

  EXPECT_TRUE(road_reach(VillagePlan{}, mid).empty());
}

TEST(RoadWidth, MainOrLane) {
  Road r;
  r.main = true;
  EXPECT_EQ(road_width(r), 3);
  r.main = false;
  EXPECT_EQ(road_width(r), 2);
}

}  // namespace
}  // namespace settlement::layout
