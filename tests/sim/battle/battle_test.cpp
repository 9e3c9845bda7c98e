/*
 * Checks the rules that decide whether one realm may attack a hex held by another, comparing the
 * exact refusal text, or nullopt when the attack is allowed. The Attack fixture builds a state in
 * which the rules pass, and a test then changes tiles, settlements, battles or relations and asks
 * again. FakeWorld answers the rules' queries from plain containers, and Relations supplies the
 * code for a pair of realms. Both are built anew for each test, but within one test changes stay
 * in place, so the order of the steps matters.
 */
#include "sim/battle/battle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/map/hex.hpp"

namespace {

using battle::Position;
using battle::TileHold;

// A small world: tiles by hex, settlements with campfire positions and
// safe-until times, battles as (attacker, defender).
struct FakeWorld : battle::AttackWorld {
  // The transparent comparator lets tile() look up a string_view without building a std::string
  // first.
  std::map<std::string, TileHold, std::less<>> tiles;
  struct Settlement {
    std::string id, owner;
    std::optional<Position> pos;
    double safe_until = 0;
  };
  std::vector<Settlement> settlements;
  std::vector<std::pair<std::string, std::string>> battles;

  // Replaces whatever the hex held before, so a test changes an owner by calling this again.
  // Leaving out the settlement also clears the earlier one.
  void hold(double q, double r, std::string owner, std::string settlement = "") {
    tiles[map::hex::hex_key(q, r)] = {std::move(owner), std::move(settlement)};
  }

