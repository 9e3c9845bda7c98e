// Errands and work: the search for trees, fruit and rocks, the water
// carrier's shore search, and whole errands of the woodcutter, farmer,
// fisher, gatherer and miner, driven frame by frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "sim/js/math.hpp"
#include "sim/villagers/motion.hpp"
#include "sim/villagers/villagers.hpp"
#include "sim/world/scatter.hpp"
#include "tests/sim/villagers/fake_place.hpp"

namespace villagers {
namespace {

using test::FakePlace;
using test::hdist;
using test::kDt;
using test::Sim;
using K = world::ScatterKind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Jobs, Table) {
  EXPECT_EQ(job(Job::kChop).min_dist, std::nextafter(34.2, 0.0));
  EXPECT_EQ(job(Job::kGather).min_dist, std::nextafter(21.6, 0.0));
  EXPECT_EQ(job(Job::kMine).min_dist, 28.8);
  EXPECT_EQ(job(Job::kChop).standoff(2), 0.28 * 2 + 0.66);
  EXPECT_EQ(job(Job::kGather).standoff(2), 0.3 * 2 + 0.4);
  EXPECT_EQ(job(Job::kMine).standoff(2), 1.05 * 2 + 0.55);
}

// One object on the +x axis from a home at the origin, where distances are
// exact: whether the job takes it.
TEST(FindWork, KindDistanceAndScale) {
  const double chop_min = std::nextafter(34.2, 0.0), gather_min = std::nextafter(21.6, 0.0);
  struct Case {
    Job job;
    uint8_t kind;
    double dist, scale;
    bool found;
  };
  const Case cases[] = {
      {Job::kChop, K::Broadleaf, chop_min, 1, true},
      {Job::kChop, K::Pine, chop_min, 1, true},
      {Job::kChop, K::Broadleaf, std::nextafter(chop_min, 0.0), 1, false},
      {Job::kChop, K::Broadleaf, 34.2, 1, true},
      {Job::kChop, K::Broadleaf, 79.2, 1, true},
      {Job::kChop, K::Broadleaf, std::nextafter(79.2, 100.0), 1, false},
      {Job::kChop, K::Broadleaf, 50, 9, true},  // no size limit for trees
      {Job::kChop, K::Bush, 50, 1, false},
      {Job::kChop, K::Fruit, 50, 1, false},
      {Job::kGather, K::Fruit, gather_min, 1, true},
      {Job::kGather, K::Fruit, std::nextafter(gather_min, 0.0), 1, false},
      {Job::kGather, K::Broadleaf, 50, 1, false},
      {Job::kMine, K::Rock, 28.8, 1.5, true},
      {Job::kMine, K::Rock, std::nextafter(28.8, 0.0), 1, false},
      {Job::kMine, K::Rock, 40, std::nextafter(1.5, 2.0), false},
      {Job::kMine, K::Rock, 40, 3, false},
      {Job::kMine, K::Pebble, 40, 1, false},
  };
  for (const Case& c : cases) {
    FakePlace place;
    const std::string key = place.add(c.kind, c.dist, 0, c.scale);
    Rng rng(7);
    const auto w = Villager::find_work(c.job, place, rng, 0, 0);
    EXPECT_EQ(w.has_value(), c.found) << int(c.job) << " kind " << int(c.kind) << " at " << c.dist;
    if (w) {
      EXPECT_EQ(w->key, key);
      EXPECT_EQ(w->item, (XZ{c.dist, 0}));
      // On the side toward home, the job's stand-off from the object.
      EXPECT_NEAR(w->stand.x, c.dist - job(c.job).standoff(c.scale), 1e-12);
      EXPECT_EQ(w->stand.z, 0);
    }
  }
}

TEST(FindWork, StandingObjectsOnly) {
  FakePlace place;
  const std::string tree = place.add(K::Pine, 100 + 40, 100);
  const std::string fruit = place.add(K::Fruit, 100, 100 + 30);
  Rng rng;
  place.gone = {tree};
  EXPECT_FALSE(Villager::find_work(Job::kChop, place, rng, 100, 100));
  // A fruit bush counts only while neither it nor its chopped form is gone.
  place.gone = {fruit + "#chop"};
  EXPECT_FALSE(Villager::find_work(Job::kGather, place, rng, 100, 100));
  place.gone = {fruit};
  EXPECT_FALSE(Villager::find_work(Job::kGather, place, rng, 100, 100));
  place.gone.clear();
  ASSERT_TRUE(Villager::find_work(Job::kGather, place, rng, 100, 100));
  EXPECT_EQ(Villager::find_work(Job::kGather, place, rng, 100, 100)->key, fruit);
}

// Picks among the first six accepted stand points in order of distance.
std::set<std::string> picks(const FakePlace& place, double hx, double hz) {
  std::set<std::string> keys;
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    Rng rng(seed * 0x9E3779B97F4A7C15ull);
    const auto w = Villager::find_work(Job::kChop, place, rng, hx, hz);
    if (w) keys.insert(w->key);
  }
  return keys;
}

