// Hex passability, land links inside the detour ellipse, and the travel list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/map/hex.hpp"
#include "sim/map/territory.hpp"
#include "sim/settlement/levels.hpp"
#include "sim/settlement/links.hpp"
#include "sim/world/world_gen.hpp"

namespace settlement::roads {
namespace {

using map::hex::hex_center;
using map::hex::hex_key;

constexpr map::territory::WorldKey kWorld{1, 1};

OwnerOf owners(std::map<std::string, std::string> tiles) {
  return [tiles = std::move(tiles)](std::string_view key) -> std::optional<std::string> {
    const auto it = tiles.find(std::string(key));
    if (it == tiles.end()) return std::nullopt;
    return it->second;
  };
}

StatusOf statuses(std::map<std::string, std::string> rel) {
  return [rel = std::move(rel)](std::string_view key) -> std::optional<std::string> {
    const auto it = rel.find(std::string(key));
    if (it == rel.end()) return std::nullopt;
    return it->second;
  };
}

TEST(RoadPass, OwnedAlliedForeignAndOpenLand) {
  // Realm 12's view: hexes of realms 12, 3 (ally), 5 (war), 7 (no relation)
  // and "" (an empty owner); unowned hexes with land 10/19, 9/19 and NaN.
  OpenLand open;
  std::map<std::string, int> land_calls;
  const LandOf land = [&](double q, double r) {
    ++land_calls[hex_key(q, r)];
    if (q == 1) return 10.0 / 19;
    if (q == 2) return 9.0 / 19;
    if (q == 3) return std::numeric_limits<double>::quiet_NaN();
    return 1.0;
  };
  const PassTest pass =
      road_pass(owners({{"0,0", "12"}, {"0,1", "3"}, {"0,2", "5"}, {"0,3", "7"}, {"1,9", ""}, {"0,4", "3"}}),
                statuses({{"3:12", "ally"}, {"12:5", "war"}, {"7:3", "ally"}}), open, kWorld, land, 0.5);
  struct Case {
    const char* key;
    bool open;
  } cases[] = {
      {"0,0", true},   // own
      {"0,1", true},   // ally
      {"0,2", false},  // at war
      {"0,3", false},  // no relation (3 and 7 being allies does not help 12)
      {"1,9", true},   // an empty owner is no owner: 10 of 19 samples on land
      {"2,0", false},  // 9 of 19
      {"3,0", false},  // NaN land
  };
  for (const Case& c : cases) EXPECT_EQ(pass("12", c.key), c.open) << c.key;
  // Owned hexes never reach the cache; unowned answers are cached once and
  // serve every realm.
  EXPECT_EQ(open.size(), 3u);
  EXPECT_TRUE(pass("99", "1,9"));
  EXPECT_FALSE(pass("3", "2,0"));
  EXPECT_EQ(land_calls["1,9"], 1);
  EXPECT_EQ(land_calls["2,0"], 1);
  EXPECT_EQ(land_calls.count("0,0"), 0u);
  // The ally's own view: 12 is not its ally unless the relation says so.
  EXPECT_TRUE(pass("3", "0,1"));
  EXPECT_TRUE(pass("3", "0,0"));  // "3:12" is "ally" both ways
  EXPECT_FALSE(pass("5", "0,0"));
  EXPECT_EQ(open.find(kWorld, "1,9"), true);
  EXPECT_EQ(open.find(kWorld, "0,0"), std::nullopt);
  EXPECT_EQ(open.find(map::territory::WorldKey{1, 2}, "1,9"), std::nullopt) << "another world knows nothing yet";
}

TEST(RoadPass, ABadKeyIsCachedLikeAnyOther) {
  OpenLand open;
  int calls = 0;
  const PassTest pass = road_pass(owners({}), statuses({}), open, kWorld,
                                  [&](double q, double r) {
                                    ++calls;
                                    return std::isnan(q) || std::isnan(r) ? 0.0 : 1.0;
                                  },
                                  0.5);
  EXPECT_FALSE(pass("1", "x,y"));
  EXPECT_FALSE(pass("1", "x,y"));
  EXPECT_EQ(calls, 1);
}

TEST(RoadPass, ReadsTheTilesOfTheWorld) {
  const auto world = world::WorldGen::create(12345, 0);
  map::territory::TileCache tiles;
  OpenLand open;
  const PassTest pass = road_pass(owners({}), statuses({}), open, tiles, *world, 0.5);
  int open_hexes = 0, closed_hexes = 0;
  for (double q = 10; q < 30; q += 3) {
    for (double r = 8; r < 40; r += 5) {
      const bool expect = map::territory::tile_info(*world, q, r).land >= 0.5;
      EXPECT_EQ(pass("1", hex_key(q, r)), expect) << q << "," << r;
      (expect ? open_hexes : closed_hexes) += 1;
    }
  }
  EXPECT_GT(open_hexes, 0);
  EXPECT_GT(tiles.size(), 0u);
}

// One process meeting two worlds (another seed, or the same seed under a
// new generation version) with one pair of caches: each world's unowned
// hexes are judged by its own land, whichever world asked first.
TEST(RoadPass, SharedCachesServeEachWorldItsOwnLand) {
  const auto a = world::WorldGen::create(0x80000000u | 777u, 2);
  const auto b = world::WorldGen::create(0x80000000u | 777u, 4);
  const auto c = world::WorldGen::create(4242, 0);
  map::territory::TileCache tiles;
  OpenLand open;
  std::vector<std::string> keys;
  for (const map::hex::Hex& h : map::hex::all_hexes())
    keys.push_back(hex_key(h.q, h.r));
  int differ = 0;
  for (const auto* w : {a.get(), b.get(), c.get(), a.get()}) {
    const PassTest pass = road_pass(owners({}), statuses({}), open, tiles, *w, 0.5);
    for (const std::string& k : keys) {
      const map::hex::Hex h = map::hex::parse_hex_key(k);
      const bool expect = map::territory::tile_info(*w, h.q, h.r).land >= 0.5;
      ASSERT_EQ(pass("1", k), expect) << k << " of seed " << w->seed << " level " << int(w->level);
      if (w == b.get()) differ += expect != (map::territory::tile_info(*a, h.q, h.r).land >= 0.5);
    }
  }
  EXPECT_GT(differ, 0) << "the worlds must differ on some hex for this test to mean anything";
}

TEST(LandLinked, StartAndGoalHexesAreNeverTested) {
  std::vector<std::string> asked;
  const PassTest none = [&](std::string_view, std::string_view key) {
    asked.emplace_back(key);
    return false;
  };
  const auto a = hex_center(5, 5);
  const auto b = hex_center(6, 5);
  EXPECT_TRUE(land_linked(none, "1", a.x, a.z, a.x + 30, a.z - 20));  // one hex
  EXPECT_TRUE(land_linked(none, "1", a.x, a.z, b.x, b.z));            // neighbours
  for (const auto& k : asked) {
    EXPECT_NE(k, "5,5");
    EXPECT_NE(k, "6,5");
  }
  const auto far = hex_center(8, 5);
  EXPECT_FALSE(land_linked(none, "1", a.x, a.z, far.x, far.z));
}

TEST(LandLinked, FindsAChainThroughOpenHexesOnly) {
  // A row of open hexes from (0, 0) to (6, 0) in a closed world; the realm
  // reaches the test.
  std::string seen;
  const auto a = hex_center(0, 0);
  const auto b = hex_center(6, 0);
  for (const bool gap : {false, true}) {
    const PassTest pass = [&, gap](std::string_view realm, std::string_view key) {
      seen = realm;
      const auto h = map::hex::parse_hex_key(key);
      return h.r == 0 && !(gap && h.q == 3);
    };
    EXPECT_EQ(land_linked(pass, "r7", a.x, a.z, b.x, b.z), !gap);
    EXPECT_EQ(seen, "r7");
  }
}

TEST(LandLinked, TheChainMustStayInsideTheEllipse) {
  // A wall of closed hexes between A = centre of (0, 0) and B = centre of
  // (4, 0), open only above row -k. The ellipse (focal sum at most
  // 1.6 * 886.8 + 320) reaches row -3 but not row -6.
  const auto a = hex_center(0, 0);
  const auto b = hex_center(4, 0);
  for (const auto& [k, linked] : {std::pair{2, true}, std::pair{6, false}}) {
    const PassTest pass = [k = k](std::string_view, std::string_view key) {
      const auto h = map::hex::parse_hex_key(key);
      const auto c = hex_center(h.q, h.r);
      return !(c.x > 300 && c.x < 600 && h.r > -k);
    };
    EXPECT_EQ(land_linked(pass, "1", a.x, a.z, b.x, b.z), linked) << k;
  }
}

TEST(LandLinked, FarOrBrokenEndsAreBounded) {
  const PassTest all = [](std::string_view, std::string_view) { return true; };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double ax, az, bx, bz;
  } cases[] = {{0, 0, 1e9, 1e9}, {0, 0, inf, 0}, {0, 0, nan, 0}, {nan, 0, 5, 5}, {-1e300, 0, 1e300, 0}};
  for (const Case& c : cases) EXPECT_FALSE(land_linked(all, "1", c.ax, c.az, c.bx, c.bz)) << c.bx;
  // Far apart but inside the world with everything open: found.
  EXPECT_TRUE(land_linked(all, "1", 100, 100, 8000, 8000));
}

std::pair<std::string, Stop> stop(std::string id, std::string owner, double x, double z, bool colony = false,
                                  std::optional<std::string> name = std::nullopt) {
  Stop s;
  s.owner = std::move(owner);
  s.owner_name = "Ann";
  s.x = x;
  s.z = z;
  s.colony = colony;
  s.name = std::move(name);
  s.level = 1;
  return {std::move(id), std::move(s)};
}

std::vector<std::string> ids(const Travel& t) {
  std::vector<std::string> out;
  for (const auto& d : t.destinations) out.push_back(d.id);
  return out;
}

TEST(TravelFrom, OriginAndOrder) {
  const std::vector<std::pair<std::string, Stop>> stops{
      stop("foreign", "9", 0, 0),          // another realm, right at the player
      stop("home", "1", 50, 0),            // within 58 of the player
      stop("camp", "1", 0, 40),            // also within reach, but later
      stop("colony", "1", 60, 0, true),    // the nearest of all, a colony
      stop("far", "1", 650, 0),
      stop("near", "1", 350, 0, false, "Oakford"),
      stop("tie", "1", 50, 300),           // as far from home as "near"
  };
  const auto t = travel_from(stops, "1", std::nullopt, 0, 0);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->origin, "home");
  EXPECT_EQ(ids(*t), (std::vector<std::string>{"camp", "near", "tie", "far", "colony"}));
  EXPECT_EQ(t->destinations[1].title, "Oakford");
  EXPECT_EQ(t->destinations[0].title, settlement_title(std::nullopt, "Ann", false, 1, false));
  EXPECT_EQ(t->destinations[1].distance, 300);
  EXPECT_TRUE(t->destinations[4].colony);
  EXPECT_EQ(t->destinations[4].distance, 10);
}

