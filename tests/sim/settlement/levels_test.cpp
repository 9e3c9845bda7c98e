/*
 * Pins down the numbers and wording of settlement levels, the economy step and settlement titles.
 * The tests build building tallies with counts() and pass them, with a level held as a double, to
 * the rule functions, comparing whole texts or values. The economy tests differ in that
 * simulate_settlement changes the store and the citizens in place and returns only the derived
 * figures, so they check both. No state passes from one test to another.
 */
#include "sim/settlement/levels.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace settlement {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using B = BuildingType;
using Texts = std::vector<std::string>;

// Kinds not listed stay at zero, and a kind listed twice keeps its last number. Numbers are
// doubles, so a test can ask for 3.5 storages.
Counts counts(std::initializer_list<std::pair<B, double>> have) {
  Counts c{};
  for (const auto& [kind, n] : have) c[kind.index()] = n;
  return c;
}

TEST(Levels, ValidLevelNumbers) {
  EXPECT_EQ(level_def(0)->name, "Settlement");
  EXPECT_EQ(level_def(1)->name, "Hamlet");
  EXPECT_EQ(level_def(2)->name, "Village");
  EXPECT_EQ(level_def(3)->name, "Town");
  // Negative zero compares equal to zero, so it is still a valid level, while fractions and NaN
  // match none.
  EXPECT_EQ(level_def(-0.0)->name, "Settlement");
  for (double bad : {4.0, -1.0, 1.5, kNaN, std::numeric_limits<double>::infinity()})
    EXPECT_EQ(level_def(bad), nullptr) << bad;
}

TEST(Levels, HousingAndStorage) {
  // A hut houses 2 and a longhouse 5, so 3 x 2 + 5 = 11. Ten huts would give 20, but level 0 stops
  // at 8.
  EXPECT_EQ(housing_for(counts({{B::kHut, 3}, {B::kLonghouse, 1}}), 1), 11);
  EXPECT_EQ(housing_for(counts({{B::kHut, 10}}), 0), 8);  // the level's cap
  EXPECT_EQ(housing_for(counts({{B::kHut, 3}}), 9), 0);   // no such level

  EXPECT_EQ(storage_cap(counts({}), 0), 50);
  EXPECT_EQ(storage_cap(counts({{B::kStorage, 1}}), 0), 150);
  EXPECT_EQ(storage_cap(counts({{B::kStorage, 1}}), 2), 225);
  // 1.25 x 250 = 312.5 rounds up, as Math.round does.
  EXPECT_EQ(storage_cap(counts({{B::kStorage, 1}, {B::kMarket, 1}}), 1), 313);
  // The factor grows by 0.25 per level, with no lookup of the level: 50 x 2.75 = 137.5, rounded up
  // to 138.
  EXPECT_EQ(storage_cap(counts({}), 7), 138);  // any level number is accepted
}

TEST(Levels, NeedsOfTheNextLevel) {
  const Counts none = counts({});
  // Only whole citizens count: 4.9 is 4, two short of 6. Level 0 asks for no food, so an empty
  // store adds no entry.
  EXPECT_EQ(level_needs(none, 0, 4.9, 0), (Texts{"2 more citizens", "1 more storage"}));
  EXPECT_EQ(level_needs(none, 0, 5, 100), (Texts{"1 more citizen", "1 more storage"}));
  EXPECT_EQ(level_needs(counts({{B::kStorage, 2}}), 1, 14, 49.5), (Texts{"1 more food stored"}));
  EXPECT_EQ(level_needs(counts({{B::kStorage, 2}}), 1, 14, 50), Texts{});  // met exactly
  EXPECT_EQ(level_needs(counts({{B::kStorage, 1}}), 2, 0, 0),
            (Texts{"26 more citizens", "3 more storages", "2 more longhouses", "80 more food stored"}));
  // Citizens and food come out whole, but a building shortfall keeps its fraction: 4 - 3.5 = 0.5,
  // worded as a plural because it is not 1.
  EXPECT_EQ(level_needs(counts({{B::kStorage, 3.5}}), 2, 25.5, 79.25),
            (Texts{"1 more citizen", "0.5 more storages", "2 more longhouses", "1 more food stored"}));
  EXPECT_EQ(level_needs(none, 3, 0, 0), Texts{});
  EXPECT_EQ(level_needs(none, kNaN, 0, 0), Texts{});
}

