// What the villagers read of the replicated state: homes, dangers, blocked
// ground and night, through the decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "netclient/villagers/glue.hpp"
#include "sim/settlement/placement.hpp"
#include "tests/netclient/villagers/villager_state.hpp"

namespace {

using namespace viltest;
using settlement::BuildingType;
using villagers::XZ;
using villagers_net::Glue;
using villagers_net::Rect;
using villagers_net::Wall;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The expected rectangles come from settlement::standing_rect itself. The tests therefore check
// which fields of a record reach it, not the plot sizes. Angle and length stay 0, so walls with an
// angle need a Placed filled in by hand.
Rect rect_of(BuildingType kind, double gx, double gz, double rot = 0, uint8_t form = 0) {
  settlement::Placed p;
  p.kind = kind;
  p.gx = gx;
  p.gz = gz;
  p.rot = rot;
  p.angle = 0.0;
  p.len = 0.0;
  p.form = form;
  return settlement::standing_rect(p);
}

// A campfire's place is compared as the middle of its rectangle in world units, not as the
// record's grid position.
XZ centre(const Rect& r) { return {(r.x0 + r.x1) / 2, (r.z0 + r.z1) / 2}; }

// Two settlements share one pool of buildings. Farms, docks and the campfire are attached to a
// home by the "settlement" field, while blocked ground takes in buildings without looking at that
// field.
TEST(Glue, ReadsHomesWithTheirFarmsDocksAndCampfire) {
  State s = make_state();
  s.put("settlements", "s1", {{"x", 100.0}, {"z", 200.0}, {"citizens", 7.0}});
  // A settlement with no fields at all must still become a home, with zeros for its numbers.
  s.put("settlements", "s2", {});
  s.put("buildings", "b1", {{"type", "farm"}, {"settlement", "s1"}, {"gx", 40.0}, {"gz", 90.0}, {"rot", 1.0}});
  s.put("buildings", "b2", {{"type", "dock"}, {"settlement", "s1"}, {"gx", 60.0}, {"gz", 95.0}, {"rot", 2.0},
                            {"angle", 0.3}});
  s.put("buildings", "b3", {{"type", "campfire"}, {"settlement", "s1"}, {"gx", 50.0}, {"gz", 100.0}});
  s.put("buildings", "b4", {{"type", "hut"}, {"settlement", "s1"}, {"gx", 44.0}, {"gz", 104.0}});
  // This farm names a settlement that does not exist, so it must not appear among the farms of s1,
  // yet it still takes ground.
  s.put("buildings", "b5", {{"type", "farm"}, {"settlement", "elsewhere"}, {"gx", 10.0}, {"gz", 10.0}});
  // An unknown type must be skipped without disturbing the buildings around it.
  s.put("buildings", "b6", {{"type", "castle"}, {"settlement", "s1"}, {"gx", 70.0}, {"gz", 70.0}});

  Glue g;
  g.read(s.d);
  ASSERT_EQ(g.homes.size(), 2u);
  const villagers::Home& h = g.homes[0];
  EXPECT_EQ(h.id, "s1");
  EXPECT_EQ(h.x, 100);
  EXPECT_EQ(h.z, 200);
  EXPECT_EQ(h.citizens, 7);
  ASSERT_EQ(h.farms.size(), 1u);
  EXPECT_EQ(h.farms[0], rect_of(BuildingType::kFarm, 40, 90, 1));
  ASSERT_EQ(h.docks.size(), 1u);
  // Both the quarter turn and the free angle go into the dock's ends, so dropping either field
  // would move them. End a is the inner one and b the outer; swapping them fails here.
  const auto ends = settlement::placement::dock_ends(BuildingType::kDock, 60, 95, 2, 0.3);
  EXPECT_EQ(h.docks[0].a, ends.inner);
  EXPECT_EQ(h.docks[0].b, ends.outer);
  ASSERT_TRUE(h.campfire);
  EXPECT_EQ(*h.campfire, centre(rect_of(BuildingType::kCampfire, 50, 100)));

  // Absent fields read as 0; a home without buildings has none.
  const villagers::Home& bare = g.homes[1];
  EXPECT_EQ(bare.id, "s2");
  EXPECT_EQ(bare.x, 0);
  EXPECT_EQ(bare.citizens, 0);
  EXPECT_FALSE(bare.campfire);
  EXPECT_TRUE(bare.farms.empty());

  // Every building of a known kind takes ground, whatever its settlement;
  // the unknown kind none.
  ASSERT_EQ(g.blocked.rects().size(), 5u);
  // Rectangles keep the order in which the buildings were put: b1 to b5 take places 0 to 4, so the
  // hut is 3 and the farm from elsewhere 4. The castle b6 leaves no gap and no sixth entry.
  EXPECT_EQ(g.blocked.rects()[3], rect_of(BuildingType::kHut, 44, 104));
  EXPECT_EQ(g.blocked.rects()[4], rect_of(BuildingType::kFarm, 10, 10));
  EXPECT_TRUE(g.blocked.walls().empty());
}

// Both fires belong to s1, and a home has room for only one. Reading in order and overwriting
// leaves the one at (58, 47).
TEST(Glue, OfTwoCampfiresTheLaterWins) {
  State s = make_state();
  s.put("settlements", "s1", {{"x", 100.0}, {"z", 100.0}});
  s.put("buildings", "a", {{"type", "campfire"}, {"settlement", "s1"}, {"gx", 50.0}, {"gz", 50.0}});
  s.put("buildings", "b", {{"type", "campfire"}, {"settlement", "s1"}, {"gx", 58.0}, {"gz", 47.0}});
  Glue g;
  g.read(s.d);
  ASSERT_TRUE(g.homes[0].campfire);
  EXPECT_EQ(*g.homes[0].campfire, centre(rect_of(BuildingType::kCampfire, 58, 47)));
}

// A wall record goes to exactly one of two lists, chosen by its length. A run is tested by
// distance to its line and a building by its rectangle, so landing in both or in the wrong one
// would change which ground is blocked.
TEST(Glue, WallOfNoLengthIsABuildingAndALongOneARunOnly) {
  struct Case {
    const char* name;
    viewtest::V len;
    bool run;
  };
  // Only a length above zero makes a run, however short: 0.001 does. Zero, negative, absent and
  // NaN lengths all fall to the building side; NaN does so because it compares false with
  // everything.
  const Case cases[] = {
      {"len 12", 12.0, true},    {"len 0", 0.0, false},     {"no len", Unset{}, false},
      {"len -3", -3.0, false},   {"len NaN", kNaN, false},  {"len 0.001", 0.001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State s = make_state();
    s.put("buildings", "w", {{"type", "wall"}, {"gx", 20.0}, {"gz", 30.0}, {"angle", 0.5}, {"len", c.len}});
    Glue g;
    g.read(s.d);
    if (c.run) {
      ASSERT_EQ(g.blocked.walls().size(), 1u);
      // The run keeps the record's grid units and angle unchanged; nothing is converted to metres
      // on the way in.
      EXPECT_EQ(g.blocked.walls()[0], (Wall{20, 30, 0.5, std::get<double>(c.len)}));
      EXPECT_TRUE(g.blocked.rects().empty());
    } else {
      EXPECT_TRUE(g.blocked.walls().empty());
      ASSERT_EQ(g.blocked.rects().size(), 1u);
      settlement::Placed p;
      p.kind = BuildingType::kWall;
      p.gx = 20;
      p.gz = 30;
      p.angle = 0.5;
      // An unset length gives a null pointer here and so counts as 0 in the expected record. The
      // other lengths, -3 and NaN included, are handed to standing_rect as they are.
      const double* len = std::get_if<double>(&c.len);
      p.len = len ? *len : 0.0;
      EXPECT_EQ(g.blocked.rects()[0], settlement::standing_rect(p));
    }
  }
}

TEST(Glue, FormIsClampedAndTruncated) {
  // A range of form 0 stands on the old, larger plot.
  const Rect legacy = rect_of(BuildingType::kRange, 30, 30, 0, 0);
  // Form 1 stands for the current plot. The table below expects one of these two rectangles for
  // each input.
  const Rect current = rect_of(BuildingType::kRange, 30, 30, 0, 1);
  // If the two plots were equal, the rows below would pass whatever form was read, so the test
  // stops here.
  ASSERT_NE(legacy, current);
  struct Case {
    viewtest::V form;
    Rect want;
  };
  // Fractions are cut, not rounded: 0.9 stays form 0. Unset, -5 and NaN also end at 0. 300 is too
  // large for the uint8_t that holds a form and must still give the current plot, so the clamp has
  // to come before the narrowing.
  const Case cases[] = {{Unset{}, legacy}, {0.0, legacy},  {0.9, legacy},   {1.0, current},
                        {-5.0, legacy},    {kNaN, legacy}, {300.0, current}};
  for (const Case& c : cases) {
    State s = make_state();
    s.put("buildings", "r", {{"type", "range"}, {"gx", 30.0}, {"gz", 30.0}, {"form", c.form}});
    Glue g;
    g.read(s.d);
    ASSERT_EQ(g.blocked.rects().size(), 1u);
    EXPECT_EQ(g.blocked.rects()[0], c.want) << (std::holds_alternative<double>(c.form) ? std::get<double>(c.form) : -1);
  }
}

// The expected list also fixes the order: raided settlements first, then battles, each in the
// order they were put.
TEST(Glue, DangersFromRaidsAndBattlesNotOver) {
  State s = make_state();
  // A raid position left over on a settlement that is not raided must be ignored.
  s.put("settlements", "calm", {{"x", 1.0}, {"z", 2.0}, {"raided", false}, {"raidX", 9.0}});
  // Each raid coordinate falls back by itself. raidX is 15 and raidZ is absent, so the danger is
  // at (15, 20), with z taken from the settlement.
  s.put("settlements", "raided", {{"x", 10.0}, {"z", 20.0}, {"raided", true}, {"raidX", 15.0}});
  s.put("settlements", "here", {{"x", 30.0}, {"z", 40.0}, {"raided", true}});
  s.put("battles", "b1", {{"phase", "over"}, {"x", 5.0}, {"z", 5.0}});
  s.put("battles", "b2", {{"phase", "fight"}, {"x", 50.0}, {"z", 60.0}});
  // Only the exact text "over" ends a battle. "Over" still counts, and its absent z reads as 0,
  // giving (70, 0).
  s.put("battles", "b3", {{"phase", "Over"}, {"x", 70.0}});
  // A battle without a phase is not over, so it counts as a danger at (0, 0).
  s.put("battles", "b4", {});
  Glue g;
  g.read(s.d);
  const std::vector<XZ> want = {{15, 20}, {30, 40}, {50, 60}, {70, 0}, {0, 0}};
  EXPECT_EQ(g.dangers, want);
}

TEST(Glue, NightOutsideTheDayRange) {
  struct Case {
    viewtest::V time;
    bool night;
  };
  // Both borders, 0.22 and 0.78, belong to the day. A time of 0 is night but an absent time is
  // not, so here an absent field must not simply read as 0.
  const Case cases[] = {{0.2, true},  {0.22, false}, {0.5, false}, {0.78, false},
                        {0.8, true},  {0.0, true},   {Unset{}, false}};
  for (const Case& c : cases) {
    State s = make_state();
    s.root("timeOfDay", c.time);
    Glue g;
    // Starting from the opposite answer makes a read that leaves the flag untouched fail.
    g.night = !c.night;
    g.read(s.d);
    EXPECT_EQ(g.night, c.night) << (std::holds_alternative<double>(c.time) ? std::get<double>(c.time) : -1);
  }
  EXPECT_FALSE(villagers_net::is_night(kNaN));
}

// The same Glue reads twice. What the first read collected must not survive into the second, so
// the first half proves there was something to clear.
TEST(Glue, EachReadReplacesTheLast) {
  State s = make_state();
  s.put("settlements", "s1", {{"x", 10.0}, {"raided", true}});
  s.put("battles", "b", {{"x", 1.0}});
  s.put("buildings", "h", {{"type", "hut"}, {"gx", 5.0}, {"gz", 5.0}});
  s.put("buildings", "w", {{"type", "wall"}, {"len", 4.0}});
  s.root("timeOfDay", 0.9);
  Glue g;
  g.read(s.d);
  EXPECT_EQ(g.homes.size(), 1u);
  // One danger is the raid on s1, the other the battle.
  EXPECT_EQ(g.dangers.size(), 2u);
  EXPECT_EQ(g.blocked.rects().size(), 1u);
  EXPECT_EQ(g.blocked.walls().size(), 1u);
  EXPECT_TRUE(g.night);

  s.remove("settlements", "s1").remove("battles", "b").remove("buildings", "h").remove("buildings", "w");
  s.root("timeOfDay", Unset{});
  g.read(s.d);
  EXPECT_TRUE(g.homes.empty());
  EXPECT_TRUE(g.dangers.empty());
  EXPECT_TRUE(g.blocked.rects().empty());
  EXPECT_TRUE(g.blocked.walls().empty());
  // The lookup index has to be emptied along with the lists, or ground would stay blocked by a hut
  // that is gone.
  EXPECT_FALSE(g.blocked.at(10, 10));
  EXPECT_FALSE(g.night);
}

TEST(Glue, StateWithoutTheCollectionsReadsEmpty) {
  // No maps at all, and maps whose entries are not structures.
  State bare(villager_types(), {});
  Glue g;
  g.read(bare.d);
  EXPECT_TRUE(g.homes.empty());
  EXPECT_TRUE(g.dangers.empty());
  EXPECT_FALSE(g.night);

  schema::Types t = villager_types();
  // This extra map still refers to the settlement type once "settlements" below no longer does.
  t[kRoot].fields.push_back({"other", FieldKind::map(ChildKind::reference(kSettlement))});
  // "settlements" holds plain numbers here.
  for (auto& f : t[kRoot].fields)
    if (f.name == "settlements") f.kind = FieldKind::map(ChildKind::primitive(wire::Prim::Number));
  State odd(t, {"settlements"});
  // Puts the plain number 42 under "s1". Such an entry has no fields, so it must be passed over
  // rather than read as a home.
  testwire::Stream st;
  st.to(1).byte(128).num(0).str("s1").num(42);
  odd.apply(st);
  g.read(odd.d);
  EXPECT_TRUE(g.homes.empty());
}

}  // namespace
