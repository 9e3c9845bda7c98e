// Following a route: the random stream, progress and time-outs, the cliff
// leg, stuck detection and sidesteps (decided in the frame they begin), and
// the restless player's buttons.
#include "netclient/pilot/autopilot.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sim/walker/fake_place.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace autopilot_test_unit {

namespace {

using pilot::Autopilot;
using pilot::InputFrame;
using pilot::Leg;
using walker::test::FakePlace;

constexpr double kTau = 2 * std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An autopilot with the given legs and seed, as a plan would leave it, the
// anchor at (x, z).
Autopilot route(std::vector<pilot::Waypoint> legs, int64_t seed = 7, double x = 100, double z = 100) {
  Autopilot a;
  a.waypoints = std::move(legs);
  a.rng = static_cast<uint64_t>(seed);
  a.anchor_x = x;
  a.anchor_z = z;
  return a;
}

// The next n numbers of a stream in state `rng`.
std::vector<double> draws(uint64_t rng, int n) {
  Autopilot a;
  a.rng = rng;
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(a.draw());
  return out;
}

// Heading from (x, z) towards (tx, tz).
double toward(double x, double z, double tx, double tz) { return std::atan2(-(tx - x), -(tz - z)); }

// Angle a - b wrapped into -pi..pi.
double angle_between(double a, double b) { return std::remainder(a - b, kTau); }

TEST(AutopilotRandom, FirstDrawsOfTheStream) {
  // u = (state >> 11) * 2^-53 after state = state * 6364136223846793005 +
  // 1442695040888963407 (mod 2^64); the seed's 64 bits are the first state.
  const struct {
    int64_t seed;
    double u[4];
  } cases[] = {
      {0, {0.07820865487829387, 0.10169876029679303, 0.6053233226252335, 0.40121620369530075}},
      {1, {0.42320917087271326, 0.5094074428837206, 0.6483593939634306, 0.3828633905082601}},
      {-1, {0.7332081388838745, 0.6939900777098654, 0.5622872512870364, 0.4195690168823413}},
      {42, {0.5682303266439076, 0.2254634289477513, 0.41283831882951183, 0.6303980498395979}},
  };
  for (const auto& c : cases) {
    const auto got = draws(static_cast<uint64_t>(c.seed), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.u[i]) << "seed " << c.seed << " draw " << i;
  }
}

TEST(AutopilotFrames, FirstFrameDrawsRunStrafeAndHeading) {
  const FakePlace flat;
  const walker::Walker me = walker::test::standing(flat, 100, 100);
  for (int64_t seed : {0, 1, 5, 42, 1234567}) {
    Autopilot a = route({{Leg::Settlement, 200, 100}}, seed);
    const InputFrame f = a.input(me, flat, 0.1);
    // Reroll: three numbers (a fourth when strafing), then the heading.
    const auto u = draws(static_cast<uint64_t>(seed), 5);
    const bool strafing = u[2] < 0.25;
    const double heading_u = strafing ? u[4] : u[3];
    EXPECT_EQ(a.reroll, u[0] * 4 + 1);
    EXPECT_EQ(a.run, u[1] < 0.6);
    EXPECT_EQ(a.strafe, strafing ? 2 * u[3] - 1 : 0);
    EXPECT_EQ(f.forward, 1.0f);
    EXPECT_EQ(f.right, static_cast<float>(a.strafe));
    EXPECT_EQ(f.yaw, static_cast<float>(toward(100, 100, 200, 100) + (heading_u - 0.5) * 0.2));
    EXPECT_EQ(f.buttons, a.run ? pilot::kRun : 0);  // no crouch or jump yet
    Autopilot replay;
    replay.rng = static_cast<uint64_t>(seed);
    for (int i = 0; i < (strafing ? 5 : 4); ++i) replay.draw();
    EXPECT_EQ(a.rng, replay.rng) << "seed " << seed;
  }
}

TEST(AutopilotFrames, CrouchAndJumpPressesAtTheirTimes) {
  const FakePlace flat;
  const walker::Walker me = walker::test::standing(flat, 100, 100);
  Autopilot a = route({{Leg::Settlement, 5000, 100}});
  int crouches = 0, jumps = 0;
  // 20 s in tenths, kept moving so that no sidestep interferes.
  walker::Walker moving = me;
  for (int i = 0; i < 200; ++i) {
    moving.pos.x += 1.5;  // progress enough that the leg does not time out
    const double crouch_was = a.crouch_in, jump_was = a.jump_in;
    const InputFrame f = a.input(moving, flat, 0.1);
    if (f.buttons & pilot::kCrouch) {
      ++crouches;
      EXPECT_LE(crouch_was - 0.1, 0);
      EXPECT_GE(a.crouch_in, 2);
      EXPECT_LT(a.crouch_in, 10);
    }
    if (f.buttons & pilot::kJump) {
      ++jumps;
      EXPECT_LE(jump_was - 0.1, 0);
      EXPECT_GE(a.jump_in, 0.5);
      EXPECT_LT(a.jump_in, 3.5);
    }
  }
  // The first crouch after 4 s, then every 2 to 10 s; jumps every 0.5 to 3.5 s.
  EXPECT_GE(crouches, 2);
  EXPECT_LE(crouches, 9);
  EXPECT_GE(jumps, 5);
  EXPECT_LE(jumps, 40);
  EXPECT_EQ(a.sidesteps, 0u);
}

TEST(AutopilotLegs, ArrivingAndTimingOut) {
  const FakePlace flat;
  // Within 3 of the waypoint: on to the next, not skipped; the frame still
  // steers by the reached one.
  {
    const walker::Walker me = walker::test::standing(flat, 100, 100);
    Autopilot a = route({{Leg::Settlement, 102, 101}, {Leg::Back, 500, 500}});
    EXPECT_EQ(a.leg(), "settlement");
    a.input(me, flat, 0.1);
    EXPECT_EQ(a.index, 1u);
    EXPECT_EQ(a.skipped, 0u);
    EXPECT_EQ(a.leg(), "back");
    EXPECT_EQ(a.best, std::numeric_limits<double>::infinity());
  }
  // No progress of more than 1 for more than 8 s: skipped.
  {
    walker::Walker me = walker::test::standing(flat, 100, 100);
    Autopilot a = route({{Leg::Water, 300, 100}, {Leg::Water, 100, 300}});
    a.input(me, flat, 0.5);  // best = 200
    for (int i = 0; i < 16; ++i) {
      me.pos.x += 0.05;  // creeping, never 1 nearer than the best
      a.input(me, flat, 0.5);
    }
    EXPECT_EQ(a.index, 0u);
    EXPECT_EQ(a.stall, 8.0);
    a.input(me, flat, 0.5);
    EXPECT_EQ(a.index, 1u);
    EXPECT_EQ(a.skipped, 1u);
    EXPECT_EQ(a.stall, 0);
  }
  // Progress of more than 1 resets the clock.
  {
    walker::Walker me = walker::test::standing(flat, 100, 100);
    Autopilot a = route({{Leg::Water, 300, 100}});
    for (int i = 0; i < 40; ++i) {
      me.pos.x += 1.01;
      a.input(me, flat, 0.5);
    }
    EXPECT_EQ(a.index, 0u);
    EXPECT_EQ(a.stall, 0);
  }
}

TEST(AutopilotLegs, ACliffLegIsWalkedHeadOnUntilHeld) {
  const FakePlace flat;
  walker::Walker me = walker::test::standing(flat, 100, 100);
  me.held_steps = 7;
  Autopilot a = route({{Leg::Cliff, 100, 50}, {Leg::Slope, 0, 0}});
  const uint64_t rng = a.rng;
  InputFrame f = a.input(me, flat, 0.1);
  EXPECT_TRUE(a.cliff_watch);
  EXPECT_EQ(a.cliff_start, 7u);
  EXPECT_EQ(f.forward, 1.0f);
  EXPECT_EQ(f.right, 0.0f);
  EXPECT_EQ(f.yaw, static_cast<float>(toward(100, 100, 100, 50)));
  EXPECT_EQ(f.buttons, 0);
  EXPECT_EQ(a.rng, rng);  // no random behaviour on the climb
  me.held_steps = 36;
  f = a.input(me, flat, 0.1);
  EXPECT_EQ(a.index, 0u);
  // Held 30 steps since the leg began: left, and not counted as skipped;
  // that last frame goes on with the usual behaviour.
  me.held_steps = 37;
  f = a.input(me, flat, 0.1);
  EXPECT_EQ(a.index, 1u);
  EXPECT_EQ(a.skipped, 0u);
  EXPECT_FALSE(a.cliff_watch);
  EXPECT_NE(a.rng, rng);
}

TEST(AutopilotLegs, TheFinishedRouteStandsStill) {
  const FakePlace flat;
  walker::Walker me = walker::test::standing(flat, 100, 100);
  me.yaw = 0.75;
  Autopilot a = route({});
  EXPECT_TRUE(a.done());
  EXPECT_EQ(a.leg(), "");
  for (int i = 0; i < 3; ++i) {
    const InputFrame f = a.input(me, flat, 0.25);
    EXPECT_EQ(f.forward, 0.0f);
    EXPECT_EQ(f.right, 0.0f);
    EXPECT_EQ(f.yaw, 0.75f);
    EXPECT_EQ(f.buttons, 0);
  }
  EXPECT_EQ(a.secs, 0.75);
  // Frame times that are not numbers or negative count as nothing.
  for (double dt : {kNaN, -1.0, std::numeric_limits<double>::infinity()}) a.input(me, flat, dt);
  EXPECT_EQ(a.secs, 0.75);
}

// A walker pinned where it stands: every push puts it back.
FakePlace pinned_at(double x, double z) {
  FakePlace p;
  p.pushes = [x, z](walker::Vec3& pos) {
    pos.x = x;
    pos.z = z;
  };
  return p;
}

TEST(AutopilotSidestep, StandingStillMoreThanASecondBeginsASidestep) {
  const FakePlace flat;
  const walker::Walker me = walker::test::standing(flat, 100, 100);
  Autopilot a = route({{Leg::Settlement, 300, 100}});
  for (int i = 0; i < 10; ++i) a.input(me, flat, 0.1);
  EXPECT_EQ(a.sidesteps, 0u);  // 1.0 s: not yet more than 1
  a.input(me, flat, 0.1);
  EXPECT_EQ(a.sidesteps, 1u);
  EXPECT_EQ(a.leg_sidesteps, 1u);
  EXPECT_EQ(a.still, 0);
  EXPECT_GT(a.dodge, 0);
  // Moving more than 0.5 restarts the count.
  Autopilot b = route({{Leg::Settlement, 300, 100}});
  walker::Walker moving = me;
  for (int i = 0; i < 30; ++i) {
    moving.pos.z += 0.6;
    b.input(moving, flat, 0.1);
  }
  EXPECT_EQ(b.sidesteps, 0u);
  EXPECT_NEAR(b.anchor_z, moving.pos.z, 1e-12);
}

TEST(AutopilotSidestep, SidestepTimesGrowWithTheLegsSidesteps) {
  const FakePlace flat;
  const walker::Walker me = walker::test::standing(flat, 100, 100);
  // (sidesteps on the leg before, k)
  const struct {
    uint32_t before;
    double k;
  } cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 4}, {20, 4}};
  for (int64_t seed : {3, 99, -5}) {
    for (const auto& c : cases) {
      Autopilot a = route({{Leg::Settlement, 300, 100}}, seed);
      a.leg_sidesteps = c.before;
      a.still = 1;
      const uint64_t rng = a.rng;
      a.input(me, flat, 0.01);
      ASSERT_EQ(a.leg_sidesteps, c.before + 1);
      const auto u = draws(rng, 2);
      EXPECT_EQ(a.dodge, u[0] * 0.6 + c.k * 0.4 + 0.8);
      EXPECT_GE(a.dodge, 0.8 + 0.4 * c.k);
      EXPECT_LT(a.dodge, 1.4 + 0.4 * c.k);
    }
  }
  // No new sidestep while one is running, however still the walker stands.
  Autopilot a = route({{Leg::Settlement, 300, 100}});
  a.still = 1;
  a.input(me, flat, 0.01);
  ASSERT_EQ(a.sidesteps, 1u);
  const double left = a.dodge;
  int frames = 0;
  while (a.sidesteps == 1 && frames < 1000) {
    a.input(me, flat, 0.01);
    ++frames;
  }
  EXPECT_GE(frames * 0.01, left - 1e-9);
  EXPECT_EQ(a.sidesteps, 2u);
}

