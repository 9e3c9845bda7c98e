// The villagers' frame loop: citizen counts, knock-downs, twins, flight,
// the campfire at night, freezing far from the camera, and malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "sim/js/math.hpp"
#include "sim/villagers/villagers.hpp"
#include "tests/sim/villagers/fake_place.hpp"

namespace villagers {
namespace {

using test::hdist;
using test::kDt;
using test::Sim;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Sync, CitizenCountGivesVillagers) {
  struct Case {
    double citizens;
    size_t villagers;
  };
  // The count is rounded down and held to 0 through 10, with NaN giving 0 and infinity 10. Each
  // case starts from a group of 5, so 12.7 tests growing and 3.9 tests shrinking.
  const Case cases[] = {{12.7, 10}, {3.9, 3}, {1, 1}, {0.99, 0}, {0, 0}, {-1, 0}, {kNaN, 0}, {kInf, 10}};
  for (const Case& c : cases) {
    Villagers vs;
    std::vector<Home> homes(1);
    homes[0].id = "a";
    homes[0].citizens = 5;
    vs.sync(homes);
    ASSERT_EQ(vs.groups.at("a").size(), 5u);
    homes[0].citizens = c.citizens;
    vs.sync(homes);
    EXPECT_EQ(vs.groups.at("a").size(), c.villagers) << c.citizens;
    EXPECT_EQ(vs.total(), c.villagers);
  }
}

TEST(Sync, SurvivorsKeepStateAndVanishedSettlementsGo) {
  std::vector<Home> homes(2);
  homes[0].id = "a";
  homes[0].citizens = 4;
  homes[1].id = "b";
  homes[1].citizens = 2;
  Villagers vs;
  EXPECT_FALSE(vs.rng.has_value());
  vs.sync(homes);
  ASSERT_TRUE(vs.rng.has_value());
  // A wait of 42 marks this villager. The whole record is compared after the shrink, and the same
  // kind of mark would show if a dropped villager came back.
  vs.groups.at("a")[1].wait = 42;
  const Villager keep = vs.groups.at("a")[1];

  homes[0].citizens = 2;
  homes.pop_back();
  vs.sync(homes);
  ASSERT_EQ(vs.groups.size(), 1u);
  ASSERT_EQ(vs.groups.at("a").size(), 2u);
  EXPECT_EQ(vs.groups.at("a")[1], keep);

  // Grown again, index 2 is a new villager, not the dropped one.
  homes[0].citizens = 3;
  // Only the count changed between these syncs, so a new villager at index 2 must start with its
  // wait at 0.
  vs.sync(homes);
  EXPECT_EQ(vs.groups.at("a")[2].wait, 0);

  vs.sync({});
  EXPECT_TRUE(vs.groups.empty());
}

TEST(Sync, NewVillagersByIndex) {
  std::vector<Home> homes(1);
  homes[0].id = "s";
  homes[0].x = 500;
  homes[0].z = -200;
  homes[0].citizens = 10;
  Villagers vs;
  vs.sync(homes);
  // Trades repeat every eight indexes and kinds every four, so fisher and water share kind 0, and
  // potter and elder share kind 3.
  const char* trades[] = {"farm", "fisher", "potter", "wood", "farm", "water", "elder", "wood", "farm", "fisher"};
  const uint8_t kinds[] = {2, 0, 3, 1, 2, 0, 3, 1, 2, 0};
  const auto& g = vs.groups.at("s");
  for (uint32_t i = 0; i < 10; ++i) {
    const Villager& v = g[i];
    EXPECT_EQ(v.trade, trades[i]);
    EXPECT_EQ(v.trade_kind, kinds[i]);
    EXPECT_EQ(v.home, (XZ{500, -200}));
    EXPECT_LE(hdist(v.pos.x, v.pos.z, 500, -200), 21.6);
    EXPECT_EQ(v.pos.y, 0);
    EXPECT_LE(hdist(v.target.x, v.target.z, 500, -200), 27);
    EXPECT_GE(v.fire_timer, 3);
    EXPECT_LT(v.fire_timer, 13);
    // Seats depend on the index alone and use no draws. Radii cycle through 2.4, 2.85 and 3.3, and
    // indexes 2, 5 and 8 stand instead of sitting.
    EXPECT_EQ(v.seat_angle, 2.4 * i);
    EXPECT_EQ(v.seat_radius, 2.4 + 0.45 * (i % 3));
    EXPECT_EQ(v.sits, i % 3 != 2);
    EXPECT_EQ(v.item, item::kNone);
    EXPECT_EQ(v.work, work::kNone);
    EXPECT_EQ(v.check_timer, 1.0);
    EXPECT_TRUE(std::isinf(v.best_dist));
    EXPECT_FALSE(v.water_spot.searched);
  }
  // The five draws of the first villager, in their order.
  Rng r;
  // A fresh Rng starts from the same seed as the one sync creates. Declarators in one statement
  // are evaluated left to right, so these calls replay the draws in order: start angle and radius,
  // fire timer, then target angle and radius. Reordering the draws in sync breaks the exact
  // comparisons below.
  const double a1 = 6.283185307179586 * r.next(), r1 = 21.6 * r.next(), fire = 3 + 10 * r.next();
  const double a2 = 6.283185307179586 * r.next(), r2 = 27 * r.next();
  EXPECT_EQ(g[0].pos.x, 500 + r1 * js::math::cos_v8(a1));
  EXPECT_EQ(g[0].pos.z, -200 + r1 * js::math::sin_v8(a1));
  EXPECT_EQ(g[0].fire_timer, fire);
  EXPECT_EQ(g[0].target.x, 500 + r2 * js::math::cos_v8(a2));
  EXPECT_EQ(g[0].target.z, -200 + r2 * js::math::sin_v8(a2));
}

TEST(Rng, XorshiftStream) {
  // The stream from its seed: s ^= s << 13; s ^= s >> 7; s ^= s << 17.
  uint64_t s = Rng::kSeed;
  Rng r;
  for (int i = 0; i < 1000; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    const double u = r.next();
    // The shift keeps the top 53 bits, as many as a double holds exactly, and the divisor is 2^53.
    // The largest result is therefore (2^53 - 1) / 2^53, still below 1.
    ASSERT_EQ(u, static_cast<double>(s >> 11) / 9007199254740992.0);
    ASSERT_GE(u, 0);
    ASSERT_LT(u, 1);
  }
  EXPECT_EQ(pick(0, 6), 0u);
  EXPECT_EQ(pick(0.5, 6), 3u);
  // The largest value next() can return. Its product with 6 rounds to the double just below 6, so
  // the index stays at 5 and within a list of six.
  EXPECT_EQ(pick(0.9999999999999999, 6), 5u);
  EXPECT_EQ(pick(0.9999999999999999, 1), 0u);
}

TEST(Down, LiesDownThenGetsUpNearHome) {
  Sim sim(3);
  sim.v(1).errand = Errand{};
  sim.v(1).load = load::kWood;
  sim.vs.down("s", 1, XZ{110, 100}, 103, 104, 2500);
  Villager& v = sim.v(1);
  EXPECT_FALSE(v.errand);
  EXPECT_EQ(v.load, load::kNone);
  EXPECT_EQ(v.pos.x, 103);
  EXPECT_EQ(v.pos.z, 104);
  // Faces the striker: (-sin h, -cos h) points from (103, 104) toward (110, 100).
  EXPECT_NEAR(-std::sin(v.yaw), 7 / std::hypot(7.0, 4.0), 1e-12);
  EXPECT_NEAR(-std::cos(v.yaw), -4 / std::hypot(7.0, 4.0), 1e-12);
  EXPECT_EQ(v.down_until, 2.5);

  sim.place.ground = [](double, double) { return 3.0; };
  // Steps of 1/8 s add up exactly: down while the clock is below 2.5.
  int down_frames = 0;
  for (;;) {
    sim.step(0.125);
    const Shown* s = sim.shown(1);
    ASSERT_NE(s, nullptr);
    if (s->state_code != state::kDown) break;
    EXPECT_EQ(s->x, 103);
    EXPECT_EQ(s->y, 3.0);
    ++down_frames;
    // Leaves the loop after the last frame on the ground, so the camera can be moved away before
    // the step that reaches 2.5. The exact comparison works because multiples of 1/8 have no
    // rounding error.
    if (sim.vs.clock == 2.375) break;
  }
  EXPECT_EQ(down_frames, 19);
  // It gets up while the camera is away: 4 from the home point, y = 0.
  sim.camera = {5000, 0, 5000};
  // Distance from the camera does not delay getting up. The height stays 0 here and takes the
  // ground's 3.0 once the villager is shown again.
  sim.step(0.125);
  EXPECT_EQ(sim.vs.clock, 2.5);
  EXPECT_EQ(sim.v(1).down_until, 0);
  EXPECT_NEAR(hdist(sim.v(1).pos.x, sim.v(1).pos.z, 100, 100), 4, 1e-12);
  EXPECT_EQ(sim.v(1).pos.y, 0);
  EXPECT_FALSE(sim.v(1).errand);
  EXPECT_EQ(sim.shown(1), nullptr);
  sim.camera = {100, 0, 100};
  sim.step(0.125);
  ASSERT_NE(sim.shown(1), nullptr);
  EXPECT_NE(sim.shown(1)->state_code, state::kDown);
  EXPECT_EQ(sim.shown(1)->y, 3.0);
}

TEST(Down, IgnoredOrSafeForBadInput) {
  Sim sim(5);
  const Villager before = sim.v(4);
  // One past the last index, then an unknown settlement, then the largest index. None of them may
  // throw or touch the last villager.
  sim.vs.down("s", 5, std::nullopt, 0, 0, 1000);
  sim.vs.down("t", 0, std::nullopt, 0, 0, 1000);
  sim.vs.down("s", std::numeric_limits<uint64_t>::max(), std::nullopt, 0, 0, 1000);
  EXPECT_EQ(sim.v(4), before);

  // No striker: heading 0. A non-finite place keeps the villager where it
  // is; a striker that gives no finite heading gives 0.
  sim.v(2).yaw = 1;
  sim.vs.down("s", 2, std::nullopt, 90, 95, 1000);
  EXPECT_EQ(sim.v(2).yaw, 0);
  const Vec3 at = sim.v(3).pos;
  sim.vs.down("s", 3, XZ{kNaN, 0}, kNaN, kInf, 1000);
  EXPECT_EQ(sim.v(3).pos, at);
  EXPECT_EQ(sim.v(3).yaw, 0);
  EXPECT_EQ(sim.v(3).down_until, 1.0);
  // Twenty seconds of frames, well past the one second on the ground, so getting up and walking
  // off are checked for finite values too.
  for (int i = 0; i < 200; ++i) sim.step(0.1);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(std::isfinite(sim.v(i).pos.x) && std::isfinite(sim.v(i).pos.z)) << i;
    EXPECT_TRUE(std::isfinite(sim.v(i).yaw)) << i;
  }
}