TEST(TravelFrom, ReachIsStrictAndOriginIdIsTheFallback) {
  const std::vector<std::pair<std::string, Stop>> stops{
      stop("a", "1", 58, 0),
      stop("b", "1", 0, 500),
      stop("x", "2", 1, 1),
  };
  EXPECT_FALSE(travel_from(stops, "1", std::nullopt, 0, 0).has_value());  // exactly 58 away
  auto t = travel_from(stops, "1", "b", 0, 0);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->origin, "b");
  EXPECT_EQ(ids(*t), (std::vector<std::string>{"a"}));
  // A foreign settlement is no origin, not even by id.
  EXPECT_FALSE(travel_from(stops, "1", "x", 1000, 1000).has_value());
  t = travel_from(stops, "1", "x", 57.9, 0);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->origin, "a");
}

TEST(TravelFrom, MissingLevelTitlesAsLevelZero) {
  auto s = stop("a", "1", 0, 0);
  auto other = stop("b", "1", 100, 0);
  other.second.level.reset();
  const std::vector<std::pair<std::string, Stop>> stops{s, other};
  const auto t = travel_from(stops, "1", std::nullopt, 0, 0);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->destinations[0].title, settlement_title(std::nullopt, "Ann", false, 0, false));
}

TEST(TravelFrom, NaNPositionsDoNotBreakTheSort) {
  std::vector<std::pair<std::string, Stop>> stops{stop("home", "1", 0, 0)};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 40; ++i) {
    stops.push_back(stop(std::to_string(i).insert(0, 1, 's'), "1", i % 3 ? nan : 100.0 * i, 0, i % 5 == 0));
  }
  const auto t = travel_from(stops, "1", std::nullopt, 0, 0);
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->destinations.size(), 40u);
  bool colonies = false;
  for (const auto& d : t->destinations) {
    if (d.colony) colonies = true;
    EXPECT_TRUE(d.colony || !colonies) << "non-colony after a colony";
  }
}

}  // namespace
}  // namespace settlement::roads
