// The settlement view and the tools over it: ownership, what stands at a
// point, tile panels, the territory border, founding and walls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "sim/js/math.hpp"
#include "sim/settlement/buildings.hpp"
#include "tests/sim/settle_view/fixture.hpp"

namespace settle {
namespace {

using namespace settle::test;
using settlement::BuildingType;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(View, RealmFallsBackToTheUserIdAndHomeNeedsTheSettlement) {
  Scene s;
  s.own("u7", "", "s1").settlement("s0", 1, 2).settlement("s1", 300, 400);
  const View v = s.view();
  EXPECT_EQ(v.realm(), "u7");
  EXPECT_EQ(v.user_id(), "u7");
  ASSERT_TRUE(v.home());
  EXPECT_EQ(*v.home(), (settlement::XZ{300, 400}));

  s.own("u7", "r2", "missing");
  EXPECT_EQ(s.view().realm(), "r2");
  EXPECT_FALSE(s.view().home()) << "the own settlement is not in the state";
  s.own("u7", "r2", "");
  EXPECT_FALSE(s.view().home());
}

TEST(View, PlacedListAndCampfirePlots) {
  Scene s;
  s.settlement("s1", 0, 0);
  BuildingRec wall = rec("w", "wall", 3, 4);
  wall.angle = 0.5;
  wall.len = 6;
  wall.form = 300;  // clamped to a byte
  BuildingRec bare;
  bare.key = "bare";
  bare.type = "hut";  // every number absent
  BuildingRec fire = rec("f", "campfire", 10, 20);
  fire.settlement = "s1";
  fire.rot = 1;
  BuildingRec lone_fire = rec("lf", "campfire", 30, 30);
  lone_fire.settlement = "gone";  // its settlement is not in the state
  BuildingRec cellless;
  cellless.key = "nc";
  cellless.type = "campfire";
  cellless.settlement = "s1";
  cellless.gx = 5;  // no gz
  s.building(wall).building(rec("x", "castle", 1, 1)).building(bare).building(fire).building(lone_fire).building(
      cellless);

  const View v = s.view();
  ASSERT_EQ(v.placed().size(), 5u) << "the castle is no kind";
  const auto& w = v.placed()[0];
  EXPECT_EQ(w.kind, BuildingType::kWall);
  EXPECT_EQ(w.angle, 0.5);
  EXPECT_EQ(w.len, 6);
  EXPECT_EQ(w.form, 255);
  const auto& b = v.placed()[1];
  EXPECT_FALSE(b.angle);
  EXPECT_FALSE(b.len);
  EXPECT_EQ(b.gx, 0);
  EXPECT_EQ(b.rot, 0);
  EXPECT_EQ(b.form, 0);

  // Only the campfire of an existing settlement with a whole cell is a plot;
  // a 2 by 2 campfire at cell (10, 20) is centred on (22, 42) at any turn.
  ASSERT_EQ(v.plots().size(), 1u);
  EXPECT_EQ(v.plots()[0], (settlement::XZ{22, 42}));
}

TEST(View, KindNames) {
  for (size_t i = 0; i < kKindNames.size(); ++i) EXPECT_EQ(kind_of(kKindNames[i]), i);
  EXPECT_EQ(kind_of("Hut"), 255);
  EXPECT_EQ(kind_of(""), 255);
  EXPECT_EQ(kind_of("hut "), 255);
}

TEST(View, Ownership) {
  // Home at (100, 100); the point (110, 100) lies on the same hex, within
  // the 36 m radius.
  const std::string home_key = hex_at(100, 100);
  ASSERT_EQ(hex_at(110, 100), home_key);
  const double far_x = 100 + 300;  // on another hex
  ASSERT_NE(hex_at(far_x, 100), home_key);

  struct Case {
    const char* what;
    std::string owner;  // "-" for no tile
    double x, z;
    bool home;
    bool owns;
  };
  const Case cases[] = {
      {"own realm, far from home", "r1", far_x, 100, true, true},
      {"own realm without a home", "r1", far_x, 100, false, true},
      {"another realm on the home hex", "r2", 110, 100, true, false},
      {"the user id is not the realm", "p1", 110, 100, true, false},
      {"empty owner near home", "", 110, 100, true, true},
      {"no tile near home", "-", 110, 100, true, true},
      {"no tile, 37 m from home", "-", 137, 100, true, false},
      {"no tile, no home", "-", 110, 100, false, false},
      {"no tile, another hex", "-", far_x, 100, true, false},
  };
  for (const Case& c : cases) {
    Scene s;
    s.settlement("home", 100, 100);
    if (c.home) s.own("p1", "r1", "home");
    if (std::string(c.owner) != "-") s.tile(hex_at(c.x, c.z), c.owner);
    EXPECT_EQ(s.view().owns(c.x, c.z), c.owns) << c.what;
  }
  // 37 m east of home is still on the home hex, so only the radius refuses it.
  ASSERT_EQ(hex_at(137, 100), home_key);
}

TEST(Hit, WallRunsByDistanceOthersByBoxEdgesIncluded) {
  BuildingRec run = rec("run", "wall", 0, 0);  // from (0, 0) along +x for 10 m
  run.len = 10;
  run.angle = 0;
  run.settlement = "s1";
  run.y = 3.5;
  BuildingRec stub = rec("stub", "wall", 20, 0);  // no length: its 2 m cell
  BuildingRec neg = rec("neg", "wall", 30, 0);    // a negative length is no run
  neg.len = -4;
  const BuildingRec hut = rec("hut", "hut", 0, 10);  // (0, 20)-(6, 26)
  const std::vector<BuildingRec> list = {rec("odd", "castle", 0, 0), run, stub, neg, hut};

  struct Case {
    double x, z;
    const char* key;  // "" for no hit
  };
  const Case cases[] = {
      {5, 0.79, "run"},  {5, 0.8, ""},  {10.5, 0.5, "run"}, {-0.7, 0, "run"}, {11, 0, ""},
      {40, 2, "stub"},   {42, 2, "stub"}, {42.01, 2, ""},   {0, 20, "hut"},   {6, 26, "hut"},
      {6.001, 26, ""},   {60, 0, "neg"},
  };
  for (const Case& c : cases) {
    const auto hit = hit_at(list, c.x, c.z);
    EXPECT_EQ(hit ? hit->key : "", c.key) << c.x << ", " << c.z;
  }
  const auto h = hit_at(list, 5, 0.3);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, "wall");
  EXPECT_EQ(h->settlement, "s1");
  EXPECT_EQ(h->y, 3.5);
  // The run's box grown by the wall thickness 0.35.
  EXPECT_EQ(h->rect, (Rect2f{-0.35f, -0.35f, 10.7f, 0.7f}));
  const auto hh = hit_at(list, 3, 23);
  ASSERT_TRUE(hh);
  EXPECT_EQ(hh->settlement, "");
  EXPECT_EQ(hh->y, 0);
  EXPECT_EQ(hh->rect, (Rect2f{0, 20, 6, 6}));
  EXPECT_FALSE(hit_at({}, 0, 0));
}

TEST(TilePanel, ClaimCosts) {
  struct Case {
    double mine;
    std::optional<double> growth;
    ClaimCost cost;
  };
  const Case cases[] = {
      {0, std::nullopt, {10, 15, 5}}, {1, std::nullopt, {10, 15, 5}}, {1, 4, {20, 30, 10}},
      {3, 4, {28, 46, 18}},           {3, 2, {20, 33, 13}},  // 14, 23, 9 times sqrt(2): 19.8, 32.5, 12.7
      {2, 0.25, {6, 10, 4}},          // 12, 19, 7 halved: 6, 9.5 (up), 3.5 (up)
  };
  for (const Case& c : cases)
    EXPECT_EQ(claim_cost(c.mine, c.growth), c.cost) << c.mine << " hexes, growth " << c.growth.value_or(-1);
  const ClaimCost bad = claim_cost(3, -1);
  EXPECT_TRUE(std::isnan(bad.food) && std::isnan(bad.wood) && std::isnan(bad.stone));
}

TEST(TilePanel, HexOutsideTheMapWithOwnNeighbours) {
  Scene s;
  s.ground([](double x, double z) { return x < 40 ? -3.0 : (x + z) * 0.01; });
  // Three own hexes east of (0, 0) and one of another realm; (0, 0) itself
  // is not in the map.
  s.tile("1,0", "r1", "s1").tile("2,0", "r1").tile("3,0", "r1").tile("0,1", "r2", "s9");
  s.snap.growth = 4;
  s.tiles = [](double q, double r) {
    map::territory::TileInfo t;
    t.land = q == 0 && r == 0 ? 0.75 : 0;
    return t;
  };
  const TilePanel p = tile_panel(s.view(), 10, 10);
  EXPECT_EQ(p.q, 0);
  EXPECT_EQ(p.r, 0);
  EXPECT_EQ(p.key, "0,0");
  EXPECT_EQ(p.owner, "");
  EXPECT_EQ(p.settlement, "");
  EXPECT_EQ(p.land, 0.75);
  EXPECT_EQ(p.mine, 3);
  EXPECT_TRUE(p.borders) << "(1, 0) is a neighbour";
  EXPECT_EQ(p.cost, (ClaimCost{28, 46, 18}));
  EXPECT_EQ(p.realm, "r1");

  ASSERT_EQ(p.corners.size(), 97u);
  EXPECT_EQ(p.corners.front(), p.corners.back());
  const auto c = map::hex::hex_corners(0, 0, 128);
  for (size_t k = 0; k < 6; ++k) {
    const Vec3f& v = p.corners[k * 16];
    EXPECT_EQ(v.x, static_cast<float>(c[k].x));
    EXPECT_EQ(v.z, static_cast<float>(c[k].z));
    // Under the sea the outline stays at sea level.
    const double h = c[k].x < 40 ? 0.0 : (c[k].x + c[k].z) * 0.01;
    EXPECT_EQ(v.y, static_cast<float>(h + 0.6)) << k;
  }
  // The middle of side 0, halfway from corner 0 to corner 1.
  EXPECT_EQ(p.corners[8].x, static_cast<float>(c[0].x + 0.5 * (c[1].x - c[0].x)));

  // The panel of an own hex on the other side: owner and settlement from the map.
  const TilePanel q = tile_panel(s.view(), map::hex::hex_center(1, 0).x, map::hex::hex_center(1, 0).z);
  EXPECT_EQ(q.key, "1,0");
  EXPECT_EQ(q.owner, "r1");
  EXPECT_EQ(q.settlement, "s1");
  EXPECT_TRUE(q.borders);

  // Far from every own hex nothing borders.
  const TilePanel far = tile_panel(s.view(), 4000, 4000);
  EXPECT_FALSE(far.borders);
}

// The drawn segments of a border as a sorted list, to compare as multisets.
std::vector<std::tuple<float, float, float>> sorted(const std::vector<Vec3f>& pts) {
  std::vector<std::tuple<float, float, float>> out;
  for (const Vec3f& p : pts) out.emplace_back(p.x, p.y, p.z);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Border, DrawsTheOuterSidesOnly) {
  Scene one;
  one.tile("5,5", "r1").tile("9,9", "r2");
  const auto single = border(one.view());
  ASSERT_EQ(single.size(), 192u);
  // Segment ends on the hex outline, 0.5 above level ground at 5.
  const auto c = map::hex::hex_corners(5, 5, 128);
  EXPECT_EQ(single[0].x, static_cast<float>(c[0].x));
  EXPECT_EQ(single[0].y, 5.5f);
  EXPECT_EQ(single[1].x, static_cast<float>(c[0].x + (1.0 / 16) * (c[1].x - c[0].x)));

  // Two neighbours: the shared side is not drawn, whatever the order.
  Scene two;
  two.tile("5,5", "r1").tile("6,5", "r1");
  Scene reversed;
  reversed.tile("6,5", "r1").tile("5,5", "r1");
  const auto pair = border(two.view());
  ASSERT_EQ(pair.size(), 320u);
  EXPECT_EQ(sorted(pair), sorted(border(reversed.view())));
  // The shared side runs from corner 1 to corner 2 of (5, 5); its middle is
  // not on the border.
  const float mx = static_cast<float>(c[1].x + 0.5 * (c[2].x - c[1].x));
  const float mz = static_cast<float>(c[1].z + 0.5 * (c[2].z - c[1].z));
  for (const Vec3f& p : pair) EXPECT_FALSE(p.x == mx && p.z == mz);

  // A key replicated twice draws once; other realms and no tiles draw nothing.
  Scene twice;
  twice.tile("5,5", "r1").tile("5,5", "r1");
  EXPECT_EQ(border(twice.view()).size(), 192u);
  Scene none;
  none.tile("5,5", "r2");
  EXPECT_TRUE(border(none.view()).empty());
}

TEST(Found, CellCentreAndHeight) {
  Scene s;
  s.ground([](double x, double z) { return 5 + (x - 100) * 0.01 + (z - 100) * 0.001; });
  s.tile_at(100, 100, "p1");  // held by the own user id: founding may go on
  const Found f = found(s.view(), 100, 100);
  EXPECT_EQ(f.gx, 49);
  EXPECT_EQ(f.gz, 49);
  EXPECT_EQ(f.x, 100);
  EXPECT_EQ(f.z, 100);
  EXPECT_EQ(f.y, 5);
  EXPECT_EQ(f.problem, "");
  const auto r = settlement::building_rect(BuildingType::kCampfire, f.gx, f.gz, 0);
  EXPECT_EQ(r, (settlement::Rect{98, 98, 102, 102}));
}

TEST(Found, Problems) {
  // The hex is held by the own realm, but the founder's user id is compared.
  Scene realm;
  realm.tile_at(100, 100, "r1");
  EXPECT_EQ(found(realm.view(), 100, 100).problem, kSomeoneHolds);
  Scene other;
  other.tile_at(100, 100, "r2");
  EXPECT_EQ(found(other.view(), 100, 100).problem, kSomeoneHolds);
  Scene unowned;
  unowned.tile_at(100, 100, "");
  EXPECT_EQ(found(unowned.view(), 100, 100).problem, "");

  // The founding rules decide the rest: another settlement (the own ones
  // included) closer than 160 m, a wet plot.
  Scene near;
  near.own("p1", "r1", "mine").settlement("mine", 100, 259.9);
  EXPECT_EQ(found(near.view(), 100, 100).problem, "Too close to another settlement");
  near.snap.settlements[0].z = 260;
  EXPECT_EQ(found(near.view(), 100, 100).problem, "");
  Scene wet;
  wet.ground([](double, double) { return 0.3; });
  EXPECT_EQ(found(wet.view(), 100, 100).problem, "Not for a fire: too wet");
  // A placed building on the plot.
  Scene taken;
  taken.building(rec("h", "hut", 48, 48));
  EXPECT_EQ(found(taken.view(), 100, 100).problem, "Something is already here");
}

TEST(Wall, RulesFirstThenTheKeep) {
  Scene s;
  s.tile_at(40, 40, "r1");  // the whole test area is on this hex
  ASSERT_EQ(hex_at(10, 10), hex_at(70, 70));
  const View v = s.view();
  EXPECT_EQ(wall_problem(v, 5, 5, 0, 16), "");
  EXPECT_EQ(wall_problem(v, 5, 5, kNaN, 16), "Bad request");
  EXPECT_EQ(wall_problem(v, 5, 5, 0, 1), "Bad request");

  Scene foreign;
  foreign.tile_at(40, 40, "r2");
  EXPECT_EQ(wall_problem(foreign.view(), 5, 5, 0, 4), "Outside your land: a wall runs on your own tiles");

  // A campfire at cell (20, 5), centre (42, 12): a run along z = 10 from
  // x = 16 ending at x = 31.6 stays 10.59 m away, one ending at 31.8 comes
  // within 10.39 m.
  s.campfire("camp", 20, 5);
  EXPECT_EQ(wall_problem(s.view(), 8, 5, 0, 15.6), "");
  EXPECT_EQ(wall_problem(s.view(), 8, 5, 0, 15.8), kNearFire);
}

}  // namespace
}  // namespace settle