// Points that are not numbers in the state (a farm, a dock, the campfire,
// the home point itself) never leave a villager at a position or heading
// that is not finite.
TEST(Update, MalformedHomesKeepVillagersFinite) {
  Sim sim(4);
  sim.home().farms = {Rect{kNaN, 0, kInf, 10}};
  sim.home().docks = {Dock{{kNaN, kNaN}, {1, 1}}};
  for (uint32_t i = 0; i < 4; ++i) {
    sim.choose_next(i);
    // Even indexes farm and odd ones carry water, so both the broken field and the broken dock are
    // open to be chosen.
    sim.v(i).trade_kind = i % 2 ? trade::kWater : trade::kFarm;
  }
  sim.vs.down("s", 3, std::nullopt, 100, 100, 500);
  for (int i = 0; i < 60 * 40; ++i) {
    // The bad input comes in stages: a campfire without a finite x at 10 s, a danger without a
    // finite z next to a sound one at 20 s, and a home without a finite x at 30 s. Villager 2 is
    // knocked down for 0.1 s at that last stage, so it has to get up beside a home that has no
    // usable place.
    if (i == 60 * 10) {
      sim.home().campfire = XZ{kNaN, 100};
      sim.night = true;
    }
    if (i == 60 * 20) sim.dangers = {XZ{100, kNaN}, XZ{120, 100}};
    if (i == 60 * 30) {
      sim.dangers.clear();
      sim.night = false;
      sim.home().x = kNaN;
      sim.vs.down("s", 2, std::nullopt, 100, 100, 100);
    }
    sim.step();
    // Bad input must not make a villager vanish either: all four are expected in each frame.
    ASSERT_EQ(sim.last.shown.size(), 4u) << i;
    for (const Shown& s : sim.last.shown) {
      ASSERT_TRUE(std::isfinite(s.x) && std::isfinite(s.z) && std::isfinite(s.yaw)) << s.key << " frame " << i;
    }
  }
}