TEST(FindWork, SixNearestOfTen) {
  FakePlace place;
  std::vector<std::string> keys;
  // Ten trees at 40 to 49 around home, listed far to near across chunks.
  for (int k = 9; k >= 0; --k) {
    const double a = 0.7 * k, r = 40 + k;
    keys.push_back(place.add(K::Broadleaf, 500 + r * std::cos(a), 500 + r * std::sin(a)));
  }
  const std::set<std::string> nearest(keys.end() - 6, keys.end());
  EXPECT_EQ(picks(place, 500, 500), nearest);
}

TEST(FindWork, BlockedStandPointsAreSkipped) {
  FakePlace place;
  std::vector<std::string> keys;
  std::vector<XZ> stands;
  for (int k = 0; k < 8; ++k) {
    const double r = 40 + k;
    keys.push_back(place.add(K::Pine, 500 + r, 500 + k * 0.01));
    stands.push_back({500 + r - job(Job::kChop).standoff(1), 500 + k * 0.01});
  }
  // The nearest tree's stand point is built over; the third has a wall 1.5
  // to its side (one of the four clearance points).
  const XZ b0 = stands[0], b2{stands[2].x, stands[2].z + 1.5};
  place.blocked = [&](double x, double z) { return hdist(x, z, b0.x, b0.z) < 0.01 || hdist(x, z, b2.x, b2.z) < 0.01; };
  std::set<std::string> expect(keys.begin(), keys.end());
  expect.erase(keys[0]);
  expect.erase(keys[2]);
  EXPECT_EQ(picks(place, 500, 500), expect);

  // Every stand point blocked: nothing, and nothing drawn.
  place.blocked = [](double, double) { return true; };
  Rng rng(99);
  EXPECT_FALSE(Villager::find_work(Job::kChop, place, rng, 500, 500));
  EXPECT_EQ(rng.state(), 99u);
}

TEST(FindWork, ChunksAroundHomeOnly) {
  FakePlace place;
  // Home at (64, 64): chunks -1..2 on each axis are searched.
  place.add(K::Pine, 64 + 79, 64);   // chunk 2
  place.add(K::Pine, 64 - 79, 64);   // chunk -1
  Rng rng;
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i)
    if (auto w = Villager::find_work(Job::kChop, place, rng, 64, 64)) seen.insert(w->key);
  EXPECT_EQ(seen, (std::set<std::string>{"2,1,0", "-1,1,0"}));
}

TEST(FindWork, NonFiniteOrFarHomeEndsAtOnce) {
  FakePlace place;
  place.add(K::Pine, 40, 0);
  Rng rng;
  for (double h : {kNaN, kInf, -kInf}) {
    EXPECT_FALSE(Villager::find_work(Job::kChop, place, rng, h, 0));
    EXPECT_FALSE(Villager::find_work(Job::kChop, place, rng, 0, h));
  }
  EXPECT_FALSE(Villager::find_work(Job::kChop, place, rng, 1e300, 1e300));
  EXPECT_EQ(rng.state(), Rng::kSeed);
}

