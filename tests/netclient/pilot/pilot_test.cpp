// The pilot over synthetic worlds: frame times and fixed steps, the drawing
// position, buttons, the player's facts, paddling, the time counters, the
// move message and its throttle, "self" messages and teleports.
#include "netclient/pilot/pilot.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/walker/constants.hpp"
#include "sim/walker/mounts.hpp"
#include "tables/tables.hpp"
#include "tests/sim/walker/fake_place.hpp"

namespace {

using namespace std::chrono_literals;
using pilot::InputFrame;
using pilot::Pilot;
using walker::test::FakePlace;

constexpr float kEastF = -1.5707964f;  // yaw facing +x
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A place that counts the walker steps taken on it (each step pushes once).
struct CountingPlace : FakePlace {
  mutable int steps = 0;
  CountingPlace() {
    pushes = [this](walker::Vec3&) { ++steps; };
  }
};

InputFrame ahead(uint8_t buttons = 0) { return {1, 0, kEastF, buttons}; }

// A pilot standing on flat ground at (100, 0, 100), facing east, after a
// frame that settled it on the ground.
Pilot standing(const FakePlace& place) {
  Pilot p(100, 0, 100, kEastF);
  p.advance({0, 0, kEastF, 0}, place, 1.0f / 30);
  return p;
}

std::string keys(const json::Value& v) {
  std::string out;
  for (const auto& [k, m] : v.as_object()) out += k + ",";
  return out;
}

TEST(PilotFrames, FrameTimesTakeFixedStepsAndCarryTheRest) {
  struct Case {
    float dt;
    int steps;
    double pending;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.25 (the most one frame may add) less 15 steps leaves a few ulps.
  double after15 = static_cast<double>(0.25f);
  for (int i = 0; i < 15; ++i) after15 -= Pilot::kStep;
  const Case cases[] = {
      {1.0f, 15, after15},
      {std::numeric_limits<float>::infinity(), 15, after15},
      {nan, 15, after15},
      {0.25f, 15, after15},
      {1.0f / 120, 0, static_cast<double>(1.0f / 120)},
      {-1.0f, 0, 0},
      {-0.0f, 0, 0},
      {0.0f, 0, 0},
  };
  for (const Case& c : cases) {
    CountingPlace place;
    Pilot p(100, 0, 100, 0);
    p.advance({}, place, c.dt);
    EXPECT_EQ(place.steps, c.steps) << "dt " << c.dt;
    EXPECT_EQ(p.pending(), c.pending) << "dt " << c.dt;
    EXPECT_NEAR(p.walker.clock, c.steps * Pilot::kStep, 1e-12) << "dt " << c.dt;
  }
  // What is left under a step carries over to the next frame.
  CountingPlace place;
  Pilot p(100, 0, 100, 0);
  p.advance({}, place, 1.0f / 120);
  p.advance({}, place, 1.0f / 120);
  EXPECT_EQ(place.steps, 1);
  // A negative frame does not undo time already gathered.
  p.advance({}, place, 1.0f / 120);
  const double before = p.pending();
  p.advance({}, place, -0.5f);
  EXPECT_EQ(p.pending(), before);
}

TEST(PilotFrames, DrawnPositionGlidesBetweenTheLastTwoSteps) {
  const FakePlace flat;
  Pilot p = standing(flat);
  for (int i = 0; i < 30; ++i) p.advance(ahead(), flat, 1.0f / 60);
  // One more step, then half a step's time: drawn halfway along that step.
  const walker::Vec3 before = p.walker.pos;
  p.advance(ahead(), flat, 1.0f / 60);
  const walker::Vec3 after = p.walker.pos;
  ASSERT_GT(after.x - before.x, 0.05);
  const pilot::Vec3f d = p.advance(ahead(), flat, 1.0f / 120);
  EXPECT_EQ(p.walker.pos.x, after.x);  // no step taken
  const double t = p.pending() / Pilot::kStep;
  EXPECT_NEAR(t, 0.5, 1e-5);
  EXPECT_EQ(d.x, static_cast<float>(before.x + (after.x - before.x) * t));
  EXPECT_EQ(d.y, static_cast<float>(before.y + (after.y - before.y) * t));
  EXPECT_EQ(d.z, static_cast<float>(before.z + (after.z - before.z) * t));
  const pilot::Vec3f again = p.drawn();
  EXPECT_EQ(again.x, d.x);
  EXPECT_EQ(again.z, d.z);
}

TEST(PilotButtons, JumpPressedAndReleasedWithinAFrameJumpsOnce) {
  const FakePlace flat;
  Pilot p = standing(flat);
  ASSERT_TRUE(p.walker.on_ground);
  // Pressed and released between steps: the press waits for the next step.
  p.advance({0, 0, kEastF, pilot::kJump}, flat, 0.001f);
  EXPECT_TRUE(p.walker.on_ground);
  p.advance({0, 0, kEastF, 0}, flat, 1.0f / 30);
  EXPECT_FALSE(p.walker.on_ground);
  EXPECT_GT(p.walker.vel.y, 0);
  // Held down through the whole jump and after landing: no second jump.
  Pilot q = standing(flat);
  int takeoffs = 0;
  for (int i = 0; i < 120; ++i) {
    const bool was = q.walker.on_ground;
    q.advance({0, 0, kEastF, pilot::kJump}, flat, 1.0f / 60);
    if (was && !q.walker.on_ground) ++takeoffs;
  }
  EXPECT_EQ(takeoffs, 1);
  EXPECT_TRUE(q.walker.on_ground);
}

TEST(PilotButtons, RunNeedsStaminaOfTwo) {
  const FakePlace flat;
  const auto& k = walker::k();
  const struct {
    double stamina;
    double speed;
  } cases[] = {{100, k.run_speed}, {2, k.run_speed}, {1.9, k.walk_speed}, {kNaN, k.walk_speed}};
  for (const auto& c : cases) {
    Pilot p = standing(flat);
    p.stamina = c.stamina;
    for (int i = 0; i < 120; ++i) p.advance(ahead(pilot::kRun), flat, 1.0f / 60);
    EXPECT_NEAR(std::hypot(p.walker.vel.x, p.walker.vel.z), c.speed, 1e-6) << "stamina " << c.stamina;
  }
}

TEST(PilotButtons, CrouchTogglesOnEachPress) {
  const FakePlace flat;
  Pilot p = standing(flat);
  const InputFrame crouch{0, 0, kEastF, pilot::kCrouch};
  const InputFrame none{0, 0, kEastF, 0};
  p.advance(crouch, flat, 1.0f / 60);
  EXPECT_TRUE(p.walker.crouching);
  for (int i = 0; i < 30; ++i) p.advance(crouch, flat, 1.0f / 60);  // held: no new press
  EXPECT_TRUE(p.walker.crouching);
  EXPECT_NEAR(p.stats().crouch_s, 31 * Pilot::kStep, 1e-9);
  p.advance(none, flat, 1.0f / 60);
  p.advance(crouch, flat, 1.0f / 60);
  EXPECT_FALSE(p.walker.crouching);
}

TEST(PilotFacts, ADeadPlayerStandsStillButTurnsAndSendsNothing) {
  const FakePlace flat;
  Pilot p = standing(flat);
  p.dead = true;
  const walker::Vec3 at = p.walker.pos;
  for (int i = 0; i < 60; ++i) p.advance({1, 1, 0.5f, pilot::kRun | pilot::kJump | pilot::kCrouch}, flat, 1.0f / 60);
  EXPECT_EQ(p.walker.pos.x, at.x);
  EXPECT_EQ(p.walker.pos.z, at.z);
  EXPECT_TRUE(p.walker.on_ground);
  EXPECT_FALSE(p.walker.crouching);
  EXPECT_EQ(p.walker.yaw, 0.5);
  EXPECT_FALSE(p.move_message(Pilot::Clock::time_point{}, 0, 0));
  EXPECT_EQ(p.stats().moves, 0u);
}

TEST(PilotFacts, SpeedFactorsOfClassHorseAndPace) {
  const FakePlace flat;
  const auto& t = tables::tables();
  const double scout = t.classes.CLASS_PERKS.scoutSpeed;
  const double ride = t.mounts.MOUNT.rideSpeed;
  Pilot p = standing(flat);
  p.scout = true;
  p.riding = true;
  p.bond = 100;
  p.pace = 1.5;
  p.advance({}, flat, 0);
  EXPECT_DOUBLE_EQ(p.walker.speed_mul, scout * (1.12 * ride) * 1.5);
  const mounts::HorseTraits traits = mounts::horse_traits(100);
  EXPECT_EQ(p.walker.wade_limit, traits.wade_limit);
  EXPECT_EQ(p.walker.jump_mul, traits.jump_factor);
  EXPECT_TRUE(p.walker.riding);
  // Off the horse only the class and the pace count; the horse's jump and
  // wading factors still follow the bond.
  p.riding = false;
  p.advance({}, flat, 0);
  EXPECT_DOUBLE_EQ(p.walker.speed_mul, scout * 1.5);
  EXPECT_FALSE(p.walker.riding);
}

TEST(PilotFacts, MountingTakesTheHorsesHeading) {
  const FakePlace flat;
  const struct {
    std::optional<double> mount_yaw;
    double expected;
  } cases[] = {{1.25, 1.25}, {std::nullopt, 0.5}, {kNaN, 0.5}, {kInf, 0.5}};
  for (const auto& c : cases) {
    Pilot p(100, 0, 100, 0.5);
    p.riding = true;
    p.mount_yaw = c.mount_yaw;
    p.advance({0, 0, 0.5f, 0}, flat, 0);
    EXPECT_EQ(p.walker.mount_yaw, c.expected);
    // Only when getting on: a later report does not turn a ridden horse.
    p.mount_yaw = 2.0;
    p.advance({0, 0, 0.5f, 0}, flat, 0);
    EXPECT_EQ(p.walker.mount_yaw, c.expected);
  }
}

TEST(PilotFacts, TheGliderIsNotForFighters) {
  const FakePlace flat;
  Pilot p(100, 0, 100, 0);
  p.glider = true;
  p.canoe = true;
  p.advance({}, flat, 0);
  EXPECT_TRUE(p.walker.has_glider);
  EXPECT_TRUE(p.walker.has_canoe);
  p.fighter = true;
  p.advance({}, flat, 0);
  EXPECT_FALSE(p.walker.has_glider);
}

TEST(PilotCounters, TimeSwimmingBoatingAndInTheAir) {
  FakePlace lake;
  lake.water_level = [](double, double) { return 5.0; };
  {
    Pilot p(100, 0, 100, kEastF);  // deep in the lake, no canoe: swims
    p.advance({}, lake, 0.25f);
    EXPECT_NEAR(p.stats().swim_s, 0.25, 1e-9);
    EXPECT_EQ(p.stats().boat_s, 0);
    EXPECT_EQ(p.stats().air_s, 0);
  }
  {
    Pilot p(100, 0, 100, kEastF);
    p.canoe = true;
    p.advance({}, lake, 0.25f);
    EXPECT_NEAR(p.stats().boat_s, 0.25, 1e-9);
    EXPECT_EQ(p.stats().swim_s, 0);
  }
  {
    const FakePlace flat;
    Pilot p(100, 50, 100, kEastF);  // falling
    p.advance({}, flat, 0.25f);
    EXPECT_NEAR(p.stats().air_s, 0.25, 1e-9);
  }
}

TEST(PilotPaddle, StrokesRunInCyclesAndRestBetween) {
  FakePlace lake;
  lake.water_level = [](double, double) { return 5.0; };
  Pilot p(100, 0, 100, kEastF);  // on the lake bed: boards at once
  p.canoe = true;
  EXPECT_EQ(p.stroke_side(), 0);
  const double d = Pilot::kStep / 1.1;
  // Paddling straight ahead: the cycle advances every step and the side
  // changes with each full cycle (no turn asked, so it alternates).
  p.advance(ahead(), lake, 1.0f / 60);
  ASSERT_TRUE(p.walker.boating);
  ASSERT_TRUE(p.walker.paddle_intent);
  EXPECT_EQ(p.stroke_side(), 1);
  EXPECT_DOUBLE_EQ(p.stroke_phase(), d);
  double side = p.stroke_side();
  int turns = 0;
  for (int i = 0; i < 200; ++i) {
    p.advance(ahead(), lake, 1.0f / 60);
    if (p.stroke_side() != side) {
      ++turns;
      side = p.stroke_side();
      EXPECT_LT(p.stroke_phase(), d);
    }
  }
  EXPECT_EQ(turns, 3);  // 201 steps at 66 steps per cycle
  // Letting go mid-stroke: the stroke runs to its end, then rests at 0.
  ASSERT_GT(p.stroke_phase(), 0.02);
  const InputFrame idle{0, 0, kEastF, 0};
  for (int i = 0; i < 80; ++i) p.advance(idle, lake, 1.0f / 60);
  EXPECT_EQ(p.stroke_phase(), 0);
  EXPECT_FALSE(p.walker.paddle_intent);
  // Out of the canoe the rhythm is reset.
  p.canoe = false;
  p.advance(ahead(), lake, 1.0f / 60);
  EXPECT_FALSE(p.walker.boating);
  EXPECT_EQ(p.stroke_phase(), 0);
}

TEST(PilotMove, ThrottleAndChangeThresholds) {
  ASSERT_EQ(Pilot::kMoveInterval.count(), tables::tables().world.MOVE_SEND_INTERVAL_MS);
  const FakePlace flat;
  Pilot p = standing(flat);
  const Pilot::Clock::time_point t0{1000s};
  auto m = p.move_message(t0, 0, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(keys(*m), "x,y,z,yaw,crouch,");
  EXPECT_EQ(m->find("x")->as_double(), 100);
  EXPECT_EQ(m->find("yaw")->as_double(), static_cast<double>(kEastF));
  EXPECT_FALSE(m->find("crouch")->as_bool());
  EXPECT_EQ(p.stats().moves, 1u);

  // Standing still sends nothing, however long.
  EXPECT_FALSE(p.move_message(t0 + 5s, 0, 0));
  // Changes below the thresholds send nothing; at them, they send.
  struct Change {
    double dx, dy, dz, dyaw;
    bool sends;
  };
  // (The pilot stands at height 0 facing yaw 0, so the edge cases are exact.)
  const Change changes[] = {
      {0, 0.0199, 0, 0, false}, {0, 0.02, 0, 0, true},    {0, -0.02, 0, 0, true},  {0.007, 0.007, 0.007, 0, true},
      {0.019, 0, 0, 0, false},  {0, 0, 0, 0.0099, false}, {0, 0, 0, 0.01, true},   {0, 0, 0, -0.01, true},
      {kNaN, 0, 0, 0, true},
  };
  auto t = t0 + 10s;
  for (const Change& c : changes) {
    Pilot q = standing(flat);
    q.walker.yaw = 0;
    ASSERT_TRUE(q.move_message(t, 0, 0));
    q.walker.pos.x += c.dx;
    q.walker.pos.y += c.dy;
    q.walker.pos.z += c.dz;
    q.walker.yaw += c.dyaw;
    EXPECT_EQ(q.move_message(t + 100ms, 0, 0).has_value(), c.sends) << c.dx << " " << c.dy << " " << c.dz << " " << c.dyaw;
  }
  // Never more than one per 100 ms, whatever changed.
  const auto t1 = t0 + 5s;
  p.walker.pos.x += 5;
  EXPECT_TRUE(p.move_message(t1, 0, 0));
  p.walker.pos.x += 5;
  EXPECT_FALSE(p.move_message(t1 + 99ms, 0, 0));
  EXPECT_TRUE(p.move_message(t1 + 100ms, 0, 0));
  p.walker.pos.x += 5;
  EXPECT_FALSE(p.move_message(t1 + 100ms, 0, 0));
  EXPECT_EQ(p.stats().moves, 3u);
}

TEST(PilotMove, FlagsHeadingAndHeightCeiling) {
  const FakePlace flat;
  const auto t0 = Pilot::Clock::time_point{1000s};
  const double ceiling = tables::tables().survival.GLIDE.ceiling;
  ASSERT_EQ(ceiling, 700);

  // Crouching toggles a message at once, and says so.
  Pilot p = standing(flat);
  ASSERT_TRUE(p.move_message(t0, 0, 0));
  p.walker.crouching = true;
  auto m = p.move_message(t0 + 100ms, 0, 0);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->find("crouch")->as_bool());
  p.walker.crouching = false;
  EXPECT_TRUE(p.move_message(t0 + 200ms, 0, 0));

  // Walking, the sent height stays within 30 of the ground; gliding within
  // the glide ceiling; the clamped ones are counted.
  struct Case {
    bool glide, climb;
    double y, ground, water, sent;
    const char* keys;
  };
  const Case cases[] = {
      {false, false, 100, 10, 0, 10 + 30 - 0.05, "x,y,z,yaw,crouch,"},
      {false, false, 25, 10, 0, 25, "x,y,z,yaw,crouch,"},
      {false, false, 25, 10, 20, 25, "x,y,z,yaw,crouch,"},
      {true, false, 1000, 10, 0, 10 + ceiling - 0.05, "x,y,z,yaw,crouch,glide,"},
      {true, false, 300, 10, 0, 300, "x,y,z,yaw,crouch,glide,"},
      {false, true, 12, 10, 0, 12, "x,y,z,yaw,crouch,climb,"},
      {false, false, -50, 10, 0, (walker::k().swim_depth - 2) + 0.05, "x,y,z,yaw,crouch,"},
  };
  for (const Case& c : cases) {
    Pilot q(100, c.y, 100, 0);
    q.walker.gliding = c.glide;
    q.walker.climbing = c.climb;
    auto msg = q.move_message(t0, c.ground, c.water);
    ASSERT_TRUE(msg);
    EXPECT_EQ(keys(*msg), c.keys);
    EXPECT_DOUBLE_EQ(msg->find("y")->as_double(), c.sent) << c.y;
    EXPECT_EQ(q.stats().moves_clamped, c.sent == c.y ? 0u : 1u) << c.y;
    if (c.glide) {
      EXPECT_TRUE(msg->find("glide")->as_bool());
    }
    if (c.climb) {
      EXPECT_TRUE(msg->find("climb")->as_bool());
    }
  }

  // The heading: the canoe's while boating, else the horse's while riding.
  const struct {
    bool boating, riding;
    double yaw;
  } yaws[] = {{false, false, 0.1}, {false, true, 0.2}, {true, false, 0.3}, {true, true, 0.3}};
  for (const auto& c : yaws) {
    Pilot q(100, 0, 100, 0);
    q.walker.yaw = 0.1;
    q.walker.mount_yaw = 0.2;
    q.walker.hull_yaw = 0.3;
    q.walker.boating = c.boating;
    q.walker.riding = c.riding;
    auto msg = q.move_message(t0, 0, 0);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->find("yaw")->as_double(), c.yaw);
  }

  // Values that are not numbers go out as null.
  Pilot q(kNaN, 0, kInf, kNaN);
  auto msg = q.move_message(t0, 0, 0);
  ASSERT_TRUE(msg);
  EXPECT_TRUE(msg->find("x")->is_null());
  EXPECT_TRUE(msg->find("z")->is_null());
  EXPECT_TRUE(msg->find("yaw")->is_null());
  EXPECT_TRUE(msg->find("y")->is_number());
}

TEST(PilotSelf, StaminaAndInventory) {
  struct Case {
    const char* json;
    double stamina;
    bool canoe, glider;
  };
  // Each applies to a pilot with stamina 50 and both items.
  const Case cases[] = {
      {R"({"stamina": 1.5})", 1.5, true, true},
      {R"({"stamina": "tired"})", 50, true, true},
      {R"({"inventory": {"canoe": 2}})", 50, true, false},
      {R"({"inventory": {"canoe": 0, "glider": 1}})", 50, false, true},
      {R"({"inventory": {"canoe": "1", "glider": -1}})", 50, false, false},
      {R"({"inventory": null})", 50, false, false},
      {R"({"inventory": []})", 50, false, false},
      {R"({})", 50, true, true},
      {R"([1, 2])", 50, true, true},
  };
  for (const Case& c : cases) {
    Pilot p(0, 0, 0, 0);
    p.stamina = 50;
    p.canoe = p.glider = true;
    auto v = json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    p.on_self(*v);
    EXPECT_EQ(p.stamina, c.stamina) << c.json;
    EXPECT_EQ(p.canoe, c.canoe) << c.json;
    EXPECT_EQ(p.glider, c.glider) << c.json;
  }
}

TEST(PilotServer, TeleportsAndRejoining) {
  FakePlace hill;
  hill.ground = [](double x, double) { return x > 500 ? 40.0 : 0.0; };
  Pilot p = standing(hill);
  p.teleport(hill, 110, 0, 100, std::nullopt);  // 10 away: a snap-back
  EXPECT_EQ(p.stats().teleports, 1u);
  EXPECT_EQ(p.stats().snapbacks, 1u);
  p.teleport(hill, 600, 5, 100, 2.0);  // lifted onto the ground, turned
  EXPECT_EQ(p.stats().teleports, 2u);
  EXPECT_EQ(p.stats().snapbacks, 1u);
  EXPECT_EQ(p.walker.pos.y, 40);
  EXPECT_EQ(p.walker.yaw, 2.0);
  // Drawn at the new place at once, not gliding there from the old one.
  const pilot::Vec3f d = p.drawn();
  EXPECT_EQ(d.x, 600);
  EXPECT_EQ(d.y, 40);

  // After rejoining: at the server's position, the next move unthrottled.
  const auto t0 = Pilot::Clock::time_point{1000s};
  ASSERT_TRUE(p.move_message(t0, 40, 0));
  p.rejoin_at(700, 41, 120);
  EXPECT_EQ(p.drawn().x, 700);
  EXPECT_EQ(p.walker.vel.x, 0);
  EXPECT_EQ(p.walker.yaw, 2.0);
  EXPECT_TRUE(p.move_message(t0 + 1ms, 40, 0));
}

TEST(PilotCounters, StatsCarryTheWalkersDistanceAndPushes) {
  FakePlace fence;
  fence.pushes = [](walker::Vec3& pos) {
    if (pos.x > 103) pos.x = 103;
  };
  Pilot p = standing(fence);
  for (int i = 0; i < 120; ++i) p.advance(ahead(), fence, 1.0f / 60);
  const pilot::Stats s = p.stats();
  EXPECT_NEAR(s.walked_m, 3, 1e-5);
  EXPECT_GT(s.pushes, 0u);
  EXPECT_EQ(s.pushes, p.walker.pushes);
  EXPECT_EQ(s.held_steps, 0u);
}

}  // namespace