TEST(Update, FrozenFarFromTheCamera) {
  Sim sim(4);
  for (int i = 0; i < 120; ++i) sim.step();
  sim.camera = {400, 0, 100};  // 300 away
  std::vector<Villager> before = sim.vs.groups.at("s");
  for (int i = 0; i < 600; ++i) {
    sim.step();
    EXPECT_TRUE(sim.last.shown.empty());
  }
  // A frozen villager still has these two flags cleared, so they are cleared in the copy before
  // comparing. All other fields must match exactly, timers included.
  for (Villager& v : before) {
    v.beat = false;
    v.visible = false;
  }
  EXPECT_EQ(sim.vs.groups.at("s"), before);
  // The clock runs on while villagers are frozen: 120 + 600 frames make 12 s.
  EXPECT_NEAR(sim.vs.clock, 720 * kDt, 1e-9);
}

TEST(Update, NonFiniteFrameTimeCountsNothing) {
  Sim sim(2);
  sim.step(0.5);
  // Each of these counts as a frame of length 0, so neither the clock nor the position moves.
  for (double dt : {kNaN, kInf, -1.0}) {
    const Vec3 p = sim.v(0).pos;
    sim.step(dt);
    EXPECT_EQ(sim.vs.clock, 0.5);
    EXPECT_EQ(sim.v(0).pos, p);
  }
}

