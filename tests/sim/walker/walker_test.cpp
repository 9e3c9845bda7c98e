/*
 * Steps a walker through small made-up places and checks where it ends up and which state flags it
 * carries. A test sets up a FakePlace by replacing the ground, floor, ladder or push callbacks it
 * needs, puts a walker on it, and feeds one Input per fixed step to update(), which carries
 * position, velocity and counters on to the next step. Step counts therefore stand for time, at 60
 * to the second, and the order of the calls is part of each scenario. The last tests call the
 * plain functions for sendable height, horse traits and movement constants directly, with tables
 * of inputs.
 */
#include "sim/walker/walker.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fake_place.hpp"
#include "sim/walker/constants.hpp"
#include "sim/walker/mounts.hpp"

namespace {

using walker::Input;
using walker::Walker;
using walker::test::FakePlace;
using walker::test::forward_input;
using walker::test::hspeed;
using walker::test::kDt;
using walker::test::kEast;
using walker::test::standing;

// The one yaw argument seeds the body, mount and hull headings alike. A new walker is not on the
// ground even if its y happens to match, which is why the scenarios below start from standing().
// The fall_at value of -1e9 lies far before any clock reading, so it cannot be taken for a recent
// fall.
TEST(WalkerStep, NewWalkerDefaults) {
  const Walker w(10, 2, 30, 0.5);
  EXPECT_EQ(w.yaw, 0.5);
  EXPECT_EQ(w.mount_yaw, 0.5);
  EXPECT_EQ(w.hull_yaw, 0.5);
  EXPECT_EQ(w.speed_mul, 1.0);
  EXPECT_EQ(w.jump_mul, 1.0);
  EXPECT_EQ(w.wade_limit, walker::k().wade_depth);
  EXPECT_EQ(w.fall_at, -1e9);
  EXPECT_FALSE(w.on_ground);
}

TEST(WalkerStep, AccelerationPerStepOnFlatGround) {
  FakePlace flat;
  Walker w = standing(flat, 100, 100);
  ASSERT_TRUE(w.on_ground);
  // Briskly (30 m/s^2) to walking pace, which is then held.
  double prev = 0;
  // At 30 m/s^2 a 1/60 s step adds 0.5 m/s, so 4.5 is reached on step 9 and the last three rounds
  // check that the pace does not overshoot.
  for (int i = 1; i <= 12; ++i) {
    w.update(forward_input(kEast), flat, kDt);
    const double expect = std::min(30 * kDt * i, 4.5);
    EXPECT_NEAR(hspeed(w), expect, 1e-9) << i;
    prev = hspeed(w);
  }
  EXPECT_NEAR(prev, 4.5, 1e-9);
  // Running: more slowly (13 m/s^2) beyond walking pace.
  Input run = forward_input(kEast);
  run.run = true;
  w.update(run, flat, kDt);
  // The gentler rate applies from the very first step above walking pace: 4.5 + 13/60 is about
  // 4.717. The remaining 4 m/s takes some 19 steps, well inside the 60 that follow.
  EXPECT_NEAR(hspeed(w), 4.5 + 13 * kDt, 1e-9);
  for (int i = 0; i < 60; ++i) w.update(run, flat, kDt);
  EXPECT_NEAR(hspeed(w), 8.5, 1e-9);
  // Moving toward +x for yaw -pi/2, on the ground, with the distance counted.
  EXPECT_GT(w.vel.x, 0);
  EXPECT_NEAR(w.vel.z, 0, 1e-9);
  // Distance walked can be compared with the change in x because the whole path is a straight line
  // along x from 100.
  EXPECT_NEAR(w.walked_m, w.pos.x - 100, 1e-9);
  // Braking at 30 m/s^2.
  w.update(forward_input(kEast, 0), flat, kDt);
  EXPECT_NEAR(hspeed(w), 8.5 - 30 * kDt, 1e-9);
}

// Speed follows the length of the (right, forward) pair, capped at 1. For example (0.3, 0.4) has
// length 0.5 and gives 2.25, while (1, 1) with length 1.41 and (5, 0) both stay at 4.5, so
// diagonals are no faster.
TEST(WalkerStep, InputLengthSetsTheSpeed) {
  FakePlace flat;
  struct Case {
    double right, forward, speed;
  } cases[] = {{0, 1, 4.5}, {1, 1, 4.5}, {-1, -1, 4.5}, {0, 0.5, 2.25}, {0.3, 0.4, 2.25}, {5, 0, 4.5}};
  for (const auto& c : cases) {
    Walker w = standing(flat, 100, 100, 0.3);
    Input in;
    in.right = c.right;
    in.forward = c.forward;
    in.yaw = 0.3;
    for (int i = 0; i < 120; ++i) w.update(in, flat, kDt);
    EXPECT_NEAR(hspeed(w), c.speed, 1e-6) << c.right << "," << c.forward;
  }
}

// An infinite axis must count as no input rather than be capped to full speed, and a NaN yaw must
// leave the old heading. The comparisons are exact because a single bad step would spoil the
// position for good.
TEST(WalkerStep, NonFiniteInputIsIgnored) {
  FakePlace flat;
  Walker w = standing(flat, 100, 100, 0.7);
  Input in;
  in.right = std::numeric_limits<double>::quiet_NaN();
  in.forward = std::numeric_limits<double>::infinity();
  in.yaw = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 10; ++i) w.update(in, flat, kDt);
  EXPECT_EQ(w.yaw, 0.7);
  EXPECT_EQ(w.pos.x, 100);
  EXPECT_EQ(w.pos.z, 100);
  EXPECT_TRUE(w.on_ground);
}

