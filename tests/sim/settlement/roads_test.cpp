// Country roads over small height fields: the key, the cache, the open
// list's tie order, the search rules, the retries and the shaping.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "sim/map/hex.hpp"
#include "sim/settlement/roads.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/settlement/fake_terrain.hpp"

namespace settlement::roads {
namespace {

using detail::Grid;
using detail::OpenHeap;

const FakeTerrain kFlat([](double, double) { return 1.0; });
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string hex_of(double x, double z) {
  const map::hex::Hex h = map::hex::world_to_hex(x, z);
  return map::hex::hex_key(h.q, h.r);
}

// Every point lies on the segment AB; consecutive points 3 apart except the
// last step, which is at most 3.
void expect_straight(const std::vector<RoadPoint>& road, RoadPoint a, RoadPoint b) {
  ASSERT_GE(road.size(), 2u);
  EXPECT_EQ(road.front(), a);
  EXPECT_EQ(road.back(), b);
  const double len = std::hypot(b.x - a.x, b.z - a.z);
  for (std::size_t i = 0; i < road.size(); ++i) {
    const double cross = (road[i].x - a.x) * (b.z - a.z) - (road[i].z - a.z) * (b.x - a.x);
    EXPECT_NEAR(cross / len, 0, 1e-9) << i;
    if (i + 1 < road.size()) {
      const double step = std::hypot(road[i + 1].x - road[i].x, road[i + 1].z - road[i].z);
      if (i + 2 < road.size()) {
        EXPECT_NEAR(step, 3, 1e-9) << i;
      } else {
        EXPECT_LE(step, 3 + 1e-9);
      }
    }
  }
}

TEST(RoadKey, SpellsEveryInput) {
  EXPECT_EQ(road_key(7, 10, 20.25, -3, 4, 160, {}), "7:10.0,20.3:-3.0,4.0:160:");
  const std::vector<std::string> blocked{"-1,3", "12,5"};
  EXPECT_EQ(road_key(4294967295u, 0.05, -0.05, 1e21, 2.5, 312.5, blocked),
            "4294967295:0.1,-0.1:1e+21,2.5:312.5:-1,3;12,5");
}

TEST(RoadCache, EvictsTheOldestAtCapacityAndReplacesInPlace) {
  RoadCache cache;
  for (int i = 0; i < 65; ++i) cache.store(std::to_string(i).insert(0, 1, 'k'), {{double(i), 0}});
  EXPECT_EQ(cache.size(), 65u);
  // Looking up does not refresh, replacing keeps the position.
  ASSERT_TRUE(cache.find("k0").has_value());
  cache.store("k1", {{-1, -1}});
  cache.store("k65", {});
  auto keys = cache.keys();
  ASSERT_EQ(keys.size(), 65u);
  EXPECT_EQ(keys.front(), "k1");
  EXPECT_EQ(keys.back(), "k65");
  EXPECT_EQ(cache.find("k1"), (std::vector<RoadPoint>{{-1, -1}}));
  EXPECT_FALSE(cache.find("k0").has_value());
}

TEST(OpenHeap, TiesGoAsTheSiftRulesSay) {
  // Equal priorities: a pushed entry stays below an equal parent; on a pop
  // the moved last entry stays above equal children.
  {
    OpenHeap heap;
    for (uint32_t c : {1u, 2u, 3u}) heap.push(1, c);
    std::vector<uint32_t> order;
    while (!heap.empty()) order.push_back(heap.pop().cell);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 2}));
  }
  // The left child goes up before an equal right one.
  {
    OpenHeap heap;
    heap.push(0, 10);
    heap.push(1, 11);
    heap.push(1, 12);
    heap.push(2, 13);
    std::vector<uint32_t> order;
    while (!heap.empty()) order.push_back(heap.pop().cell);
    EXPECT_EQ(order, (std::vector<uint32_t>{10, 11, 12, 13}));
  }
  // A mixed sequence, popped in priority order with the same tie breaks.
  {
    OpenHeap heap;
    const double pri[] = {5, 3, 5, 1, 3, 3, 0, 5, 1};
    for (uint32_t i = 0; i < 9; ++i) heap.push(pri[i], i);
    std::vector<uint32_t> order;
    double last = -1;
    while (!heap.empty()) {
      const OpenHeap::Entry e = heap.pop();
      EXPECT_GE(e.priority, last);
      last = e.priority;
      order.push_back(e.cell);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{6, 8, 3, 1, 4, 5, 0, 7, 2}));
  }
}