TEST(AutopilotSidestep, HeadsTheWayThatGetsNearestTheWaypoint) {
  const FakePlace flat;
  const walker::Walker me = walker::test::standing(flat, 100, 100);
  for (int64_t seed : {1, 2, 3, 4}) {
    Autopilot a = route({{Leg::Settlement, 100, 400}}, seed);
    a.still = 1;
    a.input(me, flat, 0.01);
    ASSERT_EQ(a.sidesteps, 1u);
    // Of 16 headings round the circle, the one closest to the waypoint.
    const double base = draws(static_cast<uint64_t>(seed), 2)[1] * kTau;
    EXPECT_LE(std::abs(angle_between(a.dodge_yaw, toward(100, 100, 100, 400))), kTau / 32 + 1e-9);
    const double j = (a.dodge_yaw - base) / (0.0625 * kTau);
    EXPECT_NEAR(j, std::round(j), 1e-9);
  }
  // Nowhere to go: the random base heading.
  const FakePlace pinned = pinned_at(100, 100);
  Autopilot a = route({{Leg::Settlement, 100, 400}}, 11);
  a.still = 1;
  a.input(me, pinned, 0.01);
  ASSERT_EQ(a.sidesteps, 1u);
  EXPECT_EQ(a.dodge_yaw, draws(11, 2)[1] * kTau);
}