TEST(Levels, ShortLine) {
  const Counts none = counts({});
  // The wanted level comes before the current one. Missing items are listed only when the wanted
  // level is the very next; a larger jump names the current level instead.
  EXPECT_EQ(level_short(none, 1, 0, 4, 0), "Needs a hamlet: 2 more citizens, 1 more storage");
  EXPECT_EQ(level_short(none, 3, 1, 4, 0), "Needs a town (yours is a hamlet)");
  EXPECT_EQ(level_short(none, 4, 3, 30, 100), "Needs a bigger settlement");
  EXPECT_EQ(level_short(counts({{B::kStorage, 1}}), 1, 0, 6, 0), "Needs a hamlet");
  EXPECT_EQ(level_short(none, 2, 7, 0, 0), "Needs a village (yours is a settlement)");
  EXPECT_EQ(level_short(none, kNaN, kNaN, 0, 0), "Needs a bigger settlement (yours is a settlement)");
}

TEST(Levels, Checklist) {
  const auto zero = level_checklist(counts({}), 0, 4.7, 0);
  // Each row holds label, amount held, amount needed and whether it is met. The amount held is
  // rounded down, so 4.7 shows as 4.
  EXPECT_EQ(zero, (std::vector<Check>{{"Citizens", 4, 6, false}, {"Storage", 0, 1, false}}));

  const auto one = level_checklist(counts({{B::kStorage, 2}}), 1, 14, 12.9);
  EXPECT_EQ(one, (std::vector<Check>{
                     {"Citizens", 14, 14, true}, {"Storage", 2, 2, true}, {"Food stored", 12, 50, false}}));

  const auto two = level_checklist(counts({{B::kStorage, 4}, {B::kLonghouse, 1}}), 2, 30, 90);
  EXPECT_EQ(two, (std::vector<Check>{{"Citizens", 30, 26, true},
                                     {"Storage", 4, 4, true},
                                     {"Longhouse", 1, 2, false},
                                     {"Food stored", 90, 80, true}}));
  EXPECT_TRUE(level_checklist(counts({}), 3, 100, 100).empty());
}

TEST(Economy, OneStepFollowsTheServerFormula) {
  Resources store{10, 5, 5};
  double citizens = 3.5;
  const Counts c = counts({{B::kHut, 2}, {B::kFarm, 1}, {B::kStorage, 1}});
  // Of 3.5 citizens 3 are whole: one works the single farm and the other two gather. The {6, 3, 0}
  // income is per minute, so 60 seconds add it once.
  const EconomyStep step = simulate_settlement(store, citizens, c, {6, 3, 0}, true, 60, 1, 0);
  EXPECT_EQ(step.cap, 188);  // round(1.25 x 150 = 187.5)
  EXPECT_EQ(step.housing, 4);
  EXPECT_EQ(step.farmers, 1);
  EXPECT_EQ(step.gatherers, 2);
  // food: (1.1 x 1/60 - 3/300 + 6/60) x 60 + 10; gather 0.0625 split 0.8 to wood.
  EXPECT_DOUBLE_EQ(store.food, 16.5);
  EXPECT_DOUBLE_EQ(store.wood, 11);
  EXPECT_DOUBLE_EQ(store.stone, 5.75);
  EXPECT_EQ(citizens, 4);  // arrivals stop at the housing
}

