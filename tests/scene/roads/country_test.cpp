// Homes of owners and the country roads that join settlements to them.
#include "scene/roads/country.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "sim/map/hex.hpp"

namespace {

using roads::Settle;

Settle at(std::string id, std::string owner, double x = 0, double z = 0, bool colony = false) {
  Settle s;
  s.id = std::move(id);
  s.owner = std::move(owner);
  s.x = x;
  s.z = z;
  s.colony = colony;
  return s;
}

// The cases fix how a later entry may displace the current home: a settlement displaces a colony
// at any id, a lower number displaces a higher one among settlements, and a colony displaces
// nobody. So colonies 9 and then 2 leave 9.
TEST(HomesOf, LowestNumericIdAmongNonColoniesElseTheFirstColony) {
  struct Case {
    const char* what;
    std::vector<Settle> settles;
    std::string owner, home;
  };
  // Ids are compared as numbers: 5.0 and 5 tie and the earlier stays, and 3 beats 12 where a text
  // comparison would pick 12. A comparison with x fails in both directions, so whichever of x and
  // 3 came first stays.
  const Case cases[] = {
      {"lowest number", {at("12", "a"), at("3", "a"), at("7", "a")}, "a", "3"},
      {"in any order", {at("7", "a"), at("12", "a"), at("3", "a")}, "a", "3"},
      {"colonies only: the first", {at("9", "a", 0, 0, true), at("2", "a", 0, 0, true)}, "a", "9"},
      {"a settlement replaces a colony home whatever its id",
       {at("2", "a", 0, 0, true), at("40", "a"), at("50", "a")}, "a", "40"},
      {"a colony never replaces a settlement", {at("40", "a"), at("2", "a", 0, 0, true)}, "a", "40"},
      {"equal numbers keep the earlier", {at("5.0", "a"), at("5", "a")}, "a", "5.0"},
      {"a text id never wins a comparison", {at("3", "a"), at("x", "a")}, "a", "3"},
      {"a text home is never replaced by comparison", {at("x", "a"), at("3", "a")}, "a", "x"},
      {"the empty owner is a group of its own", {at("8", ""), at("6", ""), at("1", "b")}, "", "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const roads::Homes homes = roads::homes_of(c.settles);
    ASSERT_TRUE(homes.contains(c.owner));
    EXPECT_EQ(homes.at(c.owner), c.home);
  }
  EXPECT_TRUE(roads::homes_of({}).empty());
}

TEST(WorldRoads, NothingToPlanWithoutSettlementsOrHomes) {
  const auto t = roads_test::flat();
  settlement::roads::RoadCache cache;
  std::atomic<int> asked{0};
  // Says yes to all land, so an empty result cannot come from a blocked path. The counter and the
  // cache size show that no search was begun.
  const settlement::roads::PassTest pass = [&](std::string_view, std::string_view) {
    ++asked;
    return true;
  };
  const std::vector<Settle> settles = {at("1", "a"), at("2", "a", 200, 0)};
  EXPECT_TRUE(roads::world_roads(*t, cache, {}, roads::homes_of(settles), pass).empty());
  EXPECT_TRUE(roads::world_roads(*t, cache, settles, {}, pass).empty());
  EXPECT_EQ(asked.load(), 0);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(WorldRoads, EachSettlementJoinsItsHomeWhereTheLandIsLinked) {
  const auto t = roads_test::flat();
  settlement::roads::RoadCache cache;
  // Realm "a" may not cross the hexes round (1000, 0) except where its
  // settlements stand: "12" there is cut off; "7" is not.
  const auto hex_of = [](double x, double z) {
    const auto h = map::hex::world_to_hex(x, z);
    return map::hex::hex_key(h.q, h.r);
  };
  const std::string island = hex_of(1000, 0);
  const std::string home_hex = hex_of(100, 100);
  const settlement::roads::PassTest pass = [&](std::string_view realm, std::string_view key) {
    // Owner b may cross anything; it gets no road because 4 is its only settlement and so its own
    // home.
    if (realm != "a") return true;
    // The hex under 12 is itself allowed but its surroundings are not, so an open hex at the
    // settlement is not enough without a link to the home.
    return key == home_hex || key == island || std::abs(map::hex::parse_hex_key(key).q) < 3;
  };
  const std::vector<Settle> settles = {at("12", "a", 1000, 0), at("3", "a", 100, 100), at("7", "a", 300, 100),
                                       at("4", "b", 900, 900)};
  const roads::Homes homes = roads::homes_of(settles);
  const auto roads = roads::world_roads(*t, cache, settles, homes, pass);
  // Settlements 3 and 4 are homes and 12 is cut off, which leaves 7.
  ASSERT_EQ(roads.size(), 1u);
  EXPECT_EQ(roads[0].id, "7");
  ASSERT_GE(roads[0].line.size(), 2u);
  // From the home to the settlement.
  EXPECT_EQ(roads[0].line.front(), (settlement::roads::RoadPoint{100, 100}));
  EXPECT_EQ(roads[0].line.back(), (settlement::roads::RoadPoint{300, 100}));

  // A stop request ends the list early.
  std::stop_source stop;
  stop.request_stop();
  // The same arguments gave a road above, so the empty list is due to the stopped token alone.
  EXPECT_TRUE(roads::world_roads(*t, cache, settles, homes, pass, stop.get_token()).empty());
}

}  // namespace
