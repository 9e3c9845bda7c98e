/*
 * Drives player::step over flat ground and checks the state it changes in place and the event bits
 * it returns. A typical test builds a state with at(), feeds it commands from cmd() and compares
 * the result with numbers worked out per step, where one step is 0.05 seconds. Delays, cooldowns
 * and the previous buttons live in the state, so the order and number of steps within a test are
 * part of what it checks. The first two tests cover the rounding of a command on its own, without
 * a step.
 */
#include "sim/player/player.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

namespace {

using player::InputCmd;
using player::PlayerState;

// The same height everywhere, so a test knows the ground under the player wherever a step takes
// it. Set h before stepping.
struct Flat : sim::Ground {
  float h = 0;
  float height(float, float) const override { return h; }
};

// The other fields keep their defaults, and the tests count on them: stamina starts at 100, which
// is why an attack costing 14 leaves 86.
PlayerState at(float x, float z) {
  PlayerState s;
  s.x = x;
  s.z = z;
  return s;
}

// Loops that leave seq at 1 still advance the player, so step does not skip a repeated number.
InputCmd cmd(float forward, float right, float yaw, uint8_t buttons, uint32_t seq = 1) {
  InputCmd c;
  c.seq = seq;
  c.forward = forward;
  c.right = right;
  c.yaw = yaw;
  c.buttons = buttons;
  return c;
}

// Horizontal distance only; a change in y does not count as movement.
float moved(const PlayerState& a, const PlayerState& b) { return std::hypot(b.x - a.x, b.z - a.z); }

TEST(InputCmd, QuantizedAxes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // An axis is clamped to -1..1 and rounded to 1/127 steps, halves away from zero: 0.5 * 127 =
  // 63.5 becomes 64 and -63.5 becomes -64. An infinite axis becomes 0 rather than being clamped to
  // 1.
  struct Case {
    float in, out;
  } cases[] = {
      {0.5f, 64.0f / 127.0f}, {-0.5f, -64.0f / 127.0f}, {-1, -1}, {1, 1}, {2, 1}, {-7, -1},
      {nan, 0},               {inf, 0},                 {0, 0},   {0.25f, 32.0f / 127.0f},
  };
  for (const auto& c : cases) {
    const InputCmd q = cmd(c.in, c.in, 0, 0).quantized();
    EXPECT_FLOAT_EQ(q.forward, c.out) << c.in;
    EXPECT_FLOAT_EQ(q.right, c.out) << c.in;
  }
}

TEST(InputCmd, QuantizedYawAndCopiedFields) {
  const float two_pi = static_cast<float>(2 * std::numbers::pi);
  const float half_pi = static_cast<float>(std::numbers::pi / 2);
  EXPECT_EQ(cmd(0, 0, two_pi, 0).quantized().yaw, 0.0f);
  EXPECT_EQ(cmd(0, 0, std::numeric_limits<float>::quiet_NaN(), 0).quantized().yaw, 0.0f);
  EXPECT_EQ(cmd(0, 0, -std::numeric_limits<float>::infinity(), 0).quantized().yaw, 0.0f);
  // One yaw step, about 0.0000959 radians, as a full turn has 65536 of them. Rounding to the
  // nearest step is off by at most half of that.
  const float turn = 6.2831855f / 65536.0f;
  EXPECT_NEAR(cmd(0, 0, -half_pi, 0).quantized().yaw, 3 * half_pi, turn);
  EXPECT_NEAR(cmd(0, 0, 1.0f, 0).quantized().yaw, 1.0f, turn / 2);
  // Many turns wrap into one.
  EXPECT_NEAR(cmd(0, 0, 1.0f + 10 * two_pi, 0).quantized().yaw, 1.0f, 1e-3f);

  // Only the axes and yaw are rounded; seq and the button bits must come through unchanged.
  const InputCmd q = cmd(0.3f, 0, 0, 0b1011, 77).quantized();
  EXPECT_EQ(q.seq, 77u);
  EXPECT_EQ(q.buttons, 0b1011);
}

TEST(PlayerStep, SpeedsByInputAndButtons) {
  Flat ground;
  // Input longer than 1 is cut to length 1, so a diagonal is no faster than straight ahead, while
  // shorter input scales the speed. Sprinting needs forward input, and crouching wins over it.
  struct Case {
    const char* name;
    float forward, right;
    uint8_t buttons;
    float speed;  // units per second
  } cases[] = {
      {"walk forward", 1, 0, 0, 4.5f},
      {"full diagonal", 1, 1, 0, 4.5f},
      {"half input", 0.5f, 0, 0, 2.25f},
      {"sprint forward", 1, 0, player::kSprint, 8.5f},
      {"sprint sideways walks", 0, 1, player::kSprint, 4.5f},
      {"sprint backwards walks", -1, 0, player::kSprint, 4.5f},
      {"crouch", 1, 0, player::kCrouch, 2.7f},
      {"crouching sprint button", 1, 0, player::kCrouch | player::kSprint, 2.7f},
  };
  for (const auto& c : cases) {
    PlayerState s = at(100, 100);
    const PlayerState before = s;
    player::step(s, cmd(c.forward, c.right, 0.7f, c.buttons), ground);
    // Full speed is reached within a single step: walking covers 4.5 * 0.05 = 0.225 units.
    EXPECT_NEAR(moved(before, s), c.speed * 0.05f, 1e-4f) << c.name;
    EXPECT_EQ(s.sprinting, c.speed == 8.5f) << c.name;
    EXPECT_EQ(s.crouching, (c.buttons & player::kCrouch) != 0) << c.name;
  }
}

// The speed test measures distance alone and would pass with a flipped axis, so the signs are
// pinned here.
TEST(PlayerStep, FacingConvention) {
  Flat ground;
  PlayerState s = at(100, 100);
  player::step(s, cmd(1, 0, 0, 0), ground);  // yaw 0 faces -z
  EXPECT_FLOAT_EQ(s.x, 100);
  EXPECT_LT(s.z, 100);
  s = at(100, 100);
  player::step(s, cmd(0, 1, 0, 0), ground);  // right of yaw 0 is +x
  EXPECT_GT(s.x, 100);
  EXPECT_FLOAT_EQ(s.z, 100);
}

TEST(PlayerStep, PositionsHeldAtTheWorldEdges) {
  Flat ground;
  // Both gaps of 0.1 are shorter than a walking step of 0.225, so the first step already
  // overshoots. The further steps show that the player stays exactly on the edge.
  PlayerState s = at(0.1f, 8191.9f);
  for (int i = 0; i < 5; ++i) player::step(s, cmd(0, -1, 0, 0), ground);  // toward -x
  EXPECT_EQ(s.x, 0.0f);
  for (int i = 0; i < 5; ++i) player::step(s, cmd(-1, 0, 0, 0), ground);  // toward +z
  EXPECT_EQ(s.z, 8192.0f);
}

TEST(PlayerStep, SprintSpendsStaminaAndHoldsRegeneration) {
  Flat ground;
  PlayerState s = at(100, 100);
  s.stamina = 50;
  player::step(s, cmd(1, 0, 0, player::kSprint), ground);
  EXPECT_FLOAT_EQ(s.stamina, 50 - 0.45000002f);
  EXPECT_EQ(s.stamina_delay, 18);
  // Standing still afterwards: 17 steps without regeneration, then +1.1.
  for (int i = 0; i < 17; ++i) player::step(s, cmd(0, 0, 0, 0), ground);
  EXPECT_FLOAT_EQ(s.stamina, 50 - 0.45000002f);
  // The 18th step after the sprint is the first to regenerate, matching the delay of 18.
  player::step(s, cmd(0, 0, 0, 0), ground);
  EXPECT_FLOAT_EQ(s.stamina, 50 - 0.45000002f + 1.1f);
  // Sprinting on empty stamina walks.
  s.stamina = 0;
  player::step(s, cmd(1, 0, 0, player::kSprint), ground);
  EXPECT_FALSE(s.sprinting);
}

TEST(PlayerStep, JumpRisesWithoutGravityInItsFirstStep) {
  Flat ground;
  ground.h = 3;
  PlayerState s = at(100, 100);
  // The player must start at the ground's height, or the jump would not be measured from the
  // floor.
  s.y = 3;
  player::step(s, cmd(0, 0, 0, player::kJump), ground);
  EXPECT_FALSE(s.grounded);
  EXPECT_FLOAT_EQ(s.vy, 4.9f);
  EXPECT_FLOAT_EQ(s.y, 3 + 4.9f * 0.05f);
  // Holding jump is not a new press: gravity takes over.
  player::step(s, cmd(0, 0, 0, player::kJump), ground);
  // Gravity takes 0.9 from vy in each airborne step, here from 4.9 to 4.0.
  EXPECT_FLOAT_EQ(s.vy, 4.9f - 0.90000004f);
  int steps = 0;
  // The limit of 100 turns a player who never lands into a failed check instead of an endless
  // loop.
  while (!s.grounded && steps < 100) {
    player::step(s, cmd(0, 0, 0, 0), ground);
    ++steps;
  }
  EXPECT_TRUE(s.grounded);
  EXPECT_EQ(s.y, 3.0f);
  EXPECT_EQ(s.vy, 0.0f);
}

TEST(PlayerStep, GroundedPlayerFollowsTheGround) {
  Flat ground;
  ground.h = 12.5f;
  PlayerState s = at(10, 10);
  // at() does not set y; a grounded player takes the ground's height within one step.
  player::step(s, cmd(1, 0, 0, 0), ground);
  EXPECT_EQ(s.y, 12.5f);
}

// Steps until an attack can start again after one started at step 0, when
// the button is pressed anew exactly `gap` steps later.
bool attack_after(uint8_t weapon, int gap) {
  Flat ground;
  PlayerState s = at(100, 100);
  s.weapon = weapon;
  EXPECT_EQ(player::step(s, cmd(0, 0, 0, player::kAttack), ground) & player::kAttackStarted,
            player::kAttackStarted);
  // The idle steps run down the cooldown and also release the button, without which the second
  // press would not count as new. For gap 8, steps 1 to 7 are idle and step 8 presses.
  for (int i = 1; i < gap; ++i) player::step(s, cmd(0, 0, 0, 0), ground);
  return (player::step(s, cmd(0, 0, 0, player::kAttack), ground) & player::kAttackStarted) != 0;
}

TEST(PlayerStep, AttackCooldownAndWindup) {
  // Weapon 0 (cooldown 8): the next attack may start 8 steps later, not 7.
  EXPECT_FALSE(attack_after(0, 7));
  EXPECT_TRUE(attack_after(0, 8));
  EXPECT_FALSE(attack_after(3, 14));  // cooldown 15
  EXPECT_TRUE(attack_after(3, 15));

  // Weapon 1: windup 5, the blow lands 5 steps after the start.
  Flat ground;
  PlayerState s = at(100, 100);
  s.weapon = 1;
  // The whole event value is compared, so the blow must not land in the step that starts the
  // attack.
  EXPECT_EQ(player::step(s, cmd(0, 0, 0, player::kAttack), ground), player::kAttackStarted);
  EXPECT_FLOAT_EQ(s.stamina, 86);
  uint8_t ev = 0;
  int n = 0;
  while (ev == 0 && n < 10) {
    ev = player::step(s, cmd(0, 0, 0, 0), ground);
    ++n;
  }
  EXPECT_EQ(ev, player::kBlowLands);
  EXPECT_EQ(n, 5);
}

TEST(PlayerStep, AttackRefusals) {
  Flat ground;
  // Crouching: no attack.
  PlayerState s = at(100, 100);
  EXPECT_EQ(player::step(s, cmd(0, 0, 0, player::kAttack | player::kCrouch), ground), 0);
  // Held button: only a new press attacks.
  s = at(100, 100);
  // Stands for a button already down in the step before, without having to run that step.
  s.prev_buttons = player::kAttack;
  EXPECT_EQ(player::step(s, cmd(0, 0, 0, player::kAttack), ground), 0);
  // Stamina below half the cost: refused, and stamina regenerates instead.
  s = at(100, 100);
  s.weapon = 1;  // cost 14
  // Half of 14 is 7, so 6.9 is refused; regeneration then adds 1.1 and gives 8.0.
  s.stamina = 6.9f;
  EXPECT_EQ(player::step(s, cmd(0, 0, 0, player::kAttack), ground), 0);
  EXPECT_FLOAT_EQ(s.stamina, 8.0f);
  // Exactly half the cost is enough; stamina does not go below 0.
  s = at(100, 100);
  s.weapon = 1;
  // 7 - 14 would be -7, which is held at 0.
  s.stamina = 7;
  EXPECT_EQ(player::step(s, cmd(0, 0, 0, player::kAttack), ground), player::kAttackStarted);
  EXPECT_EQ(s.stamina, 0.0f);
  // An index beyond the weapon table never attacks.
  s = at(100, 100);
  s.weapon = 9;
  EXPECT_EQ(player::step(s, cmd(0, 0, 0, player::kAttack), ground), 0);
}

TEST(PlayerStep, HealthRegeneratesAfterItsDelay) {
  Flat ground;
  PlayerState s = at(100, 100);
  s.health = 50;
  // h0 below is the delay at the start of a step. The step that begins with 1 left already heals
  // 0.025.
  s.health_delay = 3;
  player::step(s, cmd(0, 0, 0, 0), ground);  // h0 = 3
  player::step(s, cmd(0, 0, 0, 0), ground);  // h0 = 2
  EXPECT_FLOAT_EQ(s.health, 50);
  player::step(s, cmd(0, 0, 0, 0), ground);  // h0 = 1
  EXPECT_FLOAT_EQ(s.health, 50.025f);
  // 99.99 + 0.025 would pass 100, so the result is capped.
  s.health = 99.99f;
  player::step(s, cmd(0, 0, 0, 0), ground);
  EXPECT_EQ(s.health, 100.0f);
}

TEST(PlayerStep, DeadPlayerOnlyCountsDown) {
  Flat ground;
  PlayerState s = at(100, 100);
  s.dead = true;
  // The count goes 2, 1, 0, and kRespawned is reported once, on reaching 0. The step takes over
  // seq even while dead but leaves dead set, so reviving the player is not its job.
  s.respawn = 2;
  EXPECT_EQ(player::step(s, cmd(1, 0, 0, player::kAttack, 5), ground), 0);
  EXPECT_EQ(s.x, 100.0f);
  EXPECT_EQ(s.seq, 5u);
  EXPECT_EQ(player::step(s, cmd(1, 0, 0, 0, 6), ground), player::kRespawned);
  EXPECT_EQ(player::step(s, cmd(1, 0, 0, 0, 7), ground), 0);
  EXPECT_EQ(s.respawn, 0);
  EXPECT_TRUE(s.dead);
}

TEST(PlayerStep, NonFiniteInputIsIgnored) {
  Flat ground;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  PlayerState s = at(100, 100);
  // The command is not quantized here, so step itself has to cope with NaN. It keeps the old yaw,
  // whereas quantized() turns a NaN yaw into 0.
  s.yaw = 1.25f;
  player::step(s, cmd(nan, nan, nan, 0), ground);
  EXPECT_EQ(s.yaw, 1.25f);
  EXPECT_EQ(s.x, 100.0f);
  EXPECT_EQ(s.z, 100.0f);
}

}  // namespace