// A grid of w x h land cells at height 1 with cell size 8.
Grid land_grid(uint32_t w, uint32_t h) {
  Grid g;
  g.w = w;
  g.h = h;
  g.blocked.assign(g.cells(), 0);
  g.surface.assign(g.cells(), 1.0f);
  g.water.assign(g.cells(), 0);
  g.shallow.assign(g.cells(), 0);
  return g;
}

TEST(Search, DiagonalNeedsOneOpenSide) {
  Grid g = land_grid(2, 2);
  g.blocked[1] = 1;  // (1, 0)
  EXPECT_EQ(detail::search(g, 0, 3)[3], 0);
  g.blocked[2] = 1;  // (0, 1): both sides of the diagonal closed
  EXPECT_EQ(detail::search(g, 0, 3)[3], -1);
}

TEST(Search, TheGoalMayBeBlockedAndSoMayTheStart) {
  Grid g = land_grid(3, 1);
  g.blocked[0] = 1;
  g.blocked[2] = 1;
  const auto pred = detail::search(g, 0, 2);
  EXPECT_EQ(pred[2], 1);
  EXPECT_EQ(pred[1], 0);
  g.blocked[1] = 1;
  EXPECT_EQ(detail::search(g, 0, 2)[2], -1);
}

TEST(Search, StepsAroundASteepCellAndOutOfWater) {
  // A 5 x 3 grid from (0, 1) to (4, 1); the direct row is a 4 m hump in the
  // middle. The path bends round it.
  Grid hump = land_grid(5, 3);
  hump.surface[1 * 5 + 2] = 5.0f;
  auto pred = detail::search(hump, 5, 9);
  for (int32_t c = pred[9]; c >= 0; c = pred[static_cast<std::size_t>(c)]) EXPECT_NE(c, 7);
  // Deep water costs more than shallow water: the path takes the shallows.
  Grid wet = land_grid(5, 3);
  for (uint32_t col = 1; col <= 3; ++col) {
    for (uint32_t row = 0; row < 3; ++row) wet.water[row * 5 + col] = 3;
    wet.shallow[0 * 5 + col] = 1;
  }
  pred = detail::search(wet, 5, 9);
  for (int32_t c = pred[9]; c != 5; c = pred[static_cast<std::size_t>(c)]) {
    ASSERT_GE(c, 0);
    if (c % 5 >= 1 && c % 5 <= 3) {
      EXPECT_EQ(c / 5, 0) << c;
    }
  }
}

TEST(CellGround, WaterAndShallows) {
  struct Case {
    double height, water;
    bool is_water, shallow;
    float surface;
  } cases[] = {
      {1.0, 0.0, false, false, 1.0f},   // dry land
      {0.6, 0.0, false, false, 0.6f},   // exactly the land threshold
      {0.5, 0.0, true, true, 0.5f},     // low dry ground counts as shallow water
      {-1.0, 0.0, true, false, 0.0f},   // sea a metre deep
      {-0.4, 0.0, true, true, 0.0f},    // sea 0.4 deep
      {2.0, 2.4, true, true, 2.4f},     // river 0.4 deep above land height
      {2.0, 2.5, true, false, 2.5f},    // 0.5 deep is not shallow
      {2.0, 1.0, false, false, 2.0f},   // water level below the ground
  };
  for (const Case& c : cases) {
    const detail::CellGround g = detail::cell_ground({c.height, c.water});
    EXPECT_EQ(g.water, c.is_water) << c.height << " " << c.water;
    EXPECT_EQ(g.shallow, c.shallow) << c.height << " " << c.water;
    EXPECT_EQ(g.surface, c.surface);
  }
}

TEST(FillTerrain, ChamferDistanceFromLand) {
  // Land in column 0 and in the corner (4, 4); water elsewhere.
  Grid g;
  g.w = 5;
  g.h = 5;
  g.blocked.assign(25, 0);
  const FakeTerrain ground([](double x, double z) { return x < 4 || (x > 28 && z > 28) ? 1.0 : -3.0; });
  detail::fill_terrain(g, ground);
  const std::vector<int32_t> expect{
      0, 3, 6, 9, 12,  //
      0, 3, 6, 9, 9,   //
      0, 3, 6, 7, 6,   //
      0, 3, 6, 4, 3,   //
      0, 3, 6, 3, 0,   //
  };
  EXPECT_EQ(g.water, expect);
  EXPECT_EQ(g.surface[1], 0.0f);
  EXPECT_EQ(g.shallow[1], 0);
}