TEST(Update, SettlementsWithoutGroupsAreSkipped) {
  Sim sim(2);
  Home other;
  other.id = "t";
  other.x = 100;
  other.z = 100;
  other.citizens = 5;
  sim.homes.push_back(other);  // not synced yet
  sim.step();
  EXPECT_EQ(sim.last.shown.size(), 2u);
  // Searching backwards from position 0 can match only at the start of the key, which makes this a
  // prefix test.
  for (const Shown& s : sim.last.shown) EXPECT_EQ(s.key.rfind("vil:s:", 0), 0u);
}

TEST(Twins, NearTwinSnapsAndHides) {
  Sim sim(2);
  const Vec3 p = sim.v(1).pos;
  // Two units is inside the snapping distance, which the run in the next test shows to be 2.5.
  sim.twins[{"s", 1}] = Twin{p.x + 2.0, p.z, false};
  sim.step();
  EXPECT_EQ(sim.shown(1), nullptr);
  EXPECT_NE(sim.shown(0), nullptr);
  EXPECT_TRUE(sim.last.hide.empty());
  EXPECT_TRUE(sim.v(1).snapped);
  EXPECT_FALSE(sim.v(1).visible);
  EXPECT_EQ(sim.v(1).pos.x, p.x + 2.0);
  // It keeps following the twin while there is one.
  sim.twins[{"s", 1}] = Twin{p.x + 30, p.z, false};
  sim.step();
  EXPECT_EQ(sim.v(1).pos.x, p.x + 30);
  EXPECT_EQ(sim.shown(1), nullptr);
  // The twin gone, it is drawn again from there.
  sim.twins.clear();
  sim.step();
  EXPECT_FALSE(sim.v(1).snapped);
  ASSERT_NE(sim.shown(1), nullptr);
}

