/*
 * Checks the rules that decide whether a campfire, a wall run or a dock may stand at a place, and
 * the exact text given when it may not. Ground comes from functions of x and z, and scattered
 * objects from a fake that files them by chunk and logs which chunks are asked for. Most rules
 * look at sample points, so many grounds here are odd at a single coordinate, which proves that
 * point is sampled. Several problems can hold at once, and the text returned then shows which
 * check runs first.
 */
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "sim/js/math.hpp"
#include "sim/settlement/placement.hpp"
#include "tests/sim/settlement/fake_ground.hpp"

namespace settlement::placement {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
using B = BuildingType;

// These bytes must agree with the scatter kinds the placement rules look up.
constexpr uint8_t kBroadleaf = 0, kBush = 2, kRock = 3, kCactus = 8, kFruit = 10;

// Scattered objects by chunk, with a log of the chunks asked for.
struct FakeScatter {
  std::map<std::pair<double, double>, std::vector<Scattered>> chunks;
  // Mutable because the const items() hands out a callback that still has to log.
  mutable std::vector<std::pair<double, double>> asked;

  ChunkItems items() const {
    // The callback keeps a pointer to this object, so the FakeScatter must outlive the ChunkItems
    // made from it.
    return [this](double cx, double cz, std::vector<Scattered>& out) {
      asked.emplace_back(cx, cz);
      // The caller may pass the same vector again, so a chunk with no objects must leave it empty.
      out.clear();
      if (auto it = chunks.find({cx, cz}); it != chunks.end()) out = it->second;
    };
  }
  void add(double x, double z, uint8_t kind, uint32_t id, double scale = 1) {
    // Chunks are 64 m wide. Floor, not truncation, puts x = -0.2 in chunk -1 instead of 0.
    chunks[{std::floor(x / 64), std::floor(z / 64)}].push_back({x, z, scale, id, kind});
  }
};

Depleted gone(std::set<std::string> keys) {
  // The keys are moved into the callback, so it stays valid after this function returns.
  return [keys = std::move(keys)](std::string_view k) { return keys.count(std::string(k)) > 0; };
}

Placed placed(B kind, double gx, double gz, std::optional<double> len = std::nullopt,
              std::optional<double> angle = std::nullopt) {
  Placed p;
  p.kind = kind;
  p.gx = gx;
  p.gz = gz;
  p.len = len;
  p.angle = angle;
  return p;
}

TEST(Clearing, BlockerTextsAndKinds) {
  EXPECT_EQ(blocker(kBroadleaf), "Chop the tree first");
  EXPECT_EQ(blocker(1), "Chop the tree first");
  EXPECT_EQ(blocker(kRock), "Break the boulder first");
  EXPECT_EQ(blocker(kCactus), "Chop the cactus first");
  EXPECT_EQ(scatter_radius(kRock), 1.05);
  EXPECT_TRUE(scatter_swing(kRock));
  EXPECT_TRUE(scatter_swing(kCactus));
  EXPECT_TRUE(scatter_swing(1));
  EXPECT_EQ(scatter_radius(kBush), 0);
  EXPECT_FALSE(scatter_swing(kFruit));  // its node is worked by interacting
  // An unknown kind byte reads as an object that takes no room and cannot be swung at.
  EXPECT_EQ(scatter_radius(255), 0);
  EXPECT_FALSE(scatter_swing(255));
}

TEST(Clearing, ChunksItemsAndKeys) {
  FakeScatter s;
  s.add(-0.2, 1, kBroadleaf, 5);      // chunk (-1, 0)
  s.add(6, 2, kRock, 7, 2);           // reach 2.1 from x = 6 touches x = 4
  s.add(5.3, 2.5, kRock, 8, 1);       // reach 1.05 does not
  s.add(2, 2, kFruit, 9);             // not swung at
  s.add(2, 3, kBush, 10);             // radius 0
  s.add(1, 1, kCactus, 11);
  const auto list = clearable_under(s.items(), {0, 0, 4, 4}, gone({"0,0,11"}), 0);
  // The box lies wholly in chunk (0, 0), but an object standing outside can reach into it, so the
  // neighbours on the low side are read too. Chunks go row by row, x first, and the results below
  // keep that order.
  EXPECT_EQ(s.asked, (std::vector<std::pair<double, double>>{{-1, -1}, {0, -1}, {-1, 0}, {0, 0}}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Clearable{"-1,0,5", -0.2, 1, kBroadleaf}));
  EXPECT_EQ(list[1], (Clearable{"0,0,7", 6, 2, kRock}));

  EXPECT_EQ(cleared_problem(s.items(), {0, 0, 4, 4}, gone({})), "Chop the tree first");
  // The text follows the first object left in the list, so removing the tree uncovers the boulder.
  EXPECT_EQ(cleared_problem(s.items(), {0, 0, 4, 4}, gone({"-1,0,5"})), "Break the boulder first");
  EXPECT_EQ(cleared_problem(s.items(), {0, 0, 4, 4}, gone({"-1,0,5", "0,0,7", "0,0,11"})), std::nullopt);
  EXPECT_EQ(cleared_problem(s.items(), {0, 0, 4, 4}, {}), "Chop the tree first");  // nothing gone
  EXPECT_EQ(cleared_problem({}, {0, 0, 4, 4}, {}), std::nullopt);                  // no scatter
  // The margin widens the reach of every object.
  const auto wide = clearable_under(s.items(), {0, 0, 4, 4}, gone({}), 0.5);
  // With 0.5 m more, the rock at 5.3 reaches 5.3 - 1.55 = 3.75 and touches the box. The bush and
  // the fruit stay out although both stand inside it.
  ASSERT_EQ(wide.size(), 4u);
  EXPECT_EQ(wide[2].key, "0,0,8");
  EXPECT_EQ(wide[3].key, "0,0,11");
}

// A box 1e6 m long would span over 15000 chunks, and an infinite or NaN one has no end to count
// to, so such boxes must return before asking for a chunk.
TEST(Clearing, AbsurdBoxesSearchNothing) {
  FakeScatter s;
  for (const Rect r : {Rect{0, 0, 1e6, 4}, Rect{0, -kInf, 4, 4}, Rect{kNaN, 0, 4, 4}}) {
    s.asked.clear();
    EXPECT_TRUE(clearable_under(s.items(), r, {}, 0).empty());
    EXPECT_TRUE(s.asked.empty());
  }
}

TEST(Campfire, CellOfAPoint) {
  EXPECT_EQ(campfire_cell(3, 3), (XZ{1, 1}));
  // Halves round towards positive infinity: -1 / 2 - 1 = -1.5 gives -1, where std::round would
  // give -2. In the same way 1001 / 2 - 1 = 499.5 gives 500.
  const XZ neg = campfire_cell(-1, -1);
  EXPECT_EQ(neg, (XZ{-1, -1}));
  EXPECT_EQ(campfire_cell(1000, 1001), (XZ{499, 500}));
}

// A site at (1000, 1000): the campfire's plot is (998, 998)..(1002, 1002).
class CampfireSite : public testing::Test {
 protected:
  Problem check(const Ground& g, std::vector<Placed> built = {}, std::vector<XZ> others = {},
                Depleted depleted = {}) {
    // The last argument is the least distance to another settlement, which
    // OtherSettlementsAndWetSites tests at its edge.
    return campfire_problem(g, scatter.items(), others, built, depleted, 1000, 1000, 160);
  }
  FakeGround flat{[](double, double) { return 5.0; }};
  FakeScatter scatter;
};

TEST_F(CampfireSite, OpenLevelGroundIsFine) { EXPECT_EQ(check(flat), std::nullopt); }

TEST_F(CampfireSite, SomethingIsAlreadyHere) {
  const struct {
    const char* what;
    Placed p;
    bool taken;
  } cases[] = {
      {"wall run 0.1 m off the plot", placed(B::kWall, 497, 501.05, 10.0), true},
      {"wall run 0.3 m off the plot", placed(B::kWall, 497, 501.15, 10.0), false},
      {"hut sharing an edge", placed(B::kHut, 501, 499), false},
      {"hut overlapping", placed(B::kHut, 500.5, 499), true},
      {"single wall cell on the plot", placed(B::kWall, 499, 499), true},
      {"wall run with a NaN length is its one cell", placed(B::kWall, 499, 499, kNaN), true},
      {"wall run of huge length far off", placed(B::kWall, 0, 0, 1e15, 3.0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(flat, {c.p}), c.taken ? Problem("Something is already here") : std::nullopt);
  }
}

TEST_F(CampfireSite, PlotProblemsSayNotForAFire) {
  // Only one corner of the plot is low, so the corners must be sampled and not just the middle.
  const FakeGround low([](double x, double z) { return x == 998 && z == 998 ? 0.39 : 5.0; });
  EXPECT_EQ(check(low), "Not for a fire: too wet");
  const FakeGround wet([](double, double) { return 5.0; },
                       [](double x, double z) { return x == 1000 && z == 1000 ? 6.0 : 0.0; });
  EXPECT_EQ(check(wet), "Not for a fire: too wet");
  // The drop is 8.25 - 5 = 3.25, a tie that a double holds exactly. It must print as 3.3, rounded
  // up, where printf-style rounding to even would give 3.2.
  const FakeGround bump([](double x, double z) { return x == 1001 && z == 1001 ? 8.25 : 5.0; });
  EXPECT_EQ(check(bump),
            "Not for a fire: too steep: the ground drops 3.3 m across it (3 m at most). Try flatter ground");
  // A drop of exactly 3 m is still allowed.
  const FakeGround three([](double x, double z) { return x == 1001 && z == 1001 ? 8.0 : 5.0; });
  EXPECT_EQ(check(three), std::nullopt);

  scatter.add(1000.5, 1000.5, kRock, 17);
  EXPECT_EQ(check(flat), "Not for a fire: break the boulder first");
  EXPECT_EQ(check(flat, {}, {}, gone({"15,15,17"})), std::nullopt);
}

TEST_F(CampfireSite, OtherSettlementsAndWetSites) {
  // The first neighbour is 300 m off and harmless, the second 159.9 m, so the whole list must be
  // searched. At exactly 160 m the site is free.
  EXPECT_EQ(check(flat, {}, {{1000, 1300}, {1000, 840.1}}), "Too close to another settlement");
  EXPECT_EQ(check(flat, {}, {{1000, 840}}), std::nullopt);
  // The plot checks come first.
  const FakeGround low([](double x, double z) { return x == 998 && z == 998 ? 0.39 : 5.0; });
  EXPECT_EQ(check(low, {}, {{1000, 1001}}), "Not for a fire: too wet");

  // Ground at 0.9 is dry enough for the fire's plot but not for settling, so this comes from a
  // later check with a stricter limit.
  const FakeGround shallow([](double, double) { return 0.9; });
  EXPECT_EQ(check(shallow), "Too wet to settle");
}

// The 36 ring points round the site, as the rule places them.
std::vector<XZ> ring_points() {
  // Three rings of twelve points, at 9, 18 and 27 m. The sums are written in the rule's own order
  // and with its own sine and cosine, because LandRings compares these points with == and a
  // difference in the last bit would miss them.
  std::vector<XZ> out;
  for (const double f : {0.25, 0.5, 0.75})
    for (double a = 0; a < 6.283185307179586; a += 0.5235987755982988)
      out.push_back({js::math::cos_v8(a) * 36 * f + 1000, js::math::sin_v8(a) * 36 * f + 1000});
  return out;
}

TEST_F(CampfireSite, LandRings) {
  const auto ring = ring_points();
  ASSERT_EQ(ring.size(), 36u);
  // The first `land` ring points are land (0.6), the others water (0.4);
  // everything else is gentle ground, so land is also level.
  auto with_land = [&ring](size_t land) {
    return FakeGround([&ring, land](double x, double z) {
      // The middle is raised to 2.0 because 0.6 there would already fail as too wet to settle,
      // before the rings are counted.
      if (std::hypot(x - 1000, z - 1000) < 5) return 2.0;
      for (size_t i = 0; i < ring.size(); ++i)
        if (ring[i].x == x && ring[i].z == z) return i < land ? 0.6 : 0.4;
      return 0.6;
    });
  };
  // Half of the 36 points must be land: 18 pass, 17 do not.
  EXPECT_EQ(check(with_land(17)), "Too much water around here to settle");
  EXPECT_EQ(check(with_land(18)), std::nullopt);

  const FakeGround tilted([](double x, double z) {
    if (std::hypot(x - 1000, z - 1000) < 5) return 2.0;
    // The lowest ring point, at x = 973, still has height 200 - 108 = 92, so water cannot be the
    // reason for the refusal. The flat middle keeps the plot checks quiet.
    return 200 + 4 * (x - 1000);  // land everywhere, never level
  });
  EXPECT_EQ(check(tilted), "Too steep to settle here: find a spot with a little level ground around it");
}

// A wall run from cell (500, 500), that is from (1000, 1000), along +x.
class WallRunSite : public testing::Test {
 protected:
  // The ground is a pointer because a default argument cannot name the member flat; null selects
  // it.
  Problem check(double len, double angle = 0, const Ground* g = nullptr, std::vector<Placed> built = {},
                Depleted depleted = {}) {
    return wall_run_problem(g != nullptr ? *g : flat, scatter.items(), owns, built, depleted, 500, 500, angle,
                            len);
  }
  FakeGround flat{[](double, double) { return 5.0; }};
  FakeScatter scatter;
  Owns owns = [](double, double) { return true; };
};

TEST_F(WallRunSite, LengthAndAngleLimits) {
  const struct {
    double len, angle;
    bool bad;
  } cases[] = {
      {1.999999, 0, false}, {1.99999, 0, true}, {2, 0, false},   {16.000001, 0, false}, {16.00001, 0, true},
      {kNaN, 0, true},      {kInf, 0, true},    {4, kNaN, true}, {4, -kInf, true},       {-4, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.len << " at " << c.angle);
    EXPECT_EQ(check(c.len, c.angle), c.bad ? Problem("Bad request") : std::nullopt);
  }
}

TEST_F(WallRunSite, LandWaterAndSlope) {
  owns = [](double x, double) { return x <= 1003; };
  // The 4 m run ends at x = 1004, past the owned land; the 3 m run ends on its very edge.
  EXPECT_EQ(check(4), "Outside your land: a wall runs on your own tiles");
  EXPECT_EQ(check(3), std::nullopt);
  // An empty Owns means no land is owned, not that the check is skipped.
  owns = nullptr;
  EXPECT_EQ(check(3), "Outside your land: a wall runs on your own tiles");
  owns = [](double, double) { return true; };

  // A dip at x = 1002.5 alone is found because the run is sampled each 0.5 m; the flood at 1004
  // shows that its last point counts too.
  const FakeGround low([](double x, double) { return x == 1002.5 ? 0.39 : 5.0; });
  EXPECT_EQ(check(4, 0, &low), "Too wet");
  const FakeGround flooded([](double, double) { return 5.0; },
                           [](double x, double) { return x == 1004 ? 5.01 : 0.0; });
  EXPECT_EQ(check(4, 0, &flooded), "Too wet");
  const FakeGround steep([](double x, double) { return 5 + 1.2 * (x - 1000); });
  EXPECT_EQ(check(4, 0, &steep), "Too steep for a wall here");
  const FakeGround climb([](double x, double) { return 5 + 1.0 * (x - 1000); });
  EXPECT_EQ(check(4, 0, &climb), std::nullopt);
}

TEST_F(WallRunSite, OtherBuildingsAndWalls) {
  // The run checked covers x = 1000 to 1004. A wall from 1003 shares the points 1003, 1003.5 and
  // 1004 and is refused; one from 1003.5 shares two and may stand, which lets walls join and
  // cross. A wall without a length is passed over here, though it does block a campfire.
  const struct {
    const char* what;
    Placed p;
    bool taken;
  } cases[] = {
      {"hut beside the run", placed(B::kHut, 501, 498), true},
      {"hut clear of it", placed(B::kHut, 503, 500), false},
      {"run crossing at right angles", placed(B::kWall, 501, 499, 4.0, 1.5707963267948966), false},
      {"run along the same line", placed(B::kWall, 500, 500, 4.0), true},
      {"three points shared", placed(B::kWall, 501.5, 500, 4.0), true},
      {"two points shared", placed(B::kWall, 501.75, 500, 4.0), false},
      {"wall without a length", placed(B::kWall, 500, 500), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(4, 0, nullptr, {c.p}), c.taken ? Problem("Something is already here") : std::nullopt);
  }
}

TEST_F(WallRunSite, ObjectsInTheWay) {
  scatter.add(1002, 1000.8, kBroadleaf, 1, 3);  // in the search box, but 0.8 m off the run
  EXPECT_EQ(check(4), std::nullopt);            // the kind's radius is taken at scale 1
  // Objects pile up in the fixture, so each check below also sees those added earlier.
  scatter.add(1002, 1000.6, kBroadleaf, 2);
  EXPECT_EQ(check(4), "Chop the tree first");
  EXPECT_EQ(check(4, 0, nullptr, {}, gone({"15,15,2"})), std::nullopt);
  scatter.add(1003, 999.5, kCactus, 3);
  EXPECT_EQ(check(4, 0, nullptr, {}, gone({"15,15,2"})), "Chop the cactus first");
}

// A dock at cell (0, 0), no turn: inner end (2, 0.5), outer end (2, 11.5).
TEST(Dock, ShoreOpenWaterAndRivers) {
  auto shore = [](double inner, double outer) {
    return FakeGround([inner, outer](double, double z) { return z < 6 ? inner : outer; });
  };
  // The inner end needs ground at least 0.3 above the water and the outer end at least 0.4 below
  // it; each limit is missed by 0.01 in the next two checks.
  EXPECT_EQ(dock_problem(shore(0.3, -0.4), 0, 0, 0, 0), std::nullopt);
  EXPECT_EQ(dock_problem(shore(0.29, -0.4), 0, 0, 0, 0),
            "A dock starts on the shore: turn it (R) so its end reaches the water");
  EXPECT_EQ(dock_problem(shore(0.3, -0.39), 0, 0, 0, 0), "A dock needs open water at its end");
  // Turned half round, the same dock starts in the water.
  EXPECT_EQ(dock_problem(shore(0.3, -0.4), 0, 0, 0, 3.141592653589793),
            "A dock starts on the shore: turn it (R) so its end reaches the water");

  // Heights count from the local water level, not from zero: the inner end stands 1.0 - 0.5 = 0.5
  // clear, and the outer one lies 0.6 - 0.1 = 0.5 deep.
  const FakeGround lake([](double, double z) { return z < 6 ? 1.0 : 0.1; },
                        [](double, double z) { return z < 6 ? 0.5 : 0.6; });
  EXPECT_EQ(dock_problem(lake, 0, 0, 0, 0), std::nullopt);

  auto flowing = [](double at_outer, double at_centre) {
    return FakeGround([](double, double z) { return z < 6 ? 1.0 : -1.0; }, {},
                      [at_outer, at_centre](double x, double z) {
                        // Exact comparison works because an unturned dock puts its end and centre
                        // on these very numbers. The flow is zero elsewhere, so each check below
                        // shows which point was read; 0.05 still counts as still water.
                        if (x == 2 && z == 11.5) return at_outer;
                        if (x == 2 && z == 6) return at_centre;
                        return 0.0;
                      });
  };
  EXPECT_EQ(dock_problem(flowing(0.05, 0.05), 0, 0, 0, 0), std::nullopt);
  EXPECT_EQ(dock_problem(flowing(0.06, 0), 0, 0, 0, 0), "Docks go on a lake or the sea, not a river");
  EXPECT_EQ(dock_problem(flowing(0, 0.06), 0, 0, 0, 0), "Docks go on a lake or the sea, not a river");
}

}  // namespace
}  // namespace settlement::placement