TEST(PlanRoad, SameCellIsTheStraightLine) {
  RoadCache cache;
  const RoadPoint a{100, 100}, b{103.9, 103.9};
  expect_straight(plan_road(kFlat, 1, cache, {}, a.x, a.z, b.x, b.z, 160), a, b);
  // Even when every hex is refused: the start is never searched from elsewhere.
  const HexTest none = [](std::string_view) { return false; };
  expect_straight(plan_road(kFlat, 1, cache, none, a.x, a.z, b.x, b.z, 160), a, b);
}

TEST(PlanRoad, FlatGroundWithoutATest) {
  RoadCache cache;
  const auto road = plan_road(kFlat, 3, cache, {}, 1000, 1000, 1200, 1000, 160);
  expect_straight(road, {1000, 1000}, {1200, 1000});
  EXPECT_EQ(road.size(), 68u);
  ASSERT_EQ(cache.keys(), (std::vector<std::string>{"3:1000.0,1000.0:1200.0,1000.0:160:"}));
  EXPECT_EQ(plan_road(kFlat, 3, cache, {}, 1000, 1000, 1200, 1000, 160), road);
  EXPECT_EQ(cache.size(), 1u);
}

// Cancelled part way, wherever the question finds the planner (while its
// grid is made, or in the search), it gives up with the straight pair and
// caches nothing; never cancelled, it plans as without the question.
TEST(PlanRoad, CancelledPartWayItGivesUpAndCachesNothing) {
  const double ax = 1000, az = 1000, bx = 3000, bz = 2000;
  RoadCache plain;
  const auto road = plan_road(kFlat, 3, plain, {}, ax, az, bx, bz, 160);
  int questions = 0;
  RoadCache asked;
  EXPECT_EQ(plan_road(kFlat, 3, asked, {}, ax, az, bx, bz, 160, [&] { return ++questions < 0; }), road);
  EXPECT_EQ(asked.size(), 1u);
  ASSERT_GT(questions, 100) << "asked once a grid row and now and then in the search";
  for (const int yes_at : {1, questions / 2, questions}) {
    SCOPED_TRACE(yes_at);
    RoadCache cache;
    int n = 0;
    const auto cut = plan_road(kFlat, 3, cache, {}, ax, az, bx, bz, 160, [&] { return ++n >= yes_at; });
    EXPECT_EQ(cut, (std::vector<RoadPoint>{{ax, az}, {bx, bz}}));
    EXPECT_EQ(cache.size(), 0u);
  }
}

TEST(PlanRoad, GoesRoundARefusedHex) {
  const std::string wall = hex_of(1100, 1000);
  const HexTest pass = [&](std::string_view key) { return key != wall; };
  RoadCache cache;
  const auto road = plan_road(kFlat, 3, cache, pass, 800, 1000, 1400, 1000, 160);
  ASSERT_GE(road.size(), 2u);
  EXPECT_EQ(road.front(), (RoadPoint{800, 1000}));
  EXPECT_EQ(road.back(), (RoadPoint{1400, 1000}));
  // No point comes near the refused hex's inner circle; the road bends away.
  const map::hex::Hex h = map::hex::world_to_hex(1100, 1000);
  const map::hex::Point centre = map::hex::hex_center(h.q, h.r);
  double bend = 0;
  for (const RoadPoint& p : road) {
    EXPECT_GT(std::hypot(p.x - centre.x, p.z - centre.z), 106) << p.x << "," << p.z;
    bend = std::max(bend, std::fabs(p.z - 1000));
  }
  EXPECT_GT(bend, 80);
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.keys()[0], "3:800.0,1000.0:1400.0,1000.0:160:" + wall);
}

// The keys of the cache with the common "seed:ends:" prefix cut off.
std::vector<std::string> tails(const RoadCache& cache) {
  std::vector<std::string> out;
  for (const std::string& k : cache.keys()) {
    std::size_t colon = 0;
    for (int i = 0; i < 3; ++i) colon = k.find(':', colon) + 1;
    const std::size_t end = k.find(':', colon);
    out.push_back(k.substr(colon, end - colon) + (end + 1 == k.size() ? " open" : " blocked"));
  }
  return out;
}

