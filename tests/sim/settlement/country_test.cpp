// Homes of each owner and the country roads joining its settlements to them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/map/hex.hpp"
#include "sim/settlement/country.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/settlement/fake_terrain.hpp"

namespace settlement::roads {
namespace {

Settle at(std::string id, std::string owner, double x = 0, double z = 0, bool colony = false) {
  Settle s;
  s.id = std::move(id);
  s.owner = std::move(owner);
  s.x = x;
  s.z = z;
  s.colony = colony;
  return s;
}

std::map<std::string, std::string> as_map(const Homes& homes) {
  // Homes keeps its owners in order of appearance; a sorted map lets the cases compare who lives
  // where without depending on that order.
  return {homes.begin(), homes.end()};
}

// Each settlement is weighed against the home its owner has so far, and takes its place only if
// its id is a lower number or if it ends a colony's turn as home. An id such as "x" has no numeric
// value, so it is neither lower nor higher than another: it stays if it came first and loses if it
// came later. That makes the list order matter for such ids, for equal numbers and for owners with
// colonies only.
TEST(HomesOf, LowestNumericNonColonyElseFirstColony) {
  struct Case {
    const char* what;
    std::vector<Settle> list;
    std::map<std::string, std::string> homes;
  } cases[] = {
      {"numeric order, not text order", {at("12", "a"), at("3", "a"), at("7", "a")}, {{"a", "3"}}},
      {"whatever the list order", {at("7", "a"), at("12", "a"), at("3", "a")}, {{"a", "3"}}},
      {"colonies only: the first", {at("9", "a", 0, 0, true), at("2", "a", 0, 0, true)}, {{"a", "9"}}},
      {"a later non-colony replaces a colony home whatever its id",
       {at("1", "a", 0, 0, true), at("50", "a"), at("40", "a")},
       {{"a", "40"}}},
      {"a colony never replaces a non-colony", {at("40", "a"), at("2", "a", 0, 0, true)}, {{"a", "40"}}},
      {"equal numbers: the earlier stays", {at("5", "a"), at("5.0", "a")}, {{"a", "5"}}},
      {"a non-number never replaces a home", {at("8", "a"), at("x", "a")}, {{"a", "8"}}},
      {"a non-number home is never replaced", {at("x", "a"), at("1", "a")}, {{"a", "x"}}},
      {"the empty owner is a group like any other", {at("4", ""), at("2", ""), at("3", "b")},
       {{"", "2"}, {"b", "3"}}},
      {"no settlements", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(as_map(homes_of(c.list)), c.homes) << c.what;
}

TEST(HomesOf, OwnersInTheOrderTheyFirstAppear) {
  // Owner "z" changes its home from "5" to "1" late in the list, yet keeps the first place it got
  // from "5".
  const Homes h = homes_of(std::vector<Settle>{at("5", "z"), at("6", "a"), at("1", "z"), at("2", "m")});
  std::vector<std::string> owners;
  for (const auto& [owner, id] : h) owners.push_back(owner);
  EXPECT_EQ(owners, (std::vector<std::string>{"z", "a", "m"}));
}

TEST(WorldRoads, NoSettlementsOrNoHomesMeansNoSearch) {
  const auto world = world::WorldGen::bare(12345, 0);
  RoadCache cache;
  int asked = 0;
  // Counts the call and then returns true, so a count of 0 proves that no hex was tested rather
  // than that all were refused.
  const PassTest pass = [&](std::string_view, std::string_view) { return ++asked, true; };
  const std::vector<Settle> list = {at("1", "a"), at("2", "a", 100, 0)};
  // Either input alone being empty must be enough to return early: first no settlements with valid
  // homes, then settlements with no homes.
  EXPECT_TRUE(world_roads(*world, cache, {}, homes_of(list), pass).empty());
  EXPECT_TRUE(world_roads(*world, cache, list, Homes{}, pass).empty());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(cache.size(), 0u);
}

// Realm "a" has home "3" and settlements "12" and "7"; "7" lies behind
// closed land. Realm "b" has one settlement. Roads run from the home to each
// linked settlement, and the planner's hex test asks for the settlement's
// owner.
TEST(WorldRoads, EveryLinkedSettlementJoinsItsHome) {
  const auto world = world::WorldGen::create(12345, 0);
  RoadCache cache;
  const map::hex::Point home = map::hex::hex_center(18, 20);
  const map::hex::Point near = map::hex::hex_center(19, 21);
  const map::hex::Point cut = map::hex::hex_center(24, 20);
  // The home stands second in the list, so the road's direction cannot come from list order. "40"
  // is the only settlement of "b" and so its own home, which leaves nothing to join.
  const std::vector<Settle> list = {at("12", "a", near.x, near.z), at("3", "a", home.x, home.z),
                                    at("7", "a", cut.x, cut.z), at("40", "b", home.x + 50, home.z)};
  std::set<std::string> realms;
  const PassTest pass = [&](std::string_view realm, std::string_view key) {
    realms.insert(std::string(realm));
    // The hex of "7" has q = 24 and is refused, while the home at 18 and "12" at 19 are open.
    return map::hex::parse_hex_key(key).q < 21;  // everything east of q = 20 is closed
  };
  const auto roads = world_roads(*world, cache, list, homes_of(list), pass);
  ASSERT_EQ(roads.size(), 1u);
  EXPECT_EQ(roads[0].id, "12");
  ASSERT_GE(roads[0].line.size(), 2u);
  EXPECT_EQ(roads[0].line.front(), (RoadPoint{home.x, home.z})) << "from the home";
  EXPECT_EQ(roads[0].line.back(), (RoadPoint{near.x, near.z})) << "to the settlement";
  // The realm "b" must not appear: an owner without a second settlement costs no search.
  EXPECT_EQ(realms, (std::set<std::string>{"a"}));
  EXPECT_GE(cache.size(), 1u) << "the planned road is kept";

  // Stopping before the first road plans nothing; stopping while its search
  // runs drops that road.
  RoadCache fresh;
  // A new cache is used because the first one already holds the road, and the size checks must
  // show that a stopped call stores nothing.
  EXPECT_TRUE(world_roads(*world, fresh, list, homes_of(list), pass, [] { return true; }).empty());
  EXPECT_EQ(fresh.size(), 0u);
  int asked = 0;
  // The first question is answered with false so that work begins, and each later one with true. A
  // count above 1 proves the stop is asked again once planning is under way, and the cache must
  // stay empty so that an unfinished search is not kept as a result.
  EXPECT_TRUE(world_roads(*world, fresh, list, homes_of(list), pass, [&] { return ++asked > 1; }).empty());
  EXPECT_GT(asked, 1);
  EXPECT_EQ(fresh.size(), 0u);
}

// The same rules over any terrain: flat land, the world's seed given apart.
// Realm "a" may not cross the hexes round (1000, 0) except where its
// settlements stand, so "12" there is cut off and "7" is not.
TEST(WorldRoads, OverAnyTerrain) {
  const FakeTerrain flat([](double, double) { return 10.0; });
  RoadCache cache;
  const auto hex_of = [](double x, double z) {
    // The planner passes hexes as text keys, so points are turned into the same form before they
    // are compared.
    const auto h = map::hex::world_to_hex(x, z);
    return map::hex::hex_key(h.q, h.r);
  };
  const std::string island = hex_of(1000, 0);
  const std::string home_hex = hex_of(100, 100);
  const PassTest pass = [&](std::string_view realm, std::string_view key) {
    if (realm != "a") return true;
    // Opening the island's own hex matters: "12" is then refused for want of a way there, not
    // because its end point is closed.
    return key == home_hex || key == island || std::abs(map::hex::parse_hex_key(key).q) < 3;
  };
  const std::vector<Settle> list = {at("12", "a", 1000, 0), at("3", "a", 100, 100), at("7", "a", 300, 100),
                                    at("4", "b", 900, 900)};
  // Without a WorldGen to take the seed from, it is handed over as the number 7.
  const auto roads = world_roads(flat, 7, cache, list, homes_of(list), pass);
  ASSERT_EQ(roads.size(), 1u);
  EXPECT_EQ(roads[0].id, "7");
  ASSERT_GE(roads[0].line.size(), 2u);
  // The line ends on the settlements' exact positions, not on the centres of their hexes.
  EXPECT_EQ(roads[0].line.front(), (RoadPoint{100, 100}));
  EXPECT_EQ(roads[0].line.back(), (RoadPoint{300, 100}));
  EXPECT_GE(cache.size(), 1u) << "the planned road is kept";
}

}  // namespace
}  // namespace settlement::roads