TEST(Twins, FarTwinIsRunToAndHidden) {
  Sim sim(1);
  Villager& v = sim.v();
  v.pos = {100, 0, 100};
  v.errand = Errand{};
  v.load = load::kWood;
  sim.twins[{"s", 0}] = Twin{110, 100, false};
  int frames = 0;
  // The snapping frame is left out of the count. At 5.5 / 60 a frame, 7.5 units take 81.8 frames,
  // so 82 are spent running. In those frames the villager is drawn and its twin's "cit:" key is
  // hidden; after the snap the roles swap.
  while (!sim.v().snapped && frames < 1000) {
    const Vec3 before = sim.v().pos;
    sim.step();
    if (sim.v().snapped) break;
    ++frames;
    const Shown* s = sim.shown();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->state_code == state::kIdle || s->state_code == state::kLaden);
    EXPECT_EQ(sim.last.hide, std::vector<std::string>{"cit:s:0"});
    EXPECT_NEAR(sim.v().pos.x - before.x, 5.5 * kDt, 1e-9);
    EXPECT_FALSE(sim.v().errand);
  }
  // 7.5 to go at 5.5 a second, then it snaps.
  EXPECT_EQ(frames, static_cast<int>(std::ceil(7.5 / (5.5 * kDt))));
  EXPECT_EQ(sim.shown(), nullptr);
  EXPECT_TRUE(sim.last.hide.empty());
}

TEST(Twins, RunLastsAtMostEightSeconds) {
  Sim sim(1);
  sim.v().pos = {100, 0, 100};
  sim.twins[{"s", 0}] = Twin{110, 100, false};
  // A wall holds the villager where it stands.
  sim.place.pushes = [](Vec3& p) { p.x = 100; p.z = 100; };
  int running = 0;
  for (int i = 0; i < 1000 && !sim.v().snapped; ++i) {
    sim.step();
    if (!sim.last.hide.empty()) ++running;
  }
  EXPECT_TRUE(sim.v().snapped);
  // The run is given up after 480 frames, and the villager then jumps to the twin although the
  // wall still holds it.
  EXPECT_NEAR(running * kDt, 8.0, 2 * kDt);
  EXPECT_EQ(sim.v().pos.x, 110);
}

TEST(Twins, FarFromCameraSnapsAtOnce) {
  Sim sim(1);
  sim.camera = {100, 0, 500};
  sim.twins[{"s", 0}] = Twin{110, 100, false};
  sim.step();
  EXPECT_TRUE(sim.v().snapped);
  EXPECT_TRUE(sim.last.hide.empty());
}

TEST(Twins, DeadTwinHandsOverToASpareLiveOne) {
  Sim sim(3);
  sim.twins[{"s", 1}] = Twin{101, 100, true};
  // Index 7 lies beyond the three villagers, yet its twin is remembered. That makes it the spare
  // that villager 1 takes over once its own dead twin is gone.
  sim.twins[{"s", 7}] = Twin{150, 160, false};  // no villager of its own
  sim.step();
  EXPECT_TRUE(sim.v(1).twin_dead);
  ASSERT_EQ(sim.vs.remembered.at("s").size(), 2u);
  sim.twins.erase({"s", 1});
  sim.step();
  EXPECT_FALSE(sim.v(1).twin_dead);
  // The tolerance leaves room for one frame of walking after the handover, about 0.02 at 1.3 a
  // second.
  EXPECT_NEAR(sim.v(1).pos.x, 150, 0.05);
  EXPECT_NEAR(sim.v(1).pos.z, 160, 0.05);
  // The remembered twins go once no current index has a twin.
  EXPECT_FALSE(sim.vs.remembered.contains("s"));

  // A twin with no finite position counts as none.
  sim.twins[{"s", 0}] = Twin{kNaN, 100, false};
  sim.step();
  EXPECT_FALSE(sim.v(0).snapped);
  EXPECT_TRUE(std::isfinite(sim.v(0).pos.x));
}

