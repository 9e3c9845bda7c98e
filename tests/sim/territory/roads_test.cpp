// Homes, country roads and trips of the territory map, the road answers kept
// by their inputs, one process meeting two worlds, and the warming jobs (and
// their failures).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "common/thread.hpp"
#include "sim/map/hex.hpp"
#include "sim/territory/roads.hpp"
#include "sim/territory/warm.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/support/job_fault.hpp"

namespace {

using territory::Caches;
using territory::MapState;
using territory::Settlement;
using territory::Trip;

Settlement settle(std::string id, std::string owner, double x, double z) {
  Settlement s;
  s.id = std::move(id);
  s.owner = std::move(owner);
  s.x = x;
  s.z = z;
  return s;
}

TEST(MapHomes, OneHomePerOwner) {
  EXPECT_TRUE(territory::homes(nullptr).empty());
  MapState s;
  s.settlements = {settle("12", "1", 0, 0), settle("3", "1", 0, 0), settle("8", "2", 0, 0)};
  s.settlements[1].colony = true;
  const std::vector<std::pair<std::string, std::string>> expect = {{"1", "12"}, {"2", "8"}};
  EXPECT_EQ(territory::homes(&s), expect);
}

// Realm 1 with its ally 2 and its enemy 3.
MapState travel_state() {
  MapState s;
  s.me = "1";
  s.settlements = {settle("10", "1", 1000, 1000), settle("11", "1", 1030, 1000), settle("12", "2", 1500, 1000),
                   settle("13", "3", 1010, 1000), settle("14", "1", 1200, 1000)};
  s.settlements[0].name = "Home";
  s.settlements[1].colony = true;
  s.settlements[1].name = "";  // an empty name is no name
  s.settlements[1].owner_name = "Ann";
  s.settlements[2].name = "Far";
  s.settlements[3].name = "Nope";
  s.settlements[4].owner_name = "Ann";
  s.settlements[4].level = 1;
  s.relations = {{"1:2", "ally"}, {"1:3", "war"}};
  return s;
}

TEST(MapTrips, OwnAndAlliedSettlementsColoniesLast) {
  EXPECT_TRUE(territory::trips(nullptr, 1000, 1000).empty());
  MapState s = travel_state();
  // Beside "10": the colony "11" is the nearest but comes last; the
  // enemy's "13" is never offered; an unnamed settlement is titled after
  // its owner.
  const std::vector<Trip> from_home = {{"14", "Ann's hamlet", 200}, {"12", "Far", 500}, {"11", "Ann's colony", 30}};
  EXPECT_EQ(territory::trips(&s, 1000, 1010), from_home);

  // Beside the ally's "12": a trip may start there too.
  const auto from_ally = territory::trips(&s, 1490, 1000);
  ASSERT_EQ(from_ally.size(), 3u);
  EXPECT_EQ(from_ally[0].id, "14");

  // Far from every settlement, on a hex that is not the realm's: no trip.
  EXPECT_TRUE(territory::trips(&s, 3000, 3000).empty());
  // ... on an own hex of settlement "14": the trip starts at "14".
  const map::hex::Hex h = map::hex::world_to_hex(3000, 3000);
  s.tiles = {{map::hex::hex_key(h.q, h.r), "1", "14"}};
  const std::vector<Trip> from_hex = {{"10", "Home", 200}, {"12", "Far", 300}, {"11", "Ann's colony", 170}};
  EXPECT_EQ(territory::trips(&s, 3000, 3000), from_hex);
  // ... on an enemy's hex naming an own settlement: no trip.
  s.tiles = {{map::hex::hex_key(h.q, h.r), "3", "14"}};
  EXPECT_TRUE(territory::trips(&s, 3000, 3000).empty());
}

// Realm 1's home (18, 20) and its settlement (21, 20) with every hex round
// them held by realm 2: no road until the two realms are allies.
MapState walled_state() {
  MapState s;
  s.me = "1";
  const map::hex::Point home = map::hex::hex_center(18, 20);
  const map::hex::Point other = map::hex::hex_center(21, 20);
  s.settlements = {settle("1", "1", home.x, home.z), settle("2", "1", other.x, other.z)};
  for (int q = 12; q <= 27; ++q) {
    for (int r = 14; r <= 26; ++r) {
      const bool own = r == 20 && (q == 18 || q == 21);
      s.tiles.push_back({map::hex::hex_key(q, r), own ? "1" : "2", own ? (q == 18 ? "1" : "2") : "x"});
    }
  }
  return s;
}

TEST(MapRoads, RoadsOpenWhenTwoRealmsBecomeAllies) {
  const auto world = world::WorldGen::create(12345, 0);
  Caches caches;
  EXPECT_TRUE(territory::roads(nullptr, world.get(), caches).empty());
  MapState s = walled_state();
  EXPECT_TRUE(territory::roads(&s, nullptr, caches).empty());
  EXPECT_TRUE(territory::roads(&s, world.get(), caches).empty()) << "realm 2's land is closed to realm 1";

  s.relations = {{"1:2", "ally"}};
  const territory::RoadLines lines = territory::roads(&s, world.get(), caches);
  ASSERT_EQ(lines.size(), 1u);
  const map::hex::Point home = map::hex::hex_center(18, 20);
  const map::hex::Point other = map::hex::hex_center(21, 20);
  ASSERT_GE(lines[0].size(), 2u);
  EXPECT_EQ(lines[0].front(), (territory::Vec2f{static_cast<float>(home.x), static_cast<float>(home.z)}));
  EXPECT_EQ(lines[0].back(), (territory::Vec2f{static_cast<float>(other.x), static_cast<float>(other.z)}));

  // Asked again with unchanged inputs the kept answer comes back whole
  // (a cancelled search would return nothing).
  const auto never_search = [] { return true; };
  EXPECT_EQ(territory::roads(&s, world.get(), caches, never_search), lines);
  // Any other relation closes the road again.
  s.relations = {{"1:2", "truce"}};
  EXPECT_TRUE(territory::roads(&s, world.get(), caches).empty());
}

TEST(MapRoads, ACancelledAnswerIsNotKept) {
  const auto world = world::WorldGen::create(12345, 0);
  Caches caches;
  MapState s = walled_state();
  s.relations = {{"1:2", "ally"}};
  EXPECT_TRUE(territory::roads(&s, world.get(), caches, [] { return true; }).empty());
  EXPECT_EQ(caches.answers.size(), 0u);
  EXPECT_EQ(territory::roads(&s, world.get(), caches).size(), 1u);
}

// One process meeting a second world with the same territory state: the
// answers are the new world's own, as from fresh caches.
TEST(MapRoads, SwitchingTheWorldGivesTheNewWorldsAnswers) {
  MapState s;
  s.me = "1";
  const map::hex::Point a = map::hex::hex_center(16, 18);
  const map::hex::Point b = map::hex::hex_center(19, 19);
  const map::hex::Point c = map::hex::hex_center(14, 21);
  s.settlements = {settle("1", "1", a.x, a.z), settle("2", "1", b.x, b.z), settle("3", "1", c.x, c.z)};
  const auto first = world::WorldGen::create(12345, 0);
  const auto second = world::WorldGen::create(4242, 0);
  Caches shared;
  const auto before = territory::roads(&s, first.get(), shared);
  for (int k = 0; k < 3; ++k) {
    const auto* w = k % 2 == 0 ? second.get() : first.get();
    Caches fresh;
    EXPECT_EQ(territory::roads(&s, w, shared), territory::roads(&s, w, fresh)) << "seed " << w->seed;
  }
  EXPECT_NE(territory::roads(&s, second.get(), shared), before) << "the worlds must differ for this to mean anything";
}

TEST(MapWarmer, TilesAndRoadsAreReadyAfterTheWorkers) {
  const auto world = world::WorldGen::create(12345, 0);
  Caches caches;
  territory::Warmer warmer(caches);
  EXPECT_FALSE(warmer.tiles(nullptr));
  ASSERT_TRUE(warmer.tiles(world));
  MapState s = walled_state();
  s.relations = {{"1:2", "ally"}};
  ASSERT_TRUE(warmer.roads(s, world));
  warmer.wait();
  EXPECT_EQ(warmer.running(), 0u);
  EXPECT_GE(caches.tiles.size(), 1591u);
  EXPECT_EQ(territory::roads(&s, world.get(), caches, [] { return true; }).size(), 1u)
      << "the road answer was computed by the worker";

  // Known answers start nothing.
  ASSERT_TRUE(warmer.tiles(world));
  ASSERT_TRUE(warmer.roads(s, world));
  EXPECT_EQ(warmer.running(), 0u);
}

// A realm that holds every hex of the world, its home in one corner and
// colonies in the other three and in the middle: its road plan takes
// seconds.
MapState world_long_realm() {
  MapState s;
  s.me = "1";
  for (const map::hex::Hex& h : map::hex::all_hexes()) s.tiles.push_back({map::hex::hex_key(h.q, h.r), "1", "10"});
  s.settlements = {settle("10", "1", 300, 300), settle("11", "1", 7900, 7900), settle("12", "1", 7900, 300),
                   settle("13", "1", 300, 7900), settle("14", "1", 4100, 4100)};
  s.settlements[0].level = 1;
  for (std::size_t i = 1; i < s.settlements.size(); ++i) s.settlements[i].colony = true;
  return s;
}

// How soon a stopped plan ends: the plan looks at the stop between steps,
// and unoptimised, instrumented code takes several times as long for one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
constexpr double kPlanEnds = 1.0;
#else
constexpr double kPlanEnds = 0.2;
#endif

// A warmer belongs to one session: dropping it (its ZelkNet freed) asks its
// jobs to stop without waiting for them, and they end within moments,
// keeping no half answer.
TEST(MapWarmer, DroppingItStopsItsJobsWithoutWaiting) {
  using Clock = std::chrono::steady_clock;
  common::end_threads();
  const auto world = world::WorldGen::create(12345, 0);
  Caches caches;
  const MapState s = world_long_realm();
  auto warmer = std::make_unique<territory::Warmer>(caches);
  ASSERT_TRUE(warmer->roads(s, world));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(warmer->running(), 1u) << "the plan is still at work";

  auto t0 = Clock::now();
  warmer.reset();
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50)) << "dropping waited for the jobs";
  t0 = Clock::now();
  while (common::let_go_threads() > 0 && Clock::now() - t0 < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double ended = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("[ warm ] a dropped warmer's jobs ended %.3f s later\n", ended);
  EXPECT_LT(ended, kPlanEnds);
  EXPECT_FALSE(caches.answers.find(territory::road_signature(s, *world))) << "a stopped plan keeps nothing";
  common::end_threads();  // the caches go next: nothing may use them then
}