  std::optional<TileHold> tile(std::string_view key) const override {
    auto it = tiles.find(key);
    if (it == tiles.end()) return std::nullopt;
    return it->second;
  }
  // The campfire position is itself optional, so a settlement without one gives the same nullopt
  // as an id that isn't listed.
  std::optional<Position> settlement(std::string_view id) const override {
    for (const auto& s : settlements)
      if (s.id == id) return s.pos;
    return std::nullopt;
  }
  // Visits settlements of all owners, so picking out the defender's and taking the latest time is
  // left to the code under test.
  void each_settlement(const SettlementVisitor& visit) const override {
    for (const auto& s : settlements) visit(s.owner, s.safe_until);
  }
  std::size_t battle_count() const override { return battles.size(); }
  void each_battle(const BattleVisitor& visit) const override {
    for (const auto& [a, d] : battles) visit(a, d);
  }
};

// Relations as a table keyed by the ordered pair; absent pairs are 0.
struct Relations {
  std::map<std::pair<std::string, std::string>, uint8_t> codes;
  // Writes both orders of the pair, so the answer doesn't depend on which realm is asked about
  // first. A later call for the same pair replaces the code.
  void set(const std::string& a, const std::string& b, uint8_t code) {
    codes[{a, b}] = code;
    codes[{b, a}] = code;
  }
  battle::Relation fn() const {
    // The lambda holds a pointer to this table, so the table must outlive it. Codes are read when
    // it is called, not when it is made.
    return [this](std::string_view a, std::string_view b) -> uint8_t {
      auto it = codes.find({std::string(a), std::string(b)});
      return it == codes.end() ? 0 : it->second;
    };
  }
};

// Milliseconds, as the regrouping cases show. A double holds whole numbers exactly at this size,
// so kNow + 1 is a distinct, later time.
constexpr double kNow = 1'700'000'000'000.0;
const std::string kMe = "1";
const std::string kThem = "2";

constexpr const char* kUnowned = "No one holds that land. Claim it instead.";
constexpr const char* kMine = "That land is already yours";
constexpr const char* kAllied = "You're allies. End the alliance to attack them.";
constexpr const char* kDeclare = "Declare war to attack this land";
constexpr const char* kBorder =
    "You can only attack land that borders yours: claim your way to their border first";
constexpr const char* kHome = "A settlement's home tile can't be taken";
constexpr const char* kBusyMine = "Your realm is already fighting a battle";
constexpr const char* kBusyTheirs = "They are already defending another battle";

// The target hex (5, 3) held by realm 2 (settlement "s2", campfire far
// away), bordering realm 1's hex (6, 3); the realms are at war. Every rule
// passes until a test breaks one.
struct Attack : ::testing::Test {
  FakeWorld world;
  Relations rel;
  double q = 5, r = 3;
  Attack() {
    world.hold(q, r, kThem, "s2");
    world.hold(6, 3, kMe, "s1");
    world.settlements.push_back({"s1", kMe, Position{100, 100}, 0});
    // Must stay second in the list: HomeTileOnlyWithoutAllowHome moves this campfire through
    // settlements[1].
    world.settlements.push_back({"s2", kThem, Position{4000, 4000}, 0});
    rel.set(kMe, kThem, battle::kAtWar);
  }
  // Passes the battle limit explicitly; TableLimitIsTheDefault covers the calls that leave it out.
  std::optional<std::string> judge(bool allow_home = false, uint32_t max = 4) {
    return battle::attack_problem(world, kMe, allow_home, q, r, kNow, rel.fn(), max);
  }
  // Same inputs as judge(), but a pair with code 0 is judged as if war had been declared.
  std::optional<std::string> declaring(bool allow_home = false, uint32_t max = 4) {
    return battle::attack_problem_declaring(world, kMe, allow_home, q, r, kNow, rel.fn(), max);
  }
};

TEST_F(Attack, AcceptedWhenEveryRulePasses) {
  EXPECT_EQ(judge(), std::nullopt);
  EXPECT_EQ(declaring(), std::nullopt);
}

TEST_F(Attack, ReasonsComeInOrder) {
  // Break every rule at once, then mend them one by one: each step reveals
  // the next reason in the server's order.
  world.tiles.clear();
  const map::hex::Point home = map::hex::hex_center(q, r);
  // The campfire at the centre of the target breaks the home rule, and a safe time 1 ms ahead
  // breaks the regrouping rule.
  world.settlements = {{"s2", kThem, Position{home.x, home.z}, kNow + 1},
                       {"s9", "9", Position{0, 0}, 0}};
  // Four battles reach the limit of 4. The first keeps the attacker busy and the second the
  // defender; the other two only add to the count.
  world.battles = {{kMe, "8"}, {"7", kThem}, {"5", "6"}, {"3", "4"}};
  rel.codes.clear();

  EXPECT_EQ(judge(), kUnowned);
  world.hold(q, r, kMe, "s2");
  EXPECT_EQ(judge(), kMine);
  world.hold(q, r, kThem, "s2");
  rel.set(kMe, kThem, battle::kAllies);
  EXPECT_EQ(judge(), kAllied);
  rel.set(kMe, kThem, battle::kNoRelation);
  EXPECT_EQ(judge(), kDeclare);
  rel.set(kMe, kThem, battle::kAtWar);
  EXPECT_EQ(judge(), kBorder);
  world.hold(q, r + 1, kMe);
  EXPECT_EQ(judge(), kHome);
  // Allowing the home tile uncovers the next reason. The 1 ms that is left rounds up to a whole
  // minute.
  EXPECT_EQ(judge(true), "They just lost land and are regrouping (safe for 1 more minutes)");
  // A safe time equal to now no longer protects.
  world.settlements[0].safe_until = kNow;
  EXPECT_EQ(judge(), kHome);
  EXPECT_EQ(judge(true), "4 battles are already underway");
  // Drops the pair 3 and 4. Three battles are under the limit, and both realms are still in one.
  world.battles.pop_back();
  EXPECT_EQ(judge(true), kBusyMine);
  world.battles.erase(world.battles.begin());
  EXPECT_EQ(judge(true), kBusyTheirs);
  // Leaves only the battle between 5 and 6, which involves neither realm.
  world.battles.erase(world.battles.begin());
  EXPECT_EQ(judge(true), std::nullopt);
}

TEST_F(Attack, UnownedHexWinsOverEverything) {
  world.tiles.erase(map::hex::hex_key(q, r));
  world.battles.assign(9, {kMe, kThem});
  EXPECT_EQ(judge(), kUnowned);
  EXPECT_EQ(declaring(), kUnowned);
}

TEST_F(Attack, RelationsPlainAndDeclaring) {
  struct Case {
    uint8_t code;
    std::optional<std::string> plain, declared;
  };
  const Case cases[] = {
      {battle::kAllies, kAllied, kAllied},
      {battle::kNoRelation, kDeclare, std::nullopt},
      {battle::kAtWar, std::nullopt, std::nullopt},
      // An unknown code is no relation to the plain rule, but it is not 0,
      // so declaring judges it as it stands.
      {7, kDeclare, kDeclare},
  };
  for (const Case& c : cases) {
    rel.set(kMe, kThem, c.code);
    // The cast prints the code as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(judge(), c.plain) << int(c.code);
    EXPECT_EQ(declaring(), c.declared) << int(c.code);
  }
}

TEST_F(Attack, DeclaringKeepsOtherRelationsAndOwnerChecks) {
  rel.codes.clear();
  // Declared war applies to the pair in the order the rules ask it; the
  // rest of the rules still run.
  world.battles = {{"7", kThem}};
  // Getting as far as the busy text shows that the relation, border and home rules let the
  // declared attack through.
  EXPECT_EQ(declaring(), kBusyTheirs);

  // An empty owner is judged as it stands: no relation, so war is needed.
  world.hold(q, r, "", "s2");
  EXPECT_EQ(declaring(), kDeclare);
  // Own land stays own land.
  world.hold(q, r, kMe, "s2");
  EXPECT_EQ(declaring(), kMine);
}

TEST_F(Attack, BorderingThroughAnyOfTheSixNeighbours) {
  // This was realm 1's only hex next to the target.
  world.tiles.erase(map::hex::hex_key(6, 3));
  EXPECT_EQ(judge(), kBorder);
  for (const map::hex::Hex& n : map::hex::hex_neighbors(q, r)) {
    world.hold(n.q, n.r, kMe);
    EXPECT_EQ(judge(), std::nullopt) << n.q << "," << n.r;
    // Given up again before the next turn, so each neighbour has to satisfy the rule alone.
    world.tiles.erase(map::hex::hex_key(n.q, n.r));
  }
  // Touching at a distance of two, or through an ally's land, is not bordering.
  world.hold(q + 1, r + 1, kMe);
  world.hold(q + 2, r, kMe);
  world.hold(q, r + 1, "3");
  EXPECT_EQ(judge(), kBorder);
}

TEST_F(Attack, HomeTileOnlyWithoutAllowHome) {
  struct Case {
    std::optional<Position> campfire;
    bool allow_home;
    std::optional<std::string> want;
  };
  const map::hex::Point centre = map::hex::hex_center(q, r);
  const Case cases[] = {
      {Position{centre.x, centre.z}, false, kHome},
      {Position{centre.x + 100, centre.z}, false, kHome},  // anywhere in the hex
      {Position{centre.x, centre.z}, true, std::nullopt},
      {Position{centre.x + 130, centre.z}, false, std::nullopt},  // next hex
      {std::nullopt, false, std::nullopt},                         // unknown settlement
      {Position{std::nan(""), centre.z}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // Index 1 is s2, the settlement that the target hex names. A nullopt here reaches the rules as
    // an unknown settlement would.
    world.settlements[1].pos = c.campfire;
    EXPECT_EQ(judge(c.allow_home), c.want);
  }
}

// Remaining time is shown in minutes rounded up: 61,000 ms gives 2 and 60,000 ms gives 1. With
// several settlements the latest time counts, so 5,400,001 ms, just over 90 minutes, gives 91.
TEST_F(Attack, RegroupingUsesTheOwnersLatestSafeTime) {
  struct Case {
    std::vector<std::pair<std::string, double>> safe;  // (owner, ms after now)
    std::optional<std::string> want;
  };
  const auto text = [](const char* n) {
    return std::string("They just lost land and are regrouping (safe for ") + n +
           " more minutes)";
  };
  const Case cases[] = {
      {{{kThem, 61'000}}, text("2")},
      {{{kThem, 60'000}}, text("1")},
      {{{kThem, 1}}, text("1")},
      {{{kThem, 0}}, std::nullopt},
      {{{kThem, -5'000}}, std::nullopt},
      {{{kThem, 30'000}, {kThem, 5'400'001}, {kThem, 1'000}}, text("91")},
      {{{kMe, 600'000}, {"3", 600'000}}, std::nullopt},  // other realms' times
  };
  for (const Case& c : cases) {
    // Removing s2 as well leaves the home rule no campfire to find, so regrouping is the rule that
    // decides these cases.
    world.settlements.clear();
    for (const auto& [owner, ahead] : c.safe) world.settlements.push_back({"", owner, {}, kNow + ahead});
    EXPECT_EQ(judge(), c.want) << (c.want ? *c.want : "none");
  }
}

// The limit refuses as soon as the count reaches it: four battles with a limit of 4 are refused,
// three are not. Being on either side of a battle makes a realm busy.
TEST_F(Attack, BattleLimitAndBusyRealms) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> battles;
    uint32_t max;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{{"3", "4"}, {"5", "6"}, {"7", "8"}, {"9", "10"}}, 4, "4 battles are already underway"},
      {{{"3", "4"}, {"5", "6"}, {"7", "8"}}, 4, std::nullopt},
      {{{"3", "4"}, {"5", "6"}}, 2, "2 battles are already underway"},
      {{{"3", kMe}}, 4, kBusyMine},
      {{{kMe, "3"}}, 4, kBusyMine},
      {{{kThem, "3"}}, 4, kBusyTheirs},
      {{{"3", kThem}}, 4, kBusyTheirs},
      {{{"3", kThem}, {kMe, "4"}}, 4, kBusyMine},  // the attacker's text wins
      {{{kMe, kThem}}, 4, kBusyMine},
  };
  for (const Case& c : cases) {
    world.battles = c.battles;
    EXPECT_EQ(judge(false, c.max), c.want) << c.battles.size() << " battles, max " << c.max;
  }
}

TEST_F(Attack, TableLimitIsTheDefault) {
  // These battles involve neither realm, so only the limit can refuse.
  world.battles.assign(4, {"3", "4"});
  EXPECT_EQ(battle::attack_problem(world, kMe, false, q, r, kNow, rel.fn()),
            "4 battles are already underway");
  EXPECT_EQ(battle::attack_problem_declaring(world, kMe, false, q, r, kNow, rel.fn()),
            "4 battles are already underway");
}

}  // namespace