TEST(WaterSpot, LandEndsTwentyFiveEast) {
  FakePlace place;
  place.ground = [](double x, double) { return x - 100 > 25 ? -1.0 : 1.0; };
  const auto spot = detail::find_water(place, 100, 100);
  ASSERT_TRUE(spot);
  EXPECT_EQ(*spot, (XZ{125, 100}));

  place.ground = [](double, double) { return 2.0; };
  EXPECT_FALSE(detail::find_water(place, 100, 100));
  // Water everywhere but never dry ground in reach behind it.
  place.ground = [](double x, double z) { return hdist(x, z, 100, 100) < 5 ? 1.0 : -1.0; };
  EXPECT_FALSE(detail::find_water(place, 100, 100));
}

// Steps the sim until `done` holds, at most `seconds`.
template <class F>
bool run_until(Sim& sim, F done, double seconds = 600) {
  for (int i = 0; i < seconds / kDt; ++i) {
    sim.step();
    if (done()) return true;
  }
  return false;
}

TEST(WaterCarrier, FetchesWaterFromTheShoreOrWanders) {
  int fetched = 0;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    Sim sim(1, 100, 100, seed * 0x51ED27ull);
    sim.place.ground = [](double x, double) { return x - 100 > 25 ? -1.0 : 1.0; };
    sim.v().trade_kind = trade::kWater;
    sim.choose_next();
    sim.step();
    Villager& v = sim.v();
    if (!v.errand) continue;
    EXPECT_TRUE(v.water_spot.searched);
    ++fetched;
    EXPECT_EQ(v.errand->goal, (XZ{125, 100}));
    ASSERT_TRUE(run_until(sim, [&] { return sim.v().errand && sim.v().errand->returning; }));
    EXPECT_EQ(sim.v().load, load::kWater);
    ASSERT_TRUE(run_until(sim, [&] { return !sim.v().errand || sim.v().load == load::kNone; }));
  }
  EXPECT_GT(fetched, 5);

  // Without water the search runs once and the carrier wanders.
  Sim dry(1);
  dry.v().trade_kind = trade::kWater;
  for (int k = 0; k < 10; ++k) {
    dry.choose_next();
    dry.step();
    EXPECT_FALSE(dry.v().errand);
  }
  // One search (15 rings of 24 points, all dry) and a ground height a frame.
  EXPECT_TRUE(dry.v().water_spot.searched);
  EXPECT_EQ(dry.place.height_calls, 15 * 24 + 10);
}

TEST(Woodcutter, NoTreeInReachWalksToTheEdgeAndBack) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    Sim sim(1, 100, 100, seed * 0xABCDEFull);
    sim.place.add(K::Pine, 100 + 30, 100);  // within 34 of the centre only
    sim.v().trade_kind = trade::kWood;
    // Until it takes an errand (it may wander first).
    while (!sim.v().errand) {
      sim.choose_next();
      sim.step();
    }
    const Errand e = *sim.v().errand;
    EXPECT_FALSE(e.item_at);
    EXPECT_EQ(sim.v().item, item::kNone);
    const double r = hdist(e.goal.x, e.goal.z, 100, 100);
    EXPECT_GE(r, 37.8 - 1e-9);
    EXPECT_LT(r, 48.6);
    // There it stays 5 to 9 s, busy, with strokes now and then.
    ASSERT_TRUE(run_until(sim, [&] { return sim.v().errand->arrived; }));
    int strokes = 0;
    double stay = 0;
    while (!sim.v().errand->returning) {
      sim.step();
      stay += kDt;
      strokes += sim.v().beat;
      ASSERT_LT(stay, 20);
    }
    EXPECT_GE(stay, 5 - kDt);
    EXPECT_LE(stay, 9 + kDt);
    EXPECT_GE(strokes, 2);
    EXPECT_EQ(sim.v().load, load::kWood);
    EXPECT_LE(hdist(sim.v().target.x, sim.v().target.z, 100, 100), 2.5 + 1e-9);
    // Home, it unloads for 1.5 s and the errand is over.
    ASSERT_TRUE(run_until(sim, [&] { return sim.v().errand->arrived; }));
    EXPECT_EQ(sim.v().load, load::kNone);
    EXPECT_LE(hdist(sim.v().pos.x, sim.v().pos.z, 100, 100), 2.5 + 0.6);
    double unload = 0;
    while (sim.v().errand && sim.v().errand->returning) {
      sim.step();
      unload += kDt;
      ASSERT_LT(unload, 5);
    }
    EXPECT_NEAR(unload, 1.5, 2 * kDt);
  }
}