// A warming job that fails keeps its reason for the owner, once; a tiles
// failure forgets the world asked for, so that asking again warms again.
TEST(MapWarmer, AFailedJobSaysWhyAndTheWorldCanBeWarmedAgain) {
  const auto world = world::WorldGen::bare(12345, 0);
  Caches caches;
  territory::Warmer warmer(caches);
  std::optional<test_support::JobFault> fault(std::in_place, std::vector<std::string>{"map tiles", "map roads"});
  ASSERT_TRUE(warmer.tiles(world));
  ASSERT_TRUE(warmer.roads(walled_state(), world));
  warmer.wait();
  fault.reset();
  const territory::Warmer::Failures failed = warmer.take_failures();
  EXPECT_EQ(failed.tiles.why, "out of memory");
  EXPECT_EQ(failed.roads.why, "out of memory");
  const territory::Warmer::Failures again = warmer.take_failures();
  EXPECT_EQ(again.tiles.why, "") << "once";
  EXPECT_EQ(again.roads.why, "");

  EXPECT_EQ(caches.tiles.size(), 0u);
  ASSERT_TRUE(warmer.tiles(world));
  ASSERT_TRUE(warmer.roads(walled_state(), world));
  warmer.wait();
  EXPECT_GE(caches.tiles.size(), 1591u) << "the world was warmed again";
  EXPECT_EQ(warmer.take_failures().tiles.why, "");
}

