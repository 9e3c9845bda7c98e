// Planning routes over small synthetic worlds: the centre, the deep-water
// swim with and without a far shore, the cliff proved by trial walks, a
// steep spot that can be walked round, and searches shared out to several
// threads that find what one thread finds, also when memory runs out on some
// of them.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/pilot/autopilot.hpp"
#include "netclient/pilot/ring_search.hpp"
#include "tests/sim/walker/fake_place.hpp"
#include "tests/support/refuse_threads.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace route_plan_test_unit {

namespace {

using pilot::Autopilot;
using pilot::Leg;
using pilot::Target;
using walker::test::FakePlace;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Expect {
  Leg leg;
  double x, z;
};

void expect_route(const Autopilot& a, const std::vector<Expect>& want) {
  ASSERT_EQ(a.waypoints.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(a.waypoints[i].leg, want[i].leg) << "waypoint " << i;
    EXPECT_NEAR(a.waypoints[i].x, want[i].x, 1e-9) << "waypoint " << i;
    EXPECT_NEAR(a.waypoints[i].z, want[i].z, 1e-9) << "waypoint " << i;
  }
}

std::vector<Expect> round_about(Leg leg, double x, double z) {
  return {{leg, x - 45, z - 35}, {leg, x + 45, z + 35}, {leg, x + 45, z - 35}, {leg, x - 45, z + 35}, {leg, x, z}};
}

// Dry land at height 5 with a channel of deep water (floor -10) from x = 1000
// to `far` (no end in z).
FakePlace channel(double far) {
  FakePlace p;
  p.ground = [far](double x, double) { return x >= 1000 && x < far ? -10.0 : 5.0; };
  return p;
}

// Flat ground at height 1 rising 2 per unit east of x = 1000, too steep to
// walk up anywhere.
FakePlace wall() {
  FakePlace p;
  p.ground = [](double x, double) { return x > 1000 ? 1 + 2 * (x - 1000) : 1.0; };
  return p;
}

TEST(RoutePlan, NothingToFindGivesTheNeutralRoute) {
  const FakePlace flat;
  const Autopilot a = Autopilot::plan(flat, {}, 5, 400, 400);
  EXPECT_TRUE(a.waypoints.empty());
  EXPECT_TRUE(a.texts.empty());
  EXPECT_TRUE(a.done());
  EXPECT_EQ(a.leg(), "");
  EXPECT_EQ(a.rng, 5u);
  EXPECT_EQ(a.anchor_x, 400);
  EXPECT_EQ(a.anchor_z, 400);
  // Nor around a position that is not a number.
  EXPECT_TRUE(Autopilot::plan(wall(), {}, 5, kNaN, 400).waypoints.empty());
}

TEST(RoutePlan, TheNearestSettlementIsTheCentre) {
  const FakePlace flat;
  struct Case {
    std::vector<Target> targets;
    const char* text;
    double x, z;
  };
  const Case cases[] = {
      // Equally near: the earlier one.
      {{{500, 500}, {300, 300}, {700, 700}}, "settlement at (500, 500)", 500, 500},
      {{{700, 700}, {410, 380}, {300, 300}}, "settlement at (410, 380)", 410, 380},
      // Positions that are not numbers are left out.
      {{{kNaN, 400}, {400, kInf}, {1233.6, 56.4}}, "settlement at (1234, 56)", 1233.6, 56.4},
  };
  for (const Case& c : cases) {
    const Autopilot a = Autopilot::plan(flat, c.targets, -9, 400, 400);
    ASSERT_EQ(a.texts.size(), 1u);
    EXPECT_EQ(a.texts[0], c.text);
    std::vector<Expect> want = round_about(Leg::Settlement, c.x, c.z);
    for (const Expect& e : round_about(Leg::Back, c.x, c.z)) want.push_back(e);
    expect_route(a, want);
    EXPECT_EQ(a.leg(), "settlement");
    EXPECT_EQ(a.rng, static_cast<uint64_t>(int64_t{-9}));
    EXPECT_EQ(a.anchor_x, 400);  // the player's position, not the centre's
  }
  // Only targets without a position: as if there were none.
  const Target none[] = {{kNaN, kNaN}};
  EXPECT_TRUE(Autopilot::plan(flat, none, 1, 400, 400).waypoints.empty());
}

TEST(RoutePlan, DeepWaterOutAndBack) {
  // From (960, 500) the first deep point is 40 east: (1000, 500). Shore 15
  // before it, swim-off 15 beyond; the far shore (x 1100) is 86 beyond the
  // swim-off point, so the far leg ends 15 further on land.
  const Autopilot a = Autopilot::plan(channel(1100), {}, 1, 960, 500);
  ASSERT_EQ(a.texts.size(), 1u);
  EXPECT_EQ(a.texts[0], "deep water at (1015, 500)");
  expect_route(a, {{Leg::Water, 985, 500},
                   {Leg::Water, 1015, 500},
                   {Leg::Water, 1116, 500},
                   {Leg::Water, 1015, 500},
                   {Leg::Water, 985, 500}});
  // No far shore within 150 of the swim-off point in any of the five
  // directions: out 40 beyond the deep point and back.
  const Autopilot b = Autopilot::plan(channel(3000), {}, 1, 960, 500);
  ASSERT_EQ(b.texts.size(), 1u);
  EXPECT_EQ(b.texts[0], "deep water at (1040, 500)");
  expect_route(b, {{Leg::Water, 985, 500}, {Leg::Water, 1040, 500}, {Leg::Water, 985, 500}});
}

TEST(RoutePlan, AFarShoreFoundOnATurnedHeading) {
  // The channel's far side is out of reach straight ahead, but land north of
  // z = 530 and east of x = 1100 lies within reach 0.4 rad to the left:
  // from the swim-off point (1015, 500), 94 along (cos 0.4, sin 0.4).
  FakePlace p;
  p.ground = [](double x, double z) { return x < 1000 || (x > 1100 && z > 530) ? 5.0 : -10.0; };
  const Autopilot a = Autopilot::plan(p, {}, 1, 960, 500);
  ASSERT_EQ(a.texts.size(), 1u);
  EXPECT_EQ(a.texts[0], "deep water at (1015, 500)");
  const double fx = 1015 + 109 * std::cos(0.4), fz = 500 + 109 * std::sin(0.4);
  expect_route(a, {{Leg::Water, 985, 500},
                   {Leg::Water, 1015, 500},
                   {Leg::Water, fx, fz},
                   {Leg::Water, 1015, 500},
                   {Leg::Water, 985, 500}});
}

TEST(RoutePlan, ACliffThatNoTrialWalkerClimbs) {
  // From (960, 500) the first steep point is (1004, 500), 44 east; uphill is
  // east, so the foot is 20 west of it and the top 10 east.
  const Autopilot a = Autopilot::plan(wall(), {}, 1, 960, 500);
  ASSERT_EQ(a.texts.size(), 1u);
  EXPECT_EQ(a.texts[0], "a cliff at (1004, 500)");
  expect_route(a, {{Leg::Slope, 984, 500},
                   {Leg::Cliff, 1014, 500},
                   {Leg::Slope, 1004, 530},
                   {Leg::Slope, 1024, 500},
                   {Leg::Slope, 1004, 500},
                   {Leg::Slope, 984, 500}});
}

TEST(RoutePlan, ASteepSpotThatCanBeWalkedRoundIsNoCliff) {
  // The wall of the test above, but only north of z = 499.8; south of it the
  // ground stays flat. The first candidate, (1004, 500), has its top at
  // (1014, 500): a trial walker starting 3 south of the foot reaches it
  // along the flat side. The next point of the ring, on the wall, is the
  // cliff.
  FakePlace p;
  p.ground = [](double x, double z) { return z >= 499.8 && x > 1000 ? 1 + 2 * (x - 1000) : 1.0; };
  const Autopilot a = Autopilot::plan(p, {}, 1, 960, 500);
  const double th = (1.0 / 47) * 2 * std::numbers::pi;  // point 1 of 47 on the ring of radius 44
  const double qx = 960 + 44 * std::cos(th), qz = 500 + 44 * std::sin(th);
  ASSERT_EQ(a.texts.size(), 1u);
  EXPECT_EQ(a.texts[0], "a cliff at (1004, 506)");
  ASSERT_EQ(a.waypoints.size(), 6u);
  EXPECT_NEAR(a.waypoints[4].x, qx, 1e-9);
  EXPECT_NEAR(a.waypoints[4].z, qz, 1e-9);
  EXPECT_EQ(a.waypoints[1].leg, Leg::Cliff);
}

TEST(RoutePlan, TheWholeTourInOrder) {
  // A settlement by the channel: its round, the swim, no cliff, the way back.
  const Target home[] = {{960, 500}};
  const Autopilot a = Autopilot::plan(channel(1100), home, 3, 900, 450);
  ASSERT_EQ(a.texts.size(), 2u);
  EXPECT_EQ(a.texts[0], "settlement at (960, 500)");
  EXPECT_EQ(a.texts[1], "deep water at (1015, 500)");
  std::vector<Expect> want = round_about(Leg::Settlement, 960, 500);
  for (Expect e : std::vector<Expect>{{Leg::Water, 985, 500},
                                      {Leg::Water, 1015, 500},
                                      {Leg::Water, 1116, 500},
                                      {Leg::Water, 1015, 500},
                                      {Leg::Water, 985, 500}})
    want.push_back(e);
  for (const Expect& e : round_about(Leg::Back, 960, 500)) want.push_back(e);
  expect_route(a, want);
  const std::string_view labels[] = {"settlement", "water", "back"};
  EXPECT_EQ(a.waypoints[0].label(), labels[0]);
  EXPECT_EQ(a.waypoints[5].label(), labels[1]);
  EXPECT_EQ(a.waypoints[14].label(), labels[2]);
  EXPECT_EQ(pilot::label(Leg::Slope), "slope");
  EXPECT_EQ(pilot::label(Leg::Cliff), "cliff");
}

// Two walls: east of x = 1200 and north of z = 1150 for x below 950. A
// search around (1000, 1000) meets the northern one first (on a smaller
// ring), though every ring starts in the east.
FakePlace two_walls() {
  FakePlace p;
  p.ground = [](double x, double z) {
    double h = 1;
    if (x > 1200) h = std::max(h, 1 + 2 * (x - 1200));
    if (z > 1150 && x < 950) h = std::max(h, 1 + 2 * (z - 1150));
    return h;
  };
  return p;
}

TEST(RoutePlan, ManyThreadsPlanWhatOneThreadPlans) {
  struct Case {
    const char* name;
    FakePlace place;
    std::vector<Target> targets;
    double x, z;
  };
  const Case cases[] = {
      {"channel", channel(1100), {{960, 500}}, 900, 450},
      {"wall", wall(), {}, 960, 500},
      {"two walls", two_walls(), {}, 1000, 1000},
      {"nothing", FakePlace(), {{400, 400}}, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Autopilot one = Autopilot::plan(c.place, c.targets, 9, c.x, c.z, 1);
    const auto expect_same = [&](unsigned threads) {
      const Autopilot many = Autopilot::plan(c.place, c.targets, 9, c.x, c.z, threads);
      EXPECT_EQ(many.texts, one.texts) << threads;
      ASSERT_EQ(many.waypoints.size(), one.waypoints.size()) << threads;
      for (size_t i = 0; i < one.waypoints.size(); ++i) {
        EXPECT_EQ(many.waypoints[i].leg, one.waypoints[i].leg);
        EXPECT_EQ(many.waypoints[i].x, one.waypoints[i].x);
        EXPECT_EQ(many.waypoints[i].z, one.waypoints[i].z);
      }
    };
    for (unsigned threads : {2u, 3u, 8u, 0u}) expect_same(threads);
    // Helpers the system refuses leave their share to the threads it gives.
    for (const int allowed : {0, 2}) {
      SCOPED_TRACE(allowed);
      const test_support::RefuseThreads refused(allowed, "zelk-pilot");
      expect_same(8);
    }
  }
  const Autopilot north = Autopilot::plan(two_walls(), {}, 9, 1000, 1000, 8);
  ASSERT_EQ(north.texts.size(), 1u);
  EXPECT_EQ(north.waypoints[1].leg, Leg::Cliff);
  EXPECT_GT(north.waypoints[1].z, 1150) << "the nearer wall, though points of later rings are tried at once";
}

// A place whose answers run out of memory on the search's helpers: the
// first few (a shortage that a run on fewer threads no longer meets) or
// every one (only the calling thread gets through).
class ShortPlace final : public walker::Place {
 public:
  ShortPlace(const walker::Place& inner, int shortages)
      : inner_(inner), lasting_(shortages < 0), left_(shortages) {}

  double height(double x, double z) const override { return check(), inner_.height(x, z); }
  double water(double x, double z) const override { return check(), inner_.water(x, z); }
  double standing(double x, double z) const override { return check(), inner_.standing(x, z); }
  walker::Flow flow(double x, double z) const override { return check(), inner_.flow(x, z); }
  std::optional<double> floor(double x, double z) const override { return check(), inner_.floor(x, z); }
  std::optional<double> ladder(double x, double z) const override { return check(), inner_.ladder(x, z); }
  void collide(walker::Vec3& pos) const override { check(), inner_.collide(pos); }
  void collide_mount(walker::Vec3& pos, double yaw) const override { check(), inner_.collide_mount(pos, yaw); }
  double warm(double x, double y, double z) const override { return check(), inner_.warm(x, y, z); }

  mutable std::atomic<int> short_answers{0};

 private:
  void check() const {
    if (std::this_thread::get_id() == caller_) return;
    if (lasting_ || left_.fetch_sub(1) > 0) {
      short_answers.fetch_add(1);
      throw std::bad_alloc();
    }
  }
  const walker::Place& inner_;
  const std::thread::id caller_ = std::this_thread::get_id();
  const bool lasting_;
  mutable std::atomic<int> left_;
};

// Memory that runs out on several of the search's threads: the runs of
// points left are searched again on fewer, down to the calling thread
// alone, and the plan is the one thread's.
TEST(RoutePlan, AShortageOnSeveralThreadsPlansWhatOneThreadPlans) {
  const FakePlace walls = two_walls();
  const FakePlace water = channel(1100);
  struct Case {
    const char* name;
    const FakePlace& place;
    double x, z;
    int shortages;  // negative: every answer on a helper
  };
  const Case cases[] = {
      {"two walls, a few", walls, 1000, 1000, 5},
      {"two walls, lasting", walls, 1000, 1000, -1},
      {"channel, lasting", water, 900, 450, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Autopilot one = Autopilot::plan(c.place, {}, 9, c.x, c.z, 1);
    ASSERT_FALSE(one.texts.empty());
    const ShortPlace short_place(c.place, c.shortages);
    const Autopilot many = Autopilot::plan(short_place, {}, 9, c.x, c.z, 8);
    EXPECT_GT(short_place.short_answers.load(), 0);
    EXPECT_EQ(many.texts, one.texts);
    ASSERT_EQ(many.waypoints.size(), one.waypoints.size());
    for (size_t i = 0; i < one.waypoints.size(); ++i) {
      EXPECT_EQ(many.waypoints[i].leg, one.waypoints[i].leg);
      EXPECT_EQ(many.waypoints[i].x, one.waypoints[i].x);
      EXPECT_EQ(many.waypoints[i].z, one.waypoints[i].z);
    }
  }
}

// The ring search alone: points pass by a hash of their position, rarely;
// the earliest points are slow, so that other threads find later passing
// points first, and a test told that its point no longer matters answers
// nonsense, which must not count. The answer is always the first passing
// point in order.
TEST(RingSearch, TheFirstPassingPointWhateverTheThreads) {
  using pilot::detail::Ring;
  using pilot::detail::XZ;
  using Found = std::pair<double, double>;
  std::vector<Ring> rings;
  for (int r = 8; r <= 600; r += 8) rings.push_back({static_cast<double>(r), std::ceil(r * 0.8)});
  const XZ centre{4000, 4000};
  const auto search = [&](uint64_t salt, unsigned threads) {
    pilot::detail::RingSearch<Found> s(centre, rings);
    pilot::detail::on_threads(threads, s.runs(), [&](std::size_t i) {
      s.run(i, [salt](XZ p, XZ, const auto& wanted) -> std::optional<Found> {
        if (std::hypot(p.x - 4000, p.z - 4000) < 40) std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (!wanted()) return Found{-1, -1};
        uint64_t h = std::bit_cast<uint64_t>(p.x) * 0x9E3779B97F4A7C15ull ^ std::bit_cast<uint64_t>(p.z) ^ salt;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        if (h % 3000 != 0) return std::nullopt;
        return Found{p.x, p.z};
      });
    });
    return s.result();
  };
  int passed = 0;
  for (uint64_t salt = 1; salt <= 24; ++salt) {
    const std::optional<Found> one = search(salt, 1);
    passed += one.has_value();
    for (unsigned threads : {2u, 4u, 8u}) EXPECT_EQ(search(salt, threads), one) << "salt " << salt << ", " << threads;
  }
  EXPECT_GT(passed, 12);
  // No ring, or no passing point: none.
  const auto never = [](XZ, XZ, const auto&) -> std::optional<int> { return std::nullopt; };
  pilot::detail::RingSearch<int> none(centre, rings);
  pilot::detail::on_threads(4, none.runs(), [&](std::size_t i) { none.run(i, never); });
  EXPECT_FALSE(none.result());
  pilot::detail::RingSearch<int> empty(centre, std::vector<Ring>{});
  EXPECT_EQ(empty.runs(), 0u);
  pilot::detail::on_threads(4, empty.runs(), [&](std::size_t i) { empty.run(i, never); });
  EXPECT_FALSE(empty.result());
}

}  // namespace

}  // namespace route_plan_test_unit