TEST(PlanRoad, UnreachableGoalRetriesWiderThenWithoutTheTest) {
  // Every hex round the goal's hex is refused: no margin gets through.
  struct Case {
    double bx;
    std::vector<std::string> keys;  // margin and kind of each key, oldest first
  } cases[] = {
      // 200 m apart: the ellipse margin (312) is below the detour margin.
      {2200, {"480 open", "480 blocked", "160 blocked"}},
      // 1000 m apart: the ellipse margin is 832.
      {3000, {"832 open", "832 blocked", "480 blocked", "160 blocked"}},
  };
  for (const Case& c : cases) {
    const map::hex::Hex goal = map::hex::world_to_hex(c.bx, 2000);
    std::vector<std::string> ring;
    for (const auto& n : map::hex::hex_neighbors(goal.q, goal.r)) ring.push_back(map::hex::hex_key(n.q, n.r));
    const HexTest pass = [&](std::string_view key) {
      for (const auto& r : ring)
        if (r == key) return false;
      return true;
    };
    RoadCache cache;
    const auto road = plan_road(kFlat, 3, cache, pass, 2000, 2000, c.bx, 2000, 160);
    EXPECT_EQ(tails(cache), c.keys) << c.bx;
    // The result is the road planned without the test at the last margin.
    RoadCache fresh;
    const double last = std::stod(c.keys.front());
    EXPECT_EQ(road, plan_road(kFlat, 3, fresh, {}, 2000, 2000, c.bx, 2000, last));
  }
}

TEST(PlanRoad, RoughPathsRetryWithTheDetourMargin) {
  struct Case {
    const char* what;
    FakeTerrain ground;
    std::vector<std::string> keys;
    bool clear_of_deep_water;
  };
  const Case cases[] = {
      {"a sea strip across every route", FakeTerrain([](double x, double) { return x > 1100 && x < 1250 ? -5.0 : 1.0; }),
       {"480 open", "160 open"}, false},
      {"a cliff across every route", FakeTerrain([](double x, double) { return x > 1200 ? 6.0 : 1.0; }),
       {"480 open", "160 open"}, false},
      {"a lake the wider search goes round",
       FakeTerrain([](double x, double z) { return x > 1100 && x < 1250 && std::fabs(z - 1000) < 300 ? -5.0 : 1.0; }),
       {"480 open", "160 open"}, true},
      // Cell centres lie every 8 m from x = 840: five water cells across
      // reach 9 chamfer units from land, seven reach 12.
      {"five water cells across", FakeTerrain([](double x, double) { return x > 1100 && x < 1140 ? -5.0 : 1.0; }),
       {"160 open"}, false},
      {"seven water cells across", FakeTerrain([](double x, double) { return x > 1100 && x < 1156 ? -5.0 : 1.0; }),
       {"480 open", "160 open"}, false},
  };
  for (const Case& c : cases) {
    RoadCache cache;
    const auto road = plan_road(c.ground, 3, cache, {}, 1000, 1000, 1400, 1000, 160);
    EXPECT_EQ(tails(cache), c.keys) << c.what;
    EXPECT_EQ(road.front(), (RoadPoint{1000, 1000}));
    EXPECT_EQ(road.back(), (RoadPoint{1400, 1000}));
    if (c.clear_of_deep_water) {
      for (const RoadPoint& p : road) {
        EXPECT_FALSE(p.x > 1110 && p.x < 1240 && std::fabs(p.z - 1000) < 290) << c.what;
      }
    }
  }
  // Already at the detour margin, a rough path is kept.
  RoadCache cache;
  const FakeTerrain sea([](double x, double) { return x > 1100 && x < 1250 ? -5.0 : 1.0; });
  plan_road(sea, 3, cache, {}, 1000, 1000, 1400, 1000, 480);
  EXPECT_EQ(tails(cache), (std::vector<std::string>{"480 open"}));
}

TEST(PlanRoad, CacheHoldsSixtyFiveRoads) {
  RoadCache cache;
  const auto plan = [&](int i) { return plan_road(kFlat, 9, cache, {}, 10.0 * i, 0, 10.0 * i + 1, 1, 8); };
  for (int i = 0; i < 66; ++i) plan(i);
  auto keys = cache.keys();
  ASSERT_EQ(keys.size(), 65u);
  EXPECT_EQ(keys.front(), "9:10.0,0.0:11.0,1.0:8:");  // the first one is gone
  plan(1);                                             // a hit keeps the order
  plan(100);
  keys = cache.keys();
  EXPECT_EQ(keys.front(), "9:20.0,0.0:21.0,1.0:8:");
  EXPECT_EQ(keys.back(), "9:1000.0,0.0:1001.0,1.0:8:");
}

