// Water, canoe, glider, horse and steep-ground scenarios of the walker.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "fake_place.hpp"
#include "sim/walker/constants.hpp"
#include "sim/walker/walker.hpp"

namespace {

using walker::Input;
using walker::Walker;
using walker::test::FakePlace;
using walker::test::forward_input;
using walker::test::hspeed;
using walker::test::kDt;
using walker::test::kEast;
using walker::test::standing;

constexpr double kWest = -kEast;

// A beach: dry ground up to x = 100, then sloping down 0.5 per metre under
// water at level 0.
FakePlace beach() {
  FakePlace p;
  p.ground = [](double x, double) { return x < 100 ? 0.0 : -(x - 100) * 0.5; };
  return p;
}

TEST(WalkerWater, WadingIntoDeepWaterBoardsTheCanoeOrSwims) {
  const FakePlace sea = beach();
  for (bool canoe : {true, false}) {
    Walker w = standing(sea, 99, 50);
    w.has_canoe = canoe;
    bool wading_seen = false;
    double boarded_at_depth = 0;
    for (int i = 0; i < 240; ++i) {
      const double g = sea.ground(w.pos.x, w.pos.z);
      const bool was = w.boating || w.swimming;
      w.update(forward_input(kEast), sea, kDt);
      wading_seen = wading_seen || w.wading;
      if (!was && (w.boating || w.swimming)) boarded_at_depth = -g;
    }
    EXPECT_TRUE(wading_seen);
    EXPECT_EQ(w.boating, canoe);
    EXPECT_EQ(w.swimming, !canoe);
    EXPECT_GT(boarded_at_depth, 1.5);  // deeper than 1.5 m under the surface
    // Held at the hull line, or at the swimming depth.
    Input idle;
    idle.yaw = kEast;
    for (int i = 0; i < 240; ++i) w.update(idle, sea, kDt);
    EXPECT_NEAR(w.pos.y, canoe ? -0.25 : -1.3, 0.01);
    EXPECT_EQ(w.shallows, 0);
  }
}

TEST(WalkerWater, PaddlingIntoShallowWaterLeavesTheCanoe) {
  const FakePlace sea = beach();
  Walker w(106, -0.25, 50, kWest);
  w.has_canoe = true;
  w.boating = true;
  Input paddle = forward_input(kWest);
  paddle.stroke = true;
  bool left = false;
  for (int i = 0; i < 240 && !left; ++i) {
    const double depth = 0 - sea.ground(w.pos.x, w.pos.z);
    w.update(paddle, sea, kDt);
    if (!w.boating) {
      left = true;
      EXPECT_LE(depth, 0.4);
    } else {
      EXPECT_GT(depth, 0.4);
    }
  }
  EXPECT_TRUE(left);
  EXPECT_FALSE(w.swimming);
}

TEST(WalkerWater, WaterStepsAreNotCrossed) {
  // A waterfall at x = 200: level 0 above it, -5 below, over deep ground.
  FakePlace falls;
  falls.ground = [](double, double) { return -10.0; };
  falls.water_level = [](double x, double) { return x < 200 ? 0.0 : -5.0; };
  for (bool canoe : {true, false}) {
    Walker w(199, canoe ? -0.25 : -1.3, 50, kEast);
    w.has_canoe = canoe;
    w.boating = canoe;
    w.swimming = !canoe;
    Input go = forward_input(kEast);
    go.stroke = true;
    go.run = true;
    for (int i = 0; i < 240; ++i) w.update(go, falls, kDt);
    EXPECT_LT(w.pos.x, 200) << canoe;
    if (canoe) {
      EXPECT_GT(w.fall_at, 0);
      EXPECT_LE(w.fall_at, w.clock);
      EXPECT_LT(w.fall_from.x, 200);
      EXPECT_GT(w.fall_step.x, 0);
      EXPECT_GE(w.fall_from.x + w.fall_step.x, 200);
    } else {
      EXPECT_EQ(w.fall_at, -1e9);
    }
  }
}

TEST(WalkerWater, StrokesTurnTheHullAndKeepToTheCanoeSpeed) {
  FakePlace lake;
  lake.ground = [](double, double) { return -10.0; };
  Walker w(500, -0.25, 500, kEast);
  w.has_canoe = true;
  w.boating = true;
  // The paddler looks toward -z, a quarter turn left of the hull.
  Input paddle = forward_input(0.0);
  paddle.run = true;
  paddle.stroke = true;
  w.update(paddle, lake, kDt);
  EXPECT_EQ(w.turn_dir, 1);
  EXPECT_TRUE(w.paddle_intent);
  // Two strokes a second, as a paddling rhythm gives them.
  double top = 0;
  for (int i = 1; i < 600; ++i) {
    paddle.stroke = i % 30 == 0;
    w.update(paddle, lake, kDt);
    top = std::max(top, hspeed(w));
  }
  EXPECT_LE(top, walker::k().canoe_speed + 1e-9);
  EXPECT_EQ(w.turn_dir, 0);  // the hull now points where the paddler looks
  EXPECT_LT(w.vel.z, -1);
  // Without strokes the hull coasts and slows.
  paddle.stroke = false;
  const double before = hspeed(w);
  for (int i = 0; i < 60; ++i) w.update(paddle, lake, kDt);
  EXPECT_LT(hspeed(w), before);
  EXPECT_TRUE(w.boating);
}

TEST(WalkerWater, ShallowsSlowTheWalker) {
  FakePlace marsh;
  marsh.standing_level = [](double, double) { return std::optional<double>(0.5); };
  Walker w = standing(marsh, 100, 100);
  for (int i = 0; i < 120; ++i) w.update(forward_input(kEast), marsh, kDt);
  EXPECT_NEAR(w.shallows, 0.5, 1e-12);
  EXPECT_TRUE(w.wet);
  EXPECT_TRUE(w.wading);
  EXPECT_NEAR(hspeed(w), 4.5 * 0.6, 1e-9);
}

TEST(WalkerWater, RiverDriftCarriesASwimmer) {
  FakePlace river;
  river.ground = [](double, double) { return -10.0; };
  river.river = [](double, double) { return walker::Flow{1, 0, 1}; };
  Walker w(100, -1.3, 100, 0);
  w.swimming = true;
  Input idle;
  for (int i = 0; i < 240; ++i) w.update(idle, river, kDt);
  EXPECT_NEAR(w.drift.x, walker::k().current, 1e-12);
  EXPECT_NEAR(w.vel.x, 0.6 * walker::k().current, 1e-3);
  EXPECT_GT(w.pos.x, 100);
  // On land the drift is cleared at the next sample.
  FakePlace land;
  land.river = river.river;
  Walker dry = standing(land, 100, 100);
  for (int i = 0; i < 30; ++i) dry.update(idle, land, kDt);
  EXPECT_EQ(dry.drift.x, 0);
}

// A cliff of `height` whose edge is at x = 100.
FakePlace cliff(double height) {
  FakePlace p;
  p.ground = [height](double x, double) { return x < 100 ? height : 0.0; };
  return p;
}

// Walks off the cliff and returns the walker at its first airborne step.
Walker off_the_edge(const FakePlace& place, double height) {
  Walker w = standing(place, 99.8, 50);
  w.has_glider = true;
  for (int i = 0; i < 60 && w.on_ground; ++i) w.update(forward_input(kEast), place, kDt);
  EXPECT_FALSE(w.on_ground);
  EXPECT_GT(w.pos.y, height - 1);
  return w;
}

TEST(WalkerGlide, OpensWhenFallingFastEnoughFromHighEnough) {
  const auto& k = walker::k();
  const FakePlace high = cliff(50);
  Walker w = off_the_edge(high, 50);
  int steps = 0;
  while (!w.gliding && steps < 120) {
    const double y0 = w.pos.y;
    w.update(forward_input(kEast), high, kDt);
    ++steps;
    if (w.gliding) {
      EXPECT_GT(y0 - 0, k.room);
      EXPECT_NEAR(w.vel.y, -k.open_fall, 18 * kDt + 1e-9);
    }
  }
  ASSERT_TRUE(w.gliding);
  EXPECT_NEAR(steps, k.open_fall / k.gravity * 60, 2);
  // Gliding: the horizontal speed heads for the glide speed and the fall
  // slows to the sink rate.
  for (int i = 0; i < 600; ++i) w.update(forward_input(kEast, 0), high, kDt);
  ASSERT_TRUE(w.gliding);
  EXPECT_NEAR(hspeed(w), k.glide_speed, 0.05);
  EXPECT_NEAR(w.vel.y, -(k.sink_slow + (k.sink_fast - k.sink_slow) * (k.glide_speed - k.slow) / (k.fast - k.slow)),
              0.05);
  // Jump closes it.
  Input jump = forward_input(kEast);
  jump.jump = true;
  w.update(jump, high, kDt);
  EXPECT_FALSE(w.gliding);
}

TEST(WalkerGlide, JumpOpensItInTheAirAboveSixTenthsOfItsRoom) {
  struct Case {
    double height;
    bool opens;
  } cases[] = {{3, true}, {2, false}};
  for (const auto& c : cases) {
    const FakePlace low = cliff(c.height);
    Walker w = off_the_edge(low, c.height);
    Input jump = forward_input(kEast);
    jump.jump = true;
    w.update(jump, low, kDt);
    EXPECT_EQ(w.gliding, c.opens) << c.height;
    // Landing closes it.
    for (int i = 0; i < 600 && !w.on_ground; ++i) w.update(forward_input(kEast), low, kDt);
    EXPECT_TRUE(w.on_ground);
    EXPECT_FALSE(w.gliding);
  }
  // Without a glider nothing opens.
  const FakePlace high = cliff(50);
  Walker w = off_the_edge(high, 50);
  w.has_glider = false;
  Input jump = forward_input(kEast);
  jump.jump = true;
  for (int i = 0; i < 60; ++i) w.update(jump, high, kDt);
  EXPECT_FALSE(w.gliding);
}

TEST(WalkerGlide, WarmAirLifts) {
  const FakePlace still = cliff(50);
  FakePlace warm = cliff(50);
  warm.warmth = [](double, double, double) { return 5.0; };
  Walker a = off_the_edge(still, 50), b = off_the_edge(warm, 50);
  Input jump = forward_input(kEast);
  jump.jump = true;
  a.update(jump, still, kDt);
  b.update(jump, warm, kDt);
  for (int i = 0; i < 300; ++i) {
    a.update(forward_input(kEast), still, kDt);
    b.update(forward_input(kEast), warm, kDt);
  }
  EXPECT_EQ(b.lift, 5.0);
  EXPECT_LT(a.vel.y, 0);
  EXPECT_GT(b.vel.y, 0);
}

TEST(WalkerRide, BackingUpIsAFifthOfTheSpeed) {
  FakePlace flat;
  struct Case {
    double forward, speed;
  } cases[] = {{1, 4.5}, {-1, 0.9}};
  for (const auto& c : cases) {
    Walker w = standing(flat, 500, 500, kEast);
    w.riding = true;
    w.mount_yaw = kEast;
    // The rider looks elsewhere: the horse goes where it heads.
    for (int i = 0; i < 300; ++i) w.update(forward_input(0.7, c.forward), flat, kDt);
    EXPECT_NEAR(hspeed(w), c.speed, 1e-3) << c.forward;
    EXPECT_NEAR(w.vel.x * (c.forward > 0 ? 1 : -1), c.speed, 1e-3) << c.forward;
  }
  // A positive right axis turns the horse to its right.
  Walker w = standing(flat, 500, 500, kEast);
  w.riding = true;
  w.mount_yaw = kEast;
  Input turn = forward_input(kEast);
  turn.right = 1;
  for (int i = 0; i < 30; ++i) w.update(turn, flat, kDt);
  EXPECT_LT(w.mount_yaw, kEast);
  EXPECT_GT(w.vel.z, 0);  // right of facing +x is +z
}

TEST(WalkerRide, HorseRefusesDeepWater) {
  const FakePlace sea = beach();
  for (double limit : {-0.6, -1.1}) {
    Walker w = standing(sea, 99, 50);
    w.riding = true;
    w.mount_yaw = kEast;
    w.wade_limit = limit;
    for (int i = 0; i < 300; ++i) w.update(forward_input(kEast), sea, kDt);
    // It stops where the ground lies wade_limit under the water.
    const double edge = 100 - limit / 0.5;
    EXPECT_LT(w.pos.x, edge + 0.01) << limit;
    EXPECT_GT(w.pos.x, edge - 0.2) << limit;
    EXPECT_FALSE(w.swimming);
  }
}

// A pit of radius 3 round (100, 100) whose walls rise 5 per metre for ever.
FakePlace pit() {
  FakePlace p;
  p.ground = [](double x, double z) {
    const double d = std::hypot(x - 100, z - 100);
    return d < 3 ? 0.0 : (d - 3) * 5;
  };
  return p;
}

TEST(WalkerSteep, TrappedWalkerScramblesAfterTwoSeconds) {
  const FakePlace hole = pit();
  Walker w = standing(hole, 100, 100);
  int scramble_step = -1;
  for (int i = 0; i < 240 && scramble_step < 0; ++i) {
    w.update(forward_input(kEast), hole, kDt);
    if (w.scrambling) scramble_step = i;
  }
  ASSERT_GE(scramble_step, 0);
  // Only after more than 2 s of held steps.
  EXPECT_GE(w.held_steps, 121u);
  EXPECT_GT(scramble_step, 120);
  // Climbing at 1.6 m/s.
  const double x = w.pos.x;
  for (int i = 0; i < 60; ++i) w.update(forward_input(kEast), hole, kDt);
  EXPECT_NEAR(w.pos.x - x, 1.6, 0.1);
  EXPECT_TRUE(w.scrambling);
}

TEST(WalkerSteep, WalkerWithAWayRoundIsOnlyHeld) {
  FakePlace wall;
  wall.ground = [](double x, double) { return x > 100 ? (x - 100) * 5 : 0.0; };
  Walker w = standing(wall, 99, 100);
  for (int i = 0; i < 400; ++i) w.update(forward_input(kEast), wall, kDt);
  EXPECT_FALSE(w.scrambling);
  EXPECT_LT(w.pos.x, 100.5);
  EXPECT_GT(w.held_steps, 300u);
}

}  // namespace