TEST(Woodcutter, ChopsATreeWithTheAxe) {
  Sim sim(1, 100, 100, 12345);
  const std::string key = sim.place.add(K::Broadleaf, 150, 100, 2.0);
  sim.v().trade_kind = trade::kWood;
  while (!sim.v().errand) {
    sim.choose_next();
    sim.step();
  }
  EXPECT_EQ(sim.v().item, item::kAxe);
  EXPECT_EQ(sim.v().errand->key, key);
  EXPECT_EQ(sim.v().errand->job, Job::kChop);
  ASSERT_TRUE(run_until(sim, [&] { return sim.v().errand->arrived; }));
  EXPECT_EQ(sim.v().work, work::kChop);
  EXPECT_GE(sim.v().wait, 8 - 2 * kDt);
  EXPECT_LT(sim.v().wait, 12);
  sim.step();
  EXPECT_EQ(sim.shown()->state_code, work::kChop);
  EXPECT_EQ(sim.shown()->item, item::kAxe);
  // Facing the tree, turned by the chop's offset.
  for (int i = 0; i < 120; ++i) sim.step();
  const Villager& v = sim.v();
  const double face = js::math::atan2_v8(-(150 - v.pos.x), -(100 - v.pos.z)) + 0.56;
  EXPECT_NEAR(std::remainder(v.yaw - face, 6.283185307179586), 0, 1e-3);
  EXPECT_FALSE(sim.v().beat);  // the work motion shows the chopping

  // The tree is felled meanwhile: the stay ends within about a second.
  sim.place.gone = {key};
  double t = 0;
  while (!sim.v().errand->returning) {
    sim.step();
    t += kDt;
    ASSERT_LT(t, 5);
  }
  EXPECT_LE(t, 1.0 + 0.2 + 2 * kDt);
  EXPECT_EQ(sim.v().load, load::kWood);
  EXPECT_EQ(sim.v().item, item::kNone);
}

TEST(Gatherer, GathersFruitOrMinesRocks) {
  bool gathered = false, mined = false;
  for (uint64_t seed = 1; seed <= 40 && !(gathered && mined); ++seed) {
    Sim sim(1, 100, 100, seed * 0x2545F491ull);
    sim.place.add(K::Fruit, 100, 130);
    sim.place.add(K::Rock, 70, 100, 1.2);
    sim.v().trade_kind = trade::kGather;
    for (int k = 0; k < 50 && !sim.v().errand; ++k) {
      sim.choose_next();
      sim.step();
    }
    ASSERT_TRUE(sim.v().errand);
    const Job j = *sim.v().errand->job;
    EXPECT_EQ(sim.v().item, j == Job::kMine ? item::kPick : item::kNone);
    ASSERT_TRUE(run_until(sim, [&] { return sim.v().errand->arrived; }));
    EXPECT_EQ(sim.v().work, j == Job::kMine ? work::kMine : work::kGather);
    ASSERT_TRUE(run_until(sim, [&] { return sim.v().errand->returning; }));
    EXPECT_EQ(sim.v().load, j == Job::kMine ? load::kStone : load::kFruit);
    (j == Job::kMine ? mined : gathered) = true;
  }
  EXPECT_TRUE(gathered);
  EXPECT_TRUE(mined);
}