TEST(PlanRoad, ThreadsShareOneCache) {
  // Several threads plan overlapping sets of roads through one cache; every
  // road equals the one planned alone and the cache keeps its bound.
  const FakeTerrain hills([](double x, double z) { return 2 + std::sin(x / 40) * 3 + std::cos(z / 55) * 2; });
  const auto ends = [](int i) { return std::array<double, 4>{100.0 + 7 * i, 100, 260.0 + 5 * i, 230}; };
  std::vector<std::vector<RoadPoint>> alone;
  for (int i = 0; i < 80; ++i) {
    RoadCache own;
    const auto e = ends(i);
    alone.push_back(plan_road(hills, 5, own, {}, e[0], e[1], e[2], e[3], 160));
  }
  RoadCache shared;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 80; ++k) {
        const int i = (k * 7 + t * 13) % 80;
        const auto e = ends(i);
        if (plan_road(hills, 5, shared, {}, e[0], e[1], e[2], e[3], 160) != alone[static_cast<std::size_t>(i)])
          ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, (std::vector<int>(4, 0)));
  // Two threads may plan the same road at once; the later store of a key
  // already present still drops the oldest entry first (the cache's rule),
  // so the cache may end one short of full, never above it.
  EXPECT_LE(shared.size(), RoadCache::kCapacity);
  EXPECT_GE(shared.size(), RoadCache::kCapacity - 4);
}

TEST(PlanRoad, UnplannableRequestsGiveTheStraightPair) {
  struct Case {
    double ax, az, bx, bz, margin;
  } cases[] = {
      {kNaN, 0, 10, 10, 160},  {0, 0, kInf, 10, 160},   {0, -kInf, 10, 10, 160},
      {0, 0, 10, 10, kNaN},    {0, 0, 10, 10, kInf},    {0, 0, 1e7, 1e7, 160},
      {0, 0, 1e300, 0, 160},   {0, 0, 100, 0, -300},
  };
  for (const Case& c : cases) {
    RoadCache cache;
    const auto road = plan_road(kFlat, 1, cache, {}, c.ax, c.az, c.bx, c.bz, c.margin);
    ASSERT_EQ(road.size(), 2u);
    EXPECT_TRUE(road[0].x == c.ax || std::isnan(c.ax));
    EXPECT_EQ(road[1].z, c.bz);
    EXPECT_EQ(cache.size(), 0u);
  }
}

TEST(PlanRoad, TheWidestRetryAcrossTheWorldFitsTheGridCap) {
  const double e = detail::ellipse_margin(0, 0, 8192, 8192, 8);
  EXPECT_EQ(e, 7448);
  const double cells = detail::grid_cells(0, 0, 8192, 8192, e, 8);
  EXPECT_LE(cells, kMaxGridCells);
  EXPECT_GT(cells, 8.3e6);
}

TEST(Shape, SmoothsAndResamplesEveryThreeMetres) {
  // An L of cell centres: the ends become A and B, the corner is rounded.
  const std::vector<RoadPoint> path{{0, 0}, {8, 0}, {16, 0}, {16, 8}, {16, 16}};
  const auto road = detail::shape(path, {1, 0.5}, {16.5, 17});
  EXPECT_EQ(road.front(), (RoadPoint{1, 0.5}));
  EXPECT_EQ(road.back(), (RoadPoint{16.5, 17}));
  for (std::size_t i = 1; i + 1 < road.size(); ++i) {
    EXPECT_LE(std::hypot(road[i].x - road[i - 1].x, road[i].z - road[i - 1].z), 3 + 1e-9);
    EXPECT_LT(road[i].x, 16.5);  // the corner is cut
  }
  // A sample landing exactly on the end leaves the end twice.
  const auto exact = detail::shape({}, {0, 0}, {6, 0});
  EXPECT_EQ(exact, (std::vector<RoadPoint>{{0, 0}, {3, 0}, {6, 0}, {6, 0}}));
}

TEST(PlanRoad, GeneratedWorldRoadIsDeterministic) {
  const auto world = world::WorldGen::create(12345, 0);
  // Two land points about 500 m apart near the world's middle.
  double ax = 0, az = 0;
  for (double x = 3000; x <= 5000 && ax == 0; x += 100)
    for (double z = 3000; z <= 5000 && ax == 0; z += 100)
      if (world->height_at(x, z) > 2 && world->height_at(x + 400, z + 300) > 2) ax = x, az = z;
  ASSERT_NE(ax, 0);
  RoadCache cache;
  const auto road = plan_road(*world, cache, {}, ax, az, ax + 400, az + 300, 160);
  ASSERT_GE(road.size(), 160u);
  EXPECT_EQ(road.front(), (RoadPoint{ax, az}));
  EXPECT_EQ(road.back(), (RoadPoint{ax + 400, az + 300}));
  EXPECT_EQ(cache.keys()[0].rfind("12345:", 0), 0u);
  RoadCache other;
  EXPECT_EQ(plan_road(*world, other, {}, ax, az, ax + 400, az + 300, 160), road);
}

}  // namespace
}  // namespace settlement::roads
