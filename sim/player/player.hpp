// A small, self-contained player simulation at 20 steps per second in
// single-precision floats: walking, crouching and sprinting with stamina,
// jumping and falling onto the ground, attacks with windup and cooldown by
// weapon, and slow health regeneration. Independent of the walker and the
// network session. Not thread-safe: a state belongs to one caller.
//
// A yaw a faces (-sin a, -cos a); its right-hand side is (cos a, -sin a).
#pragma once

#include <cstdint>

#include "sim/world/ground.hpp"

namespace player {

// One input command.
struct InputCmd {
  uint32_t seq = 0;      // sequence number
  float forward = 0;     // forward axis, -1..1
  float right = 0;       // sideways axis, -1..1, positive to the right
  float yaw = 0;         // facing, radians
  uint8_t buttons = 0;   // bit 0 attack, bit 1 sprint, bit 2 jump, bit 3 crouch

  // The same command at network resolution: axes in steps of 1/127, yaw in
  // steps of 1/65536 turn (a full turn wraps to 0); non-finite values give 0.
  InputCmd quantized() const;
};

inline constexpr uint8_t kAttack = 1, kSprint = 2, kJump = 4, kCrouch = 8;
// Event bits returned by `step`.
inline constexpr uint8_t kAttackStarted = 1, kBlowLands = 2, kRespawned = 4;

struct PlayerState {
  float x = 0, y = 0, z = 0;  // position; x and z stay within 0..8192
  float vy = 0;               // vertical speed
  float yaw = 0;
  float health = 100;   // 0..100
  float stamina = 100;  // 0..100
  uint32_t seq = 0;     // last command's sequence number
  uint16_t cooldown = 0;        // steps until the next attack may start
  uint16_t windup = 0;          // steps until the started attack lands
  uint16_t stamina_delay = 0;   // steps before stamina regenerates
  uint16_t health_delay = 0;    // steps before health regenerates
  uint16_t respawn = 0;         // steps until a dead player respawns
  uint8_t prev_buttons = 0;
  uint8_t weapon = 0;  // 0..5
  bool grounded = true, crouching = false, sprinting = false, dead = false;
};

struct Weapon {
  float cost;        // stamina
  uint16_t windup;   // steps
  uint16_t cooldown; // steps
};
inline constexpr uint8_t kWeaponCount = 6;
// The weapon table by index; an index beyond it is no weapon (no attack).
const Weapon* weapon(uint8_t index) noexcept;

// A coordinate held to the world's extent, 0..8192, as every step holds the
// position (NaN stays NaN).
float within_world(float v) noexcept;

// Advances the state by one step of 0.05 s and returns the event bits.
uint8_t step(PlayerState& state, const InputCmd& cmd, const sim::Ground& ground);

}  // namespace player