TEST(Farmer, WorksTwoToFourPointsOfTheFieldThenCarriesHome) {
  const Rect farm{110, 90, 122, 96};
  std::set<int> point_counts;
  std::set<uint8_t> motions;
  for (uint64_t seed = 1; seed <= 30 && !(seed > 6 && point_counts.size() == 3 && motions.size() == 3); ++seed) {
    Sim sim(1, 100, 100, seed * 0x8F1BBCDCull);
    sim.home().farms = {farm};
    while (!sim.v().errand) {
      sim.choose_next();
      sim.step();
    }
    const int points = sim.v().farm_left;
    EXPECT_GE(points, 2);
    EXPECT_LE(points, 4);
    point_counts.insert(points);
    int worked = 0;
    while (!sim.v().errand->returning) {
      const XZ goal = sim.v().errand->goal;
      EXPECT_GE(goal.x, farm.x0 + 0.8);
      EXPECT_LE(goal.x, farm.x1 - 0.8);
      EXPECT_GE(goal.z, farm.z0 + 0.8);
      EXPECT_LE(goal.z, farm.z1 - 0.8);
      ASSERT_TRUE(run_until(sim, [&] { return sim.v().errand->arrived; }));
      ++worked;
      const uint8_t w = sim.v().work;
      motions.insert(w);
      EXPECT_TRUE(w == work::kFarm || w == work::kFarm2 || w == work::kFarmPot);
      EXPECT_EQ(sim.v().item == item::kPot, w == work::kFarmPot);
      EXPECT_GE(sim.v().wait, 5 - 2 * kDt);
      EXPECT_LT(sim.v().wait, 9);
      ASSERT_TRUE(run_until(sim, [&] { return !sim.v().errand->arrived; }));
      EXPECT_NE(sim.v().item, item::kPot);
    }
    EXPECT_EQ(worked, points);
    EXPECT_EQ(sim.v().load, load::kCrop);
    ASSERT_TRUE(run_until(sim, [&] { return sim.v().errand->arrived; }));
    EXPECT_EQ(sim.v().load, load::kNone);
  }
  EXPECT_EQ(point_counts, (std::set<int>{2, 3, 4}));
  EXPECT_EQ(motions, (std::set<uint8_t>{0, 1, 2}));
}

TEST(Fisher, CastsTwoOrThreeTimesAndBringsFishWhenSomethingBit) {
  std::set<int> cast_counts;
  bool with_fish = false, without_fish = false;
  // Until both counts and both outcomes have shown up (a handful of seeds).
  for (uint64_t seed = 1; seed <= 60 && !(seed > 6 && cast_counts.size() == 2 && with_fish && without_fish); ++seed) {
    Sim sim(1, 100, 100, seed * 0x6C8E9CF5ull);
    sim.home().docks = {Dock{{100, 120}, {100, 130}}};
    sim.v().trade_kind = trade::kWater;
    for (int k = 0; k < 100 && !(sim.v().errand && sim.v().errand->fishing); ++k) {
      sim.choose_next();
      sim.step();
    }
    ASSERT_TRUE(sim.v().errand && sim.v().errand->fishing);
    EXPECT_EQ(sim.v().item, item::kPole);
    const Errand& e = *sim.v().errand;
    EXPECT_EQ(e.path, std::vector<XZ>{(XZ{100, 120.6})});
    // Near the far end, 0.45 to one side of the dock.
    EXPECT_NEAR(e.goal.z, 129.7, 1e-12);
    EXPECT_NEAR(std::abs(e.goal.x - 100), 0.45, 1e-12);

    ASSERT_TRUE(run_until(sim, [&] { return sim.v().errand->arrived; }));
    // Phases by their motion: 7 cast, 8 waiting, 9 or 10 reeling in.
    struct Run {
      uint8_t work;
      double len;
    };
    std::vector<Run> runs{{sim.v().work, 0}};
    while (!sim.v().errand->returning) {
      sim.step();
      if (sim.v().work == runs.back().work) runs.back().len += kDt;
      else runs.push_back({sim.v().work, kDt});
      ASSERT_LT(runs.size(), 20u);
    }
    runs.pop_back();  // the frame the fishing ended
    ASSERT_EQ(runs.size() % 3, 0u);
    const int casts = static_cast<int>(runs.size() / 3);
    cast_counts.insert(casts);
    bool bit = false;
    for (size_t k = 0; k < runs.size(); k += 3) {
      EXPECT_EQ(runs[k].work, work::kCast);
      EXPECT_NEAR(runs[k].len, 1.83, 2 * kDt);
      EXPECT_EQ(runs[k + 1].work, work::kBiteWait);
      EXPECT_GE(runs[k + 1].len, 6 - 2 * kDt);
      EXPECT_LE(runs[k + 1].len, 14 + 2 * kDt);
      const bool catch_ = runs[k + 2].work == work::kReelCatch;
      EXPECT_TRUE(catch_ || runs[k + 2].work == work::kReelEmpty);
      EXPECT_NEAR(runs[k + 2].len, catch_ ? 2.3 : 2.77, 2 * kDt);
      bit = bit || catch_;
    }
    EXPECT_EQ(sim.v().load, bit ? load::kFish : load::kNone);
    EXPECT_EQ(sim.v().item, bit ? item::kNone : item::kPole);
    (bit ? with_fish : without_fish) = true;
    // Back along the dock and home.
    ASSERT_TRUE(run_until(sim, [&] { return sim.v().errand->arrived; }));
    EXPECT_LE(hdist(sim.v().pos.x, sim.v().pos.z, 100 + 2.5, 100), 0.6 + 1e-9);
    ASSERT_TRUE(run_until(sim, [&] { return !sim.v().errand || !sim.v().errand->fishing; }));
  }
  EXPECT_EQ(cast_counts, (std::set<int>{2, 3}));
  EXPECT_TRUE(with_fish);
  EXPECT_TRUE(without_fish);
}