// The toggle is raised for a single step and crouching then persists through the 60 steps without
// it, halving 4.5 to 2.25.
TEST(WalkerStep, CrouchToggleHalvesTheSpeedAndRunCancelsIt) {
  FakePlace flat;
  Walker w = standing(flat, 100, 100);
  Input in = forward_input(kEast);
  in.crouch_toggle = true;
  w.update(in, flat, kDt);
  EXPECT_TRUE(w.crouching);
  in.crouch_toggle = false;
  for (int i = 0; i < 60; ++i) w.update(in, flat, kDt);
  EXPECT_NEAR(hspeed(w), 2.25, 1e-9);
  in.run = true;
  w.update(in, flat, kDt);
  EXPECT_FALSE(w.crouching);
}

// Ground with a step of `rise` (negative: a drop) beyond x = 100.
FakePlace step_at_100(double rise) {
  FakePlace p;
  // The point x = 100 itself already has the new height, matching the >= 100 test for a crossing
  // further down. The rise is captured by copy because the returned place outlives this call.
  p.ground = [rise](double x, double) { return x >= 100 ? rise : 0.0; };
  return p;
}

TEST(WalkerStep, LedgeRefusedWhenWalkingButTakenFromAJump) {
  const FakePlace ledge = step_at_100(0.9);
  Walker w = standing(ledge, 99, 50);
  for (int i = 0; i < 120; ++i) w.update(forward_input(kEast), ledge, kDt);
  EXPECT_LT(w.pos.x, 100);
  EXPECT_GT(w.held_steps, 0u);
  EXPECT_TRUE(w.on_ground);
  EXPECT_EQ(w.pos.y, 0);

  // Arriving in the air (a jump) the same step is taken.
  Walker j = standing(ledge, 99, 50);
  // Unhindered, 30 steps would cover about 1.95 m, more than the 1 m to the ledge, so the jump
  // begins while the walker is being held there. A 5.8 m/s take-off under gravity 18 peaks at
  // about 0.93 m, just over the 0.9 m ledge.
  for (int i = 0; i < 30; ++i) j.update(forward_input(kEast), ledge, kDt);
  Input jump = forward_input(kEast);
  jump.jump = true;
  j.update(jump, ledge, kDt);
  for (int i = 0; i < 60; ++i) j.update(forward_input(kEast), ledge, kDt);
  EXPECT_GT(j.pos.x, 100.5);
  EXPECT_EQ(j.pos.y, 0.9);
  EXPECT_TRUE(j.on_ground);
}