TEST(AutopilotSidestep, WhileSidesteppingNoCrouchAndNoStrafe) {
  const FakePlace flat;
  const walker::Walker me = walker::test::standing(flat, 100, 100);
  Autopilot a = route({{Leg::Settlement, 300, 100}});
  a.still = 1;
  a.input(me, flat, 0.01);
  ASSERT_GT(a.dodge, 0.5);
  a.strafe = 0.8;
  a.reroll = 10;
  a.run = true;
  a.crouch_in = 0.005;
  a.jump_in = 0.005;
  const InputFrame f = a.input(me, flat, 0.01);
  EXPECT_EQ(f.right, 0.0f);
  EXPECT_EQ(f.yaw, static_cast<float>(a.dodge_yaw));
  EXPECT_EQ(f.buttons, pilot::kRun | pilot::kJump);
  EXPECT_GT(a.crouch_in, 1);  // the press was drawn, and dropped
  // After the sidestep the strafe and the crouch come back.
  a.dodge = 0;
  a.crouch_in = 0.005;
  walker::Walker moved = me;
  moved.pos.x += 1;
  const InputFrame g = a.input(moved, flat, 0.01);
  EXPECT_EQ(g.right, 0.8f);
  EXPECT_TRUE(g.buttons & pilot::kCrouch);
}