TEST(DayWalk, PushedAsideElevenTimesGivesUp) {
  Sim sim(1, 100, 100, 777);
  Villager& v = sim.v();
  v.errand = Errand{};
  v.errand->goal = {300, 100};
  v.target = {300, 100};
  v.item = item::kAxe;
  // An invisible wall pushes back every step (x + z changes).
  sim.place.pushes = [](Vec3& p) { p.x -= 0.05; };
  int pauses = 0;
  double t = 0;
  while (sim.vs.groups.at("s")[0].errand && sim.vs.groups.at("s")[0].errand->goal.x == 300) {
    const double w = sim.v().wait;
    sim.step();
    t += kDt;
    if (sim.v().wait > w + 0.2) ++pauses;
    ASSERT_LT(t, 200);
  }
  EXPECT_EQ(pauses, 11);
  EXPECT_EQ(sim.v().item, item::kNone);
}

TEST(DayWalk, SidestepsAfterAPush) {
  Sim sim(1, 100, 100, 4242);
  Villager& v = sim.v();
  v.pos = {100, 0, 100};
  v.errand = Errand{};
  v.errand->goal = {120, 100};
  v.target = {120, 100};
  bool pushed = false;
  sim.place.pushes = [&](Vec3& p) {
    if (!pushed && p.x > 101) {
      p.x -= 0.3;
      pushed = true;
    }
  };
  while (!pushed) sim.step();
  EXPECT_GE(sim.v().wait, 0.3);
  EXPECT_LT(sim.v().wait, 0.7);
  EXPECT_GE(sim.v().sidestep, 3);
  EXPECT_LT(sim.v().sidestep, 5);
  // After the pause it walks sideways (+-z) while the sidestep lasts.
  while (sim.v().wait > 0) sim.step();
  const Vec3 a = sim.v().pos;
  sim.step();
  sim.step();
  const Vec3 b = sim.v().pos;
  EXPECT_NEAR(std::abs(b.z - a.z), 2 * 1.3 * kDt, 1e-6);
  EXPECT_NEAR(b.x, a.x, 1e-4);
  EXPECT_EQ(sim.v().errand->blocked, 1u);
}

TEST(DayWalk, PushAlongTheDiagonalGoesUnnoticed) {
  // The push test compares x + z before and after: a push along (1, -1)
  // leaves the sum as it was.
  Sim sim(1, 100, 100, 31);
  sim.v().pos = {100, 0, 100};
  sim.v().target = {120, 100};
  sim.place.pushes = [](Vec3& p) {
    p.x += 0.25;
    p.z -= 0.25;
  };
  for (int i = 0; i < 30; ++i) sim.step();
  EXPECT_EQ(sim.v().sidestep, 0);
  EXPECT_EQ(sim.v().wait, 0);
}

}  // namespace
}  // namespace villagers