TEST(Economy, IdleSettlementOnlyEatsAndPeopleLeaveWhenStarving) {
  Resources store{1, 7, 7};
  double citizens = 2.5;
  const Counts c = counts({{B::kHut, 2}, {B::kFarm, 2}});
  const EconomyStep step = simulate_settlement(store, citizens, c, {}, false, 600, 0, 3);
  EXPECT_EQ(step.farmers, 2);
  EXPECT_EQ(step.gatherers, 0);
  EXPECT_EQ(store.food, 0);  // 1 - 600 x 2/300 < 0
  EXPECT_EQ(store.wood, 7);
  EXPECT_EQ(store.stone, 7);
  EXPECT_EQ(citizens, 0);  // 2.5 - 600/120 would be -2.5: never below zero
  citizens = 0.5;
  store = {0, 0, 0};
  simulate_settlement(store, citizens, counts({{B::kHut, 1}}), {}, false, 600, 0, 0);
  // Half a citizen rounds down to none, so nobody eats and the empty store starves no one. With
  // 1.2 there is one eater, and the shortage empties the settlement.
  EXPECT_EQ(citizens, 0.5);  // C = 0: nobody leaves
  citizens = 1.2;
  simulate_settlement(store, citizens, counts({{B::kHut, 1}}), {}, false, 600, 0, 0);
  EXPECT_EQ(citizens, 0);
}

TEST(Economy, StoreIsCappedAndCitizensFitTheHousing) {
  Resources store{49, 49, 49};
  double citizens = 9;
  // Housing is a hard limit within the step: 9 citizens drop straight to the 4 that two huts hold.
  simulate_settlement(store, citizens, counts({{B::kHut, 2}}), {600, 600, 600}, true, 60, 0, 0);
  EXPECT_EQ(store, (Resources{50, 50, 50}));
  EXPECT_EQ(citizens, 4);
}

TEST(Economy, UnknownLevelChangesNothing) {
  for (double level : {4.0, -1.0, 0.5, kNaN}) {
    Resources store{20, 30, 40};
    double citizens = 5;
    const EconomyStep step =
        simulate_settlement(store, citizens, counts({{B::kHut, 4}, {B::kFarm, 2}}), {60, 60, 60}, true, 60, level, 0);
    // Even the storage cap is not applied: at level -1 it is 38 (37.5 rounded up), yet 40 stone
    // stays.
    EXPECT_EQ(store, (Resources{20, 30, 40})) << level;
    EXPECT_EQ(citizens, 5);
    EXPECT_EQ(step.housing, 0);
    EXPECT_EQ(step.farmers, 0);
    EXPECT_EQ(step.gatherers, 0);
    // NaN never equals itself, so this level needs its own check.
    if (std::isnan(level)) {
      EXPECT_TRUE(std::isnan(step.cap));
    } else {
      EXPECT_EQ(step.cap, storage_cap(counts({{B::kHut, 4}, {B::kFarm, 2}}), level));
    }
  }
}

TEST(Titles, NameOrOwnersWord) {
  EXPECT_EQ(settlement_title(std::string("Ashford"), "Ann", true, 2, true), "Ashford");
  EXPECT_EQ(settlement_title(std::nullopt, "Ann", false, 2, false), "Ann's village");
  EXPECT_EQ(settlement_title(std::string(), "Ann", false, 2, false), "Ann's village");
  // The campsite flag wins over the colony flag, and either replaces the level's word. A given
  // name overrides them all, but an empty one counts as missing.
  EXPECT_EQ(settlement_title(std::nullopt, "Ann", true, 2, true), "Ann's campsite");
  EXPECT_EQ(settlement_title(std::nullopt, "Ann", false, 2, true), "Ann's colony");
  EXPECT_EQ(settlement_title(std::nullopt, "Ann", false, 7, false), "Ann's settlement");
  EXPECT_EQ(settlement_title(std::nullopt, "", false, 0, false), "'s settlement");
}

}  // namespace
}  // namespace settlement