TEST(Flight, LooksAtTheDangerThenRunsToTheFarSideOfTheFire) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    // Several seeds are used because the start of the flee time is drawn from -0.6 to 0. Standing
    // until it passes 1.4 therefore lasts between 1.4 and 2.0 s.
    Sim sim(3, 100, 100, seed * 0x1234567ull);
    sim.home().campfire = XZ{104, 100};
    for (int i = 0; i < 60; ++i) sim.step();
    sim.v(0).errand = Errand{};
    sim.v(0).load = load::kWood;
    const XZ danger{100, 250};  // 150 from home
    sim.dangers = {danger};
    sim.step();
    EXPECT_FALSE(sim.v(0).errand);
    EXPECT_EQ(sim.v(0).load, load::kNone);
    ASSERT_TRUE(sim.v(0).flee.has_value());
    // One frame has already been added to the flee time, so taking it off gives back the drawn
    // start.
    const double start = *sim.v(0).flee - kDt;
    EXPECT_GE(start, -0.6);
    EXPECT_LE(start, 0);
    // It stands and turns to face the danger until the flee time passes 1.4.
    double t = kDt;
    while (sim.v(0).speed == 0 && t < 5) {
      sim.step();
      t += kDt;
    }
    EXPECT_GE(t, 1.4);
    EXPECT_LE(t, 2.0 + 2 * kDt);
    for (int i = 0; i < 60 * 30; ++i) sim.step();
    for (uint32_t i = 0; i < 3; ++i) {
      const Villager& v = sim.v(i);
      // The ring is 0.6 wider than the villager's night seat. The danger lies toward +z from the
      // fire at z = 100, so the far side has smaller z.
      EXPECT_NEAR(hdist(v.pos.x, v.pos.z, 104, 100), v.seat_radius + 0.6, 0.41);
      EXPECT_LT(v.pos.z, 99);                  // on the side away from the danger
      EXPECT_NEAR(-std::cos(v.yaw), 1, 0.01);  // and facing it (+z)
      EXPECT_EQ(sim.shown(i)->state_code, state::kIdle);
    }
  }
}

TEST(Flight, DangerOutOfRangeOrGone) {
  Sim sim(1);
  // The range is exclusive: 160 does not start a flight, while 159.9 does.
  sim.dangers = {XZ{100, 260}};  // exactly 160 away
  sim.step();
  EXPECT_FALSE(sim.v().flee);
  sim.dangers = {XZ{100, 259.9}};
  sim.step();
  EXPECT_TRUE(sim.v().flee);
  sim.dangers.clear();
  sim.step();
  EXPECT_FALSE(sim.v().flee);
}

TEST(Night, SitOrStandAndGestureAtTheFire) {
  Sim sim(3);
  sim.home().campfire = XZ{110, 100};
  sim.night = true;
  std::vector<double> gesture_starts, gesture_lens;
  double t = 0, started = -1;
  for (int i = 0; i < 60 * 120; ++i) {
    sim.step();
    t += kDt;
    const Shown* s2 = sim.shown(2);
    ASSERT_NE(s2, nullptr);
    // Villager 2 is watched because it stands at the fire, so the gesture shows in its state code;
    // seated villagers report kSeated. The start and end of each gesture are found from the change
    // of code between frames.
    if (s2->state_code == work::kGesture && started < 0) {
      started = t;
      gesture_starts.push_back(t);
    } else if (s2->state_code != work::kGesture && started >= 0) {
      gesture_lens.push_back(t - started);
      started = -1;
    }
  }
  EXPECT_EQ(sim.shown(0)->state_code, state::kSeated);
  EXPECT_EQ(sim.shown(1)->state_code, state::kSeated);
  EXPECT_NE(sim.shown(2)->state_code, state::kSeated);
  for (uint32_t i = 0; i < 3; ++i) {
    const Villager& v = sim.v(i);
    EXPECT_LE(std::abs(hdist(v.pos.x, v.pos.z, 110, 100) - v.seat_radius), 0.31);
  }
  // A gesture and its pause last at most 1.4 + 20 = 21.4 s, so four starts fit in the 120 s even
  // after the walk to the fire.
  ASSERT_GE(gesture_starts.size(), 4u);
  for (double len : gesture_lens) EXPECT_NEAR(len, 1.4, 2 * kDt);
  for (size_t k = 1; k < gesture_starts.size(); ++k) {
    // The time between two starts includes the first gesture, so its 1.4 s is taken off to leave
    // the pause.
    const double gap = gesture_starts[k] - gesture_starts[k - 1] - 1.4;
    EXPECT_GE(gap, 8 - 2 * kDt);
    EXPECT_LE(gap, 20 + 2 * kDt);
  }
  // Morning: back to the day routine.
  sim.night = false;
  sim.step();
  EXPECT_FALSE(sim.v(0).seated);
  EXPECT_NE(sim.shown(0)->state_code, state::kSeated);
}

