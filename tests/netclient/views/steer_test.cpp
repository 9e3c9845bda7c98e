/*
 * Checks how AnimalSteer sets the height and heading of animal bodies, feeding it short lists of
 * bodies frame by frame. Each call to apply rewrites the list in place, while the steering it
 * keeps under each body's key carries over to the next call. The tests therefore read results both
 * from the bodies and from steer(key). One sloping ground function serves every test, so expected
 * heights follow from x and z.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "netclient/views/steer.hpp"

namespace {

using zelk::AnimalSteer;
using zelk::Body;
using zelk::Kind;

constexpr float kPi = std::numbers::pi_v<float>;

// The height 99 differs from every ground height the tests expect (4, 1 and 76), so reading 99
// back means y was not written.
Body animal(std::string key, float x, float z, float yaw, uint32_t flags = 0) {
  Body b;
  b.key = std::move(key);
  b.kind = Kind::Animal;
  b.x = x;
  b.y = 99;
  b.z = z;
  b.yaw = yaw;
  b.flags = flags;
  return b;
}

// Ground rising along x.
const auto slope = [](double x, double z) { return 0.5 * x + 0.25 * z; };

TEST(AnimalSteer, NoPositiveFrameTimeChangesNothing) {
  for (double dt : {0.0, -0.1, static_cast<double>(NAN)}) {
    AnimalSteer s;
    std::vector<Body> bodies = {animal("a", 1, 2, 0.5f)};
    s.apply(bodies, slope, dt);
    EXPECT_EQ(bodies[0].y, 99.0f);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.clock(), 0.0);
  }
}

TEST(AnimalSteer, AnimalsStandOnTheGroundOthersAreLeftAlone) {
  AnimalSteer s;
  Body player = animal("p", 4, 4, 1.0f);
  player.kind = Kind::Player;
  Body bot = player;
  bot.kind = Kind::Bot;
  std::vector<Body> bodies = {player, bot, animal("a", 4, 8, 1.0f), animal("mount:a", 2, 0, 1.0f)};
  s.apply(bodies, slope, 1.0 / 60);
  EXPECT_EQ(bodies[0].y, 99.0f);
  EXPECT_EQ(bodies[1].y, 99.0f);
  // Ground at (4, 8) is 0.5 * 4 + 0.25 * 8 = 4, and at (2, 0) it is 1.
  EXPECT_EQ(bodies[2].y, 4.0f);
  EXPECT_EQ(bodies[3].y, 1.0f);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_FLOAT_EQ(bodies[2].yaw, 1.0f) << "a new body starts at its server heading";
}

// Moves a body along a straight line at `speed` for `frames` frames of
// 1/60 s, with the server heading fixed at `server_yaw`; returns the body.
Body walk(AnimalSteer& s, float speed, float dir_x, float dir_z, float server_yaw, int frames) {
  // Every frame starts again from the server heading, so any turn in the result comes from what
  // `s` remembers. `frames` must be at least 1, and the last position lies (frames - 1) / 60 s
  // along the path.
  const double dt = 1.0 / 60;
  Body b = animal("a", 100, 100, server_yaw);
  std::vector<Body> bodies;
  for (int i = 0; i < frames; ++i) {
    Body cur = b;
    cur.x = 100 + dir_x * speed * static_cast<float>(i * dt);
    cur.z = 100 + dir_z * speed * static_cast<float>(i * dt);
    bodies = {cur};
    s.apply(bodies, slope, dt);
  }
  return bodies[0];
}

TEST(AnimalSteer, AMovingAnimalTurnsToItsDirectionOfMotion) {
  // Moving toward +x: the heading atan2(-dx, -dz) is -pi/2.
  AnimalSteer s;
  // 240 frames last 4 s, ample for a quarter turn of about 1.571 rad.
  const Body b = walk(s, 2.0f, 1, 0, 0.0f, 240);
  EXPECT_NEAR(b.yaw, -kPi / 2, 1e-3);
  EXPECT_NEAR(s.steer("a")->speed, 2.0f, 1e-3);
}

TEST(AnimalSteer, SlowOrStillAnimalsFaceTheServerHeading) {
  struct Row {
    float speed;
    const char* why;
  };
  for (const Row& r : {Row{0.0f, "standing"}, Row{0.2f, "speed at most 0.3"}}) {
    AnimalSteer s;
    const Body b = walk(s, r.speed, 1, 0, 0.7f, 120);
    EXPECT_NEAR(b.yaw, 0.7f, 1e-5) << r.why;
  }
}

TEST(AnimalSteer, TurnRateIsLimitedByPace) {
  struct Row {
    float speed;
    float rate;  // radians per second at most
  };
  for (const Row& r : {Row{5.0f, 2.4f}, Row{1.0f, 1.6f}}) {
    SCOPED_TRACE(r.speed);
    AnimalSteer s;
    // Server heading says 0, the motion says -pi/2 (toward +x).
    const double dt = 1.0 / 60;
    float prev = 0;
    float biggest = 0;
    for (int i = 0; i < 90; ++i) {
      std::vector<Body> bodies = {animal("a", 100 + r.speed * static_cast<float>(i * dt), 100, 0.0f)};
      s.apply(bodies, slope, dt);
      // The heading runs from 0 toward -pi/2 without crossing the wrap at pi, so a plain
      // difference measures the turn.
      biggest = std::max(biggest, std::abs(bodies[0].yaw - prev));
      prev = bodies[0].yaw;
    }
    // At 2.4 rad/s a frame may turn 0.04 rad; the factor 1.0001 only absorbs float rounding.
    EXPECT_LE(biggest, r.rate * static_cast<float>(dt) * 1.0001f);
    EXPECT_GT(biggest, r.rate * static_cast<float>(dt) * 0.99f) << "the limit is reached while far off";
  }
}

TEST(AnimalSteer, DeadAnimalsKeepTheServerHeading) {
  AnimalSteer s;
  walk(s, 2.0f, 1, 0, 0.0f, 60);
  // The walk ended near x = 101.97, so 102 is an ordinary step and not a jump; the ground there is
  // 51 + 25 = 76.
  std::vector<Body> bodies = {animal("a", 102, 100, 1.25f, zelk::flag::kDead)};
  s.apply(bodies, slope, 1.0 / 60);
  EXPECT_EQ(bodies[0].yaw, 1.25f);
  EXPECT_EQ(bodies[0].y, 76.0f);
  EXPECT_EQ(s.steer("a")->yaw, 1.25f);
  EXPECT_TRUE(s.steer("a")->samples.empty());
}

TEST(AnimalSteer, AJumpRestartsAtTheServerHeading) {
  AnimalSteer s;
  walk(s, 2.0f, 1, 0, 0.0f, 120);
  ASSERT_GT(s.steer("a")->speed, 1.0f);
  std::vector<Body> bodies = {animal("a", 200, 100, 0.3f)};  // far more than 8 away
  s.apply(bodies, slope, 1.0 / 60);
  EXPECT_FLOAT_EQ(bodies[0].yaw, 0.3f);
  EXPECT_EQ(s.steer("a")->speed, 0.0f);
  EXPECT_EQ(s.steer("a")->samples.size(), 1u);
}

TEST(AnimalSteer, GoneBodiesLoseTheirSteering) {
  AnimalSteer s;
  walk(s, 2.0f, 1, 0, 0.0f, 120);
  std::vector<Body> other = {animal("b", 0, 0, 0.0f)};
  s.apply(other, slope, 1.0 / 60);
  // One pass over a list without "a" is enough to drop its steering.
  EXPECT_EQ(s.steer("a"), nullptr);
  ASSERT_NE(s.steer("b"), nullptr);
  // Back again: a fresh steering at its server heading.
  std::vector<Body> back = {animal("a", 150, 100, 2.0f)};
  s.apply(back, slope, 1.0 / 60);
  EXPECT_FLOAT_EQ(back[0].yaw, 2.0f);
  EXPECT_EQ(s.steer("a")->speed, 0.0f);
}

}  // namespace