TEST(WalkerStep, GentleRampsAndSmallStepsAreWalked) {
  // Up a 1:1 ramp and up a 0.3 step: neither is steep.
  FakePlace ramp;
  ramp.ground = [](double x, double) { return x > 100 ? (x - 100) * 1.0 : 0.0; };
  Walker w = standing(ramp, 99, 50);
  for (int i = 0; i < 120; ++i) w.update(forward_input(kEast), ramp, kDt);
  EXPECT_GT(w.pos.x, 101);
  EXPECT_EQ(w.held_steps, 0u);
  const FakePlace step = step_at_100(0.3);
  Walker s = standing(step, 99, 50);
  for (int i = 0; i < 60; ++i) s.update(forward_input(kEast), step, kDt);
  EXPECT_GT(s.pos.x, 100.5);
  // Exact equality holds because the feet are set onto the ground height, not eased towards it.
  EXPECT_EQ(s.pos.y, 0.3);
}

TEST(WalkerStep, SmallDropSnapsLargerDropFalls) {
  struct Case {
    double drop;
    bool stays;
  } cases[] = {{-0.5, true}, {-0.7, false}};
  for (const auto& c : cases) {
    const FakePlace place = step_at_100(c.drop);
    Walker w = standing(place, 99, 50);
    bool crossed = false;
    // Stops at the first step past the edge, where the two outcomes differ. A fall of 0.7 m lasts
    // only about 17 steps, so a longer run would find both walkers on the ground again.
    for (int i = 0; i < 120 && !crossed; ++i) {
      w.update(forward_input(kEast), place, kDt);
      crossed = w.pos.x >= 100;
    }
    ASSERT_TRUE(crossed);
    EXPECT_EQ(w.on_ground, c.stays) << c.drop;
    if (c.stays) {
      EXPECT_EQ(w.pos.y, c.drop);
    } else {
      EXPECT_GT(w.pos.y, c.drop);
    }
  }
}

// Each walker starts 2 cm inside a limit and runs outward, so it meets the clamp almost at once.
// The limits, 1 and size - 1, can be reached exactly, as the last check shows.
TEST(WalkerStep, WorldClamp) {
  FakePlace flat;
  const double size = walker::k().world_size;
  struct Case {
    double x, z, yaw;
  } cases[] = {{1.02, 500, -kEast}, {size - 1.02, 500, kEast}, {500, 1.02, 0.0}, {500, size - 1.02, 3.14159}};
  for (const auto& c : cases) {
    Walker w = standing(flat, c.x, c.z, c.yaw);
    Input run = forward_input(c.yaw);
    run.run = true;
    for (int i = 0; i < 60; ++i) w.update(run, flat, kDt);
    EXPECT_GE(w.pos.x, 1);
    EXPECT_LE(w.pos.x, size - 1);
    EXPECT_GE(w.pos.z, 1);
    EXPECT_LE(w.pos.z, size - 1);
  }
  // Along a yaw of 0 (toward -z) down to the edge at 1.
  Walker w = standing(flat, 500, 1.02, 0.0);
  for (int i = 0; i < 60; ++i) w.update(forward_input(0.0), flat, kDt);
  EXPECT_EQ(w.pos.z, 1);
}

TEST(WalkerStep, CollisionsCountAsPushes) {
  FakePlace wall;
  // A wall at x = 101 that the place pushes the body out of.
  wall.pushes = [](walker::Vec3& p) {
    if (p.x > 100.6) p.x = 100.6;
  };
  Walker w = standing(wall, 99, 50);
  for (int i = 0; i < 120; ++i) w.update(forward_input(kEast), wall, kDt);
  EXPECT_EQ(w.pos.x, 100.6);
  EXPECT_GT(w.pushes, 0u);
  FakePlace flat;
  Walker free = standing(flat, 99, 50);
  for (int i = 0; i < 60; ++i) free.update(forward_input(kEast), flat, kDt);
  // The control run on open ground shows that the counter tracks displacements by the place, not
  // steps taken.
  EXPECT_EQ(free.pushes, 0u);
}

TEST(WalkerStep, FloorsRaiseTheGround) {
  FakePlace deck;
  deck.floors = [](double x, double) -> std::optional<double> {
    if (x > 100 && x < 110) return 0.4;
    if (x >= 110) return std::numeric_limits<double>::quiet_NaN();  // ignored
    return std::nullopt;
  };
  Walker w = standing(deck, 99, 50);
  // These 90 steps bring the walker to about x = 105.5, still on the deck. The next 300 take it
  // past 110, where the NaN floor must fall back to the ground at 0 instead of spreading into the
  // position.
  for (int i = 0; i < 90; ++i) w.update(forward_input(kEast), deck, kDt);
  EXPECT_GT(w.pos.x, 100);
  EXPECT_EQ(w.pos.y, 0.4);
  for (int i = 0; i < 300; ++i) w.update(forward_input(kEast), deck, kDt);
  EXPECT_GT(w.pos.x, 110);
  EXPECT_EQ(w.pos.y, 0.0);
}