TEST(Night, BlockedSeatsAndAStuckWalk) {
  Sim sim(1);
  sim.home().campfire = XZ{110, 100};
  sim.night = true;
  // The first seat (angle 0, radius 2.4) is built over: the next one, half a
  // radian on, is taken.
  sim.place.blocked = [](double x, double z) { return hdist(x, z, 112.4, 100) < 0.1; };
  for (int i = 0; i < 60 * 60; ++i) sim.step();
  const XZ seat{110 + 2.4 * js::math::cos_v8(0.5), 100 + 2.4 * js::math::sin_v8(0.5)};
  EXPECT_LE(hdist(sim.v().pos.x, sim.v().pos.z, seat.x, seat.z), 0.3);
  EXPECT_EQ(sim.shown()->state_code, state::kSeated);

  // Held back by a wall, it gives up after 6 s without progress and sits
  // where it stands.
  Sim held(1);
  held.home().campfire = XZ{130, 100};
  held.night = true;
  held.v().pos = {100, 0, 100};
  held.place.pushes = [](Vec3& p) { p.x = std::min(p.x, 110.0); };
  double t = 0;
  // Speed is 0 before the first step as well, so the test on t lets the loop begin.
  while (held.v().speed != 0 || t == 0) {
    held.step();
    t += kDt;
    ASSERT_LT(t, 60);
  }
  EXPECT_EQ(held.shown()->state_code, state::kSeated);
  EXPECT_LT(held.v().pos.x, 110.0 + 1e-9);
  // The walk from x = 100 to the wall at 110 takes 10 / 1.3 = 7.7 s at walking speed, and the 6 s
  // without progress bring it to about 13.7.
  EXPECT_NEAR(t, 10 / 1.3 + 6, 0.5);
}

TEST(Night, WithoutCampfireNoRetreat) {
  Sim sim(1);
  sim.night = true;
  sim.v().errand = Errand{};
  sim.v().errand->goal = {130, 100};
  // The target is 30 away, so the errand cannot end by arrival in this single step. Its loss would
  // mean that night alone had cancelled it.
  sim.v().target = {130, 100};
  sim.step();
  EXPECT_TRUE(sim.v().errand);
}

TEST(Worked, VisibleVillagersThatStruck) {
  Villagers vs;
  std::vector<Home> homes(2);
  homes[0].id = "b";
  homes[0].citizens = 3;
  homes[1].id = "a";
  homes[1].citizens = 2;
  vs.sync(homes);
  vs.groups.at("b")[2].beat = true;
  vs.groups.at("b")[2].visible = true;
  vs.groups.at("b")[0].beat = true;  // not visible
  vs.groups.at("a")[1].beat = true;
  vs.groups.at("a")[1].visible = true;
  // Both flags are needed, and keys come in the order the settlements were synced, "b" before "a",
  // not in alphabetical order.
  EXPECT_EQ(worked(vs), (std::vector<std::string>{"vil:b:2", "vil:a:1"}));
}

TEST(StateCode, FirstRuleThatApplies) {
  struct Case {
    double down_until;
    bool seated;
    double speed;
    uint8_t work, load, code;
  };
  // The rows share values so that one field decides each step. Being down beats being seated, and
  // seated and work codes count only at speed 0: the third row moves at speed 1, so its load
  // decides. With no load either, the code is idle.
  const Case cases[] = {
      {1, true, 0, 3, 2, state::kDown},       {0, true, 0, 3, 2, state::kSeated},
      {0, true, 1, 3, 2, state::kLaden},      {0, false, 0, 3, 2, 3},
      {0, false, 1.3, 3, 0, state::kIdle},    {0, false, 0, work::kNone, 0, state::kIdle},
      {0, false, 0, work::kNone, 6, state::kLaden},
  };
  for (const Case& c : cases) {
    Villager v;
    v.down_until = c.down_until;
    v.seated = c.seated;
    v.speed = c.speed;
    v.work = c.work;
    v.load = c.load;
    EXPECT_EQ(state_code(v), c.code);
  }
}

}  // namespace
}  // namespace villagers