// Failed jobs of one kind in a row: after the second, a request of that
// kind starts nothing until its delay has passed (the other kind is not
// held back); a job that ends its work ends the run.
TEST(MapWarmer, FailuresInARowHoldTheNextJobOfTheirKindBack) {
  using namespace std::chrono_literals;
  const auto world = world::WorldGen::bare(12345, 0);
  Caches caches;
  territory::Warmer warmer(caches);
  auto now = std::make_shared<common::Retry::Instant>(std::chrono::steady_clock::now());
  warmer.set_clock([now] { return *now; });
  std::optional<test_support::JobFault> fault(std::in_place, "map tiles");
  for (uint32_t times = 1; times <= 2; ++times) {
    ASSERT_TRUE(warmer.tiles(world)) << times;
    warmer.wait();
    const territory::Warmer::Failures failed = warmer.take_failures();
    EXPECT_EQ(failed.tiles.why, "out of memory");
    EXPECT_EQ(failed.tiles.times, times);
  }
  EXPECT_FALSE(warmer.tiles(world)) << "held back";
  EXPECT_EQ(fault->began(), 2);
  ASSERT_TRUE(warmer.roads(walled_state(), world)) << "roads are not held back by tiles";
  *now += 124ms;
  EXPECT_FALSE(warmer.tiles(world));
  *now += 1ms;
  fault->heal();
  ASSERT_TRUE(warmer.tiles(world));
  warmer.wait();
  EXPECT_EQ(warmer.take_failures().tiles.why, "");
  EXPECT_GE(caches.tiles.size(), 1591u);
  // The run has ended: the next failure is a first one, tried again at once.
  fault.emplace("map tiles", 1);
  const auto other = world::WorldGen::bare(54321, 0);
  ASSERT_TRUE(warmer.tiles(other));
  warmer.wait();
  EXPECT_EQ(warmer.take_failures().tiles.times, 1u);
  EXPECT_TRUE(warmer.tiles(other));
  warmer.wait();
}

TEST(MapWarmer, AThreadThatCannotStartIsAPlainFalse) {
  const auto world = world::WorldGen::bare(12345, 0);
  Caches caches;
  territory::Warmer warmer(caches, [](std::function<void(std::stop_token)>) -> std::expected<common::Thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  });
  EXPECT_FALSE(warmer.tiles(world));
  EXPECT_FALSE(warmer.roads(walled_state(), world));
  EXPECT_EQ(warmer.running(), 0u);
}

}  // namespace