TEST(WalkerStep, JumpAndLand) {
  FakePlace flat;
  Walker w = standing(flat, 100, 100);
  Input jump;
  jump.jump = true;
  jump.yaw = kEast;
  w.update(jump, flat, kDt);
  EXPECT_FALSE(w.on_ground);
  // The full 5.8 is still there after the take-off step, so gravity starts to act on the step
  // after it.
  EXPECT_NEAR(w.vel.y, 5.8, 1e-12);
  Input idle;
  idle.yaw = kEast;
  int steps = 1;
  while (!w.on_ground && steps < 200) {
    w.update(idle, flat, kDt);
    ++steps;
  }
  EXPECT_TRUE(w.on_ground);
  // Time up and down is 2 * 5.8 / 18 = 0.644 s, or about 38.7 steps; the slack of 3 allows for
  // stepwise integration. The cap of 200 above keeps a walker that never lands from hanging the
  // test.
  EXPECT_NEAR(steps, 2 * 5.8 / 18 * 60, 3);
}

TEST(WalkerStep, LadderClimbing) {
  FakePlace place;
  place.ladders = [](double x, double) -> std::optional<double> {
    return x > 99.5 && x < 100.5 ? std::optional<double>(6.0) : std::nullopt;
  };
  Walker w = standing(place, 100, 50);
  w.update(forward_input(kEast), place, kDt);
  EXPECT_TRUE(w.climbing);
  EXPECT_EQ(w.vel.y, 2.4);
  EXPECT_EQ(w.pos.x, 100);  // held at the ladder while well below its top
  for (int i = 0; i < 60; ++i) w.update(forward_input(kEast), place, kDt);
  // One step before the loop plus 60 in it make 61, or 2.44 m, still far below the ladder's top at
  // 6.
  EXPECT_NEAR(w.pos.y, 61 * 2.4 * kDt, 1e-9);
  // Without forward input the walker does not climb.
  Walker idle = standing(place, 100, 50);
  // The 0.2 here is a weak push rather than none, so climbing needs more forward input than that.
  idle.update(forward_input(kEast, 0.2), place, kDt);
  EXPECT_FALSE(idle.climbing);
}

// The higher of the requested height and the ground wins: 3 becomes 12, but 30 stays in the air. A
// ground of NaN leaves the requested 7. The infinite yaw is checked against the 1.5 left by the
// first call, so the order of the calls matters.
TEST(WalkerStep, Teleport) {
  FakePlace hill;
  hill.ground = [](double, double) { return 12.0; };
  Walker w(0, 0, 0, 0);
  w.vel = {3, 4, 5};
  w.teleport(hill, 50, 3, 60, 1.5);
  EXPECT_EQ(w.pos, (walker::Vec3{50, 12, 60}));
  EXPECT_EQ(w.vel, (walker::Vec3{0, 0, 0}));
  EXPECT_EQ(w.yaw, 1.5);
  EXPECT_EQ(w.mount_yaw, 1.5);
  w.teleport(hill, 50, 30, 60, std::numeric_limits<double>::infinity());
  EXPECT_EQ(w.pos.y, 30);
  EXPECT_EQ(w.yaw, 1.5);
  FakePlace nowhere;
  nowhere.ground = [](double, double) { return std::numeric_limits<double>::quiet_NaN(); };
  w.teleport(nowhere, 1, 7, 1);
  EXPECT_EQ(w.pos.y, 7);
}