// A wall east of x = 101 across the way to a waypoint further east.
FakePlace walled() {
  FakePlace p;
  p.pushes = [](walker::Vec3& pos) {
    if (pos.x > 101) pos.x = 101;
  };
  return p;
}

TEST(AutopilotSidestep, TheHeadingIsChosenInTheFrameTheSidestepBegins) {
  const FakePlace place = walled();
  const walker::Walker me = walker::test::standing(place, 100, 100);
  for (int64_t seed : {1, 2, 3, 4, 5}) {
    Autopilot a = route({{Leg::Settlement, 400, 130}}, seed);
    a.still = 1;
    const InputFrame f = a.input(me, place, 0.01);
    ASSERT_EQ(a.sidesteps, 1u);
    // Already this frame goes the chosen way, one of the 16 headings from
    // the random base.
    EXPECT_EQ(f.yaw, static_cast<float>(a.dodge_yaw));
    const double base = draws(static_cast<uint64_t>(seed), 2)[1] * kTau;
    const double j = (a.dodge_yaw - base) / (0.0625 * kTau);
    EXPECT_NEAR(j, std::round(j), 1e-9);
    // Straight east the wall holds the walker within a unit of its start;
    // the heading chosen gets round it.
    EXPECT_GT(std::abs(angle_between(a.dodge_yaw, toward(100, 100, 400, 100))), kTau / 16) << seed;
    // The rest of the sidestep keeps that heading.
    const double chosen = a.dodge_yaw;
    walker::Walker moved = me;
    moved.pos.z += 1;
    EXPECT_EQ(a.input(moved, place, 0.01).yaw, static_cast<float>(chosen));
  }
}

// The walker steps on the frames the autopilot gives it, in a pen a little
// over a unit wide, so that it keeps getting stuck and sidestepping.
std::vector<InputFrame> drive(int64_t seed, int frames) {
  FakePlace place;
  place.pushes = [](walker::Vec3& pos) {
    pos.x = std::clamp(pos.x, 99.4, 100.6);
    pos.z = std::clamp(pos.z, 99.4, 100.6);
  };
  walker::Walker me = walker::test::standing(place, 100, 100);
  Autopilot a = route({{Leg::Settlement, 400, 130}, {Leg::Back, 90, 60}}, seed);
  std::vector<InputFrame> out;
  for (int i = 0; i < frames; ++i) {
    const double dt = 1.0 / 60 + (i % 7) * 0.001;
    const InputFrame f = a.input(me, place, dt);
    out.push_back(f);
    walker::Input in;
    in.forward = f.forward;
    in.right = f.right;
    in.yaw = f.yaw;
    in.run = (f.buttons & pilot::kRun) != 0;
    in.jump = (f.buttons & pilot::kJump) != 0;
    in.crouch_toggle = (f.buttons & pilot::kCrouch) != 0;
    me.update(in, place, dt);
  }
  EXPECT_GE(a.sidesteps, 3u) << "the pen stops the walker again and again";
  return out;
}

TEST(AutopilotSidestep, TheSameFrameTimesAndWalkerStatesGiveTheSameFrames) {
  for (int64_t seed : {8, 9}) {
    const std::vector<InputFrame> one = drive(seed, 900), two = drive(seed, 900);
    ASSERT_EQ(one.size(), two.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(one[i].forward), std::bit_cast<uint32_t>(two[i].forward)) << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(one[i].right), std::bit_cast<uint32_t>(two[i].right)) << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(one[i].yaw), std::bit_cast<uint32_t>(two[i].yaw)) << i;
      ASSERT_EQ(one[i].buttons, two[i].buttons) << i;
    }
  }
}

}  // namespace

}  // namespace autopilot_test_unit
