// The economy preview: building counts from the scripts, the next level's
// checklist, needs and one-line reason, one economy step, and land income.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/sim/settle_view/fixture.hpp"

namespace settle {
namespace {

using namespace settle::test;
using settlement::Check;
using settlement::Counts;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Positions in the array of 13 building counts; they must follow the order the counts use, as a
// shifted index would silently test another building.
constexpr size_t kHut = 0, kLonghouse = 1, kFarm = 2, kStorage = 3, kDock = 6, kMarket = 12;

Counts storages(double n) {
  Counts c{};
  c[kStorage] = n;
  return c;
}

TEST(Counts, FloatsIntegersAndNothingElse) {
  std::array<CountValue, 13> v{};
  v[kHut] = 2.0;
  v[kLonghouse] = int64_t{2};
  v[kFarm] = std::monostate{};  // a text, an array, or missing
  // Fractions and negative numbers pass through as they are: counting neither rounds nor clamps.
  v[kStorage] = 0.5;
  v[kMarket] = int64_t{-3};
  const Counts c = counts_of(v);
  EXPECT_EQ(c[kHut], 2);
  EXPECT_EQ(c[kLonghouse], 2) << "an integer counts like the float";
  EXPECT_EQ(c[kFarm], 0);
  EXPECT_EQ(c[kStorage], 0.5);
  EXPECT_EQ(c[kMarket], -3);
  for (size_t i : {4, 5, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(c[i], 0);
}

TEST(LevelShort, TheFourForms) {
  struct Case {
    double target, level, citizens;
    Counts counts;
    const char* text;
  };
  // If the target is the next level, the text lists what is missing, here 6 - 3 = 3 citizens. A
  // target further off names the current level instead and ignores the counts, even 100 citizens
  // and 9 storages. Numbers outside the table fall back to "settlement", and NaN is not the level
  // after NaN, so it takes the longer form.
  const Case cases[] = {
      {1, 0, 3, {}, "Needs a hamlet: 3 more citizens, 1 more storage"},
      {1, 0, 6, storages(1), "Needs a hamlet"},
      {3, 1, 0, {}, "Needs a town (yours is a hamlet)"},
      {3, 1, 100, storages(9), "Needs a town (yours is a hamlet)"},
      {9, 7, 0, {}, "Needs a bigger settlement (yours is a settlement)"},
      {9, 2, 0, {}, "Needs a bigger settlement (yours is a village)"},
      {9, 8, 0, {}, "Needs a bigger settlement"},
      {kNaN, kNaN, 0, {}, "Needs a bigger settlement (yours is a settlement)"},
  };
  for (const Case& c : cases) EXPECT_EQ(level_short(c.target, c.level, c.citizens, c.counts, 0), c.text);
}

TEST(Levels, VillageChecklistNeedsAndStorage) {
  // Level 1 is measured against the next one, the village: 14 - 10 = 4 citizens, 2 - 1 = 1 storage
  // and 50 - 20 = 30 food are missing.
  const Levels l = levels(1, 10, storages(1), 20);
  EXPECT_EQ(l.checklist, (std::vector<Check>{{"Citizens", 10, 14, false},
                                             {"Storage", 1, 2, false},
                                             {"Food stored", 20, 50, false}}));
  EXPECT_EQ(l.needs, (std::vector<std::string>{"4 more citizens", "1 more storage", "30 more food stored"}));
  EXPECT_EQ(l.housing, 0) << "no huts, no longhouses";
  EXPECT_EQ(l.storage, 188) << "1.25 * 150 = 187.5, rounded up";
}

TEST(Levels, HamletDoneAndLevelsOutsideTheTable) {
  const Levels l = levels(0, 7, storages(1), 0);
  EXPECT_EQ(l.checklist, (std::vector<Check>{{"Citizens", 7, 6, true}, {"Storage", 1, 1, true}}))
      << "the hamlet needs no food";
  EXPECT_TRUE(l.needs.empty());
  EXPECT_EQ(l.storage, 150);

  Counts houses{};
  houses[kHut] = 3;
  houses[kLonghouse] = 2;
  // The same houses give 8 beds at level 0 and 16 at level 3, because the limit depends on the
  // level.
  EXPECT_EQ(levels(0, 0, houses, 0).housing, 8) << "capped at the settlement's 8 beds";
  EXPECT_EQ(levels(3, 0, houses, 0).housing, 16);
  // The table covers whole levels 0 to 3, so 4 is the first one past it and 1.5 falls between
  // entries.
  for (const double bad : {-1.0, 1.5, 4.0, kNaN}) {
    const Levels out = levels(bad, 7, houses, 0);
    EXPECT_TRUE(out.checklist.empty()) << bad;
    EXPECT_TRUE(out.needs.empty()) << bad;
    EXPECT_EQ(out.housing, 0) << bad;
  }
  // Capacity is 50 without a storage and 150 with one, multiplied by 1, 1.25 and 2 at levels 0, 1
  // and 4.
  EXPECT_EQ(levels(4, 0, {}, 0).storage, 100) << "storage is computed for any level: 2 * 50";
}

TEST(Simulate, OneStep) {
  Counts c{};
  c[kHut] = 4;
  c[kFarm] = 1;
  c[kDock] = 1;
  c[kStorage] = 1;
  // Working: 2 farmers of 5 citizens feed them all.
  const auto s = simulate({10, 1, 2}, 5.5, c, 60, 0, true);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->cap, 150);
  EXPECT_EQ(s->housing, 8);
  EXPECT_EQ(s->farmers, 2);
  EXPECT_EQ(s->gatherers, 3);
  EXPECT_GT(s->food, 10);
  EXPECT_GT(s->wood, 1);
  EXPECT_GT(s->stone, 2);
  EXPECT_GT(s->citizens, 5.5) << "food and beds draw newcomers";

  // Idle: nothing is farmed or gathered and the citizens eat.
  const auto idle = simulate({10, 1, 2}, 5.5, c, 60, 0, false);
  ASSERT_TRUE(idle);
  // The split is still reported while idle, although nobody produces anything.
  EXPECT_EQ(idle->farmers, 2);
  EXPECT_EQ(idle->gatherers, 3);
  EXPECT_EQ(idle->wood, 1);
  EXPECT_EQ(idle->stone, 2);
  // Five whole citizens eat 0.00333... * 5 * 60 = 1 food, leaving 9.
  EXPECT_DOUBLE_EQ(idle->food, 10 - 0.0033333333333333335 * 5 * 60);

  // Without food the citizens leave, and never below zero.
  const auto starving = simulate({0, 0, 0}, 5.5, c, 60, 0, false);
  ASSERT_TRUE(starving);
  EXPECT_EQ(starving->food, 0);
  // 0.00833... * 60 = 0.5 citizens leave, so 5 remain. Over 600, five would leave, more than the
  // 1.5 present, and the count stops at 0.
  EXPECT_DOUBLE_EQ(starving->citizens, 5.5 - 0.008333333333333333 * 60);
  EXPECT_EQ(simulate({0, 0, 0}, 1.5, c, 600, 0, false)->citizens, 0);
}

TEST(Simulate, LevelsOutsideTheTableGiveNothing) {
  for (const double bad : {-1.0, 1.5, 4.0, kNaN, std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(simulate({1, 1, 1}, 1, {}, 1, bad, true)) << bad;
  // Negative zero compares equal to 0 and so counts as level 0.
  EXPECT_TRUE(simulate({1, 1, 1}, 1, {}, 1, -0.0, true));
}

TEST(Income, SumsTheSettlementsTilesWhoeverHoldsThem) {
  Scene s;
  // The settlement id decides, not the holder: s1 has hexes held by both r1 and r2. "S1" differs
  // in case and must stay apart, or its hex would add 5 wood to s1.
  s.tile("1,0", "r1", "s1").tile("2,-1", "r2", "s1").tile("3,0", "r1", "s2").tile("0,5", "r1", "S1");
  // Yields are made from the hex's own coordinates, so a total shows which hexes were summed: s1
  // gets food 1 + 2, wood 0 - 1 and stone 0.5 + 0.5.
  s.tiles = [](double q, double r) {
    map::territory::TileInfo t;
    t.food = q;
    t.wood = r;
    t.stone = 0.5;
    return t;
  };
  EXPECT_EQ(income(s.view(), "s1"), (Vec3f{3, -1, 1}));
  EXPECT_EQ(income(s.view(), "s2"), (Vec3f{3, 0, 0.5}));
  EXPECT_EQ(income(s.view(), "s3"), (Vec3f{0, 0, 0})) << "holds no hex";
}

}  // namespace
}  // namespace settle