// The expected limits work out as the higher of ground and water plus the allowance less 0.05, and
// the lower of ground and water - 1.3, less 1.95. With ground 3 and water 0 that gives 32.95 and
// -1.3 - 1.95 = -3.25. In the last row the upper limit, 3 - 40 - 0.05 = -37.05, lies below the
// lower one and still wins.
TEST(SendableY, HeldBetweenFloorAndCeiling) {
  struct Case {
    double y, ground, water, allowance, out;
  } cases[] = {
      {5, 3, 0, 30, 5},                       // between: unchanged
      {100, 3, 0, 30, 32.95},                 // above: ceiling over the ground
      {100, -4, 0, 30, 29.95},                // above water higher than the ground
      {-20, 3, 0, 30, -3.25},                 // below: floor under the swim line
      {-20, -10, 0, 30, -11.95},              // below: floor under the ground
      {-20, 3, NAN, 30, 1.05},                // NaN water: the ground only
      {100, 3, NAN, 30, 32.95},
      {5, 3, 0, -40, -37.05},                 // hi below lo: y above hi gives hi
  };
  for (const auto& c : cases)
    EXPECT_NEAR(walker::sendable_y(c.y, c.ground, c.water, c.allowance), c.out, 1e-12) << c.y << "," << c.ground;
}

// Bond is held to 0..100, so 150 matches 100 exactly and -5 gives the unimproved values. Loyalty
// starts at 50 inclusive. A NaN bond passes through into the speed factor, but fails the loyalty
// comparison and so yields false.
TEST(HorseTraits, ByBond) {
  const auto& mount = walker::k();
  (void)mount;
  const auto full = mounts::horse_traits(100);
  EXPECT_DOUBLE_EQ(full.wade_limit, -0.6 - 0.5);
  EXPECT_DOUBLE_EQ(full.speed_factor, 1.12 * 1.5);
  EXPECT_DOUBLE_EQ(full.jump_factor, 1.25);
  EXPECT_TRUE(full.loyal);
  const auto over = mounts::horse_traits(150);
  EXPECT_EQ(over.wade_limit, full.wade_limit);
  EXPECT_EQ(over.speed_factor, full.speed_factor);
  EXPECT_EQ(over.jump_factor, full.jump_factor);
  const auto none = mounts::horse_traits(-5);
  EXPECT_DOUBLE_EQ(none.wade_limit, -0.6);
  EXPECT_DOUBLE_EQ(none.speed_factor, 1.5);
  EXPECT_FALSE(none.loyal);
  EXPECT_TRUE(mounts::horse_traits(50).loyal);
  EXPECT_FALSE(mounts::horse_traits(49.9).loyal);
  const auto nan = mounts::horse_traits(NAN);
  EXPECT_TRUE(std::isnan(nan.speed_factor));
  EXPECT_FALSE(nan.loyal);
}

TEST(MovementConstants, FromTheTablesAndValidated) {
  const walker::K& k = walker::k();
  EXPECT_EQ(k.walk_speed, 4.5);
  EXPECT_EQ(k.run_speed, 8.5);
  EXPECT_EQ(k.swim_speed, 2.6);
  EXPECT_EQ(k.swim_depth, -1.3);
  EXPECT_EQ(k.jump_speed, 5.8);
  EXPECT_EQ(k.gravity, 18);
  EXPECT_EQ(k.world_size, 8192);
  EXPECT_EQ(k.wade_depth, -0.6);
  EXPECT_EQ(k.canoe_speed, 8);
  EXPECT_EQ(k.ridge_top, 45);
  EXPECT_EQ(walker::k_problem(k), std::nullopt);

  struct Case {
    const char* name;
    void (*spoil)(walker::K&);
  } cases[] = {
      {"tiny world", [](walker::K& b) { b.world_size = 1.5; }},
      {"NaN world", [](walker::K& b) { b.world_size = NAN; }},
      {"fast below slow", [](walker::K& b) { b.fast = b.slow - 1; }},
      {"fast equal to slow", [](walker::K& b) { b.fast = b.slow; }},
      {"negative turn", [](walker::K& b) { b.turn = -0.1; }},
      {"negative turn per stroke", [](walker::K& b) { b.turn_per_stroke = -1; }},
  };
  // Each case spoils its own copy, so the shared constants stay intact for other tests. Equal fast
  // and slow must be refused because the glide sink rate is interpolated over fast - slow, and a
  // world of 1.5 would put the upper edge, size - 1 = 0.5, below the lower edge at 1.
  for (const auto& c : cases) {
    walker::K bad = k;
    c.spoil(bad);
    EXPECT_NE(walker::k_problem(bad), std::nullopt) << c.name;
  }
}

}  // namespace
