// The compact player step, in f32 throughout.
#include "sim/player/player.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace player {
namespace {

constexpr float kDt = 0.05f;
constexpr float kTurn = 6.2831855f;  // the f32 nearest 2 pi
constexpr float kWorld = 8192.0f;
// 9 stamina per second and 18 per second squared at 20 steps per second,
// as the exact f32 values the server adds.
const float kSprintCost = std::bit_cast<float>(0xBEE66667u);  // -0.45000002
const float kFall = std::bit_cast<float>(0xBF666667u);        // -0.90000004

constexpr std::array<Weapon, kWeaponCount> kWeapons = {{
    {4, 2, 8}, {14, 5, 13}, {10, 3, 10}, {11, 3, 15}, {8, 3, 9}, {6, 3, 12},
}};

// Scales to whole steps of 1/127, rounding halves away from zero: 0.5 gives 63.5, then step 64, so
// about 0.504 comes back.
float quantize_axis(float v) {
  if (!std::isfinite(v)) return 0;
  v = std::clamp(v, -1.0f, 1.0f) * 127.0f;
  // The offset is the f32 just below 0.5; with 0.5 itself, an input of 0.49999997 would sum to 1
  // and round up.
  v = std::trunc(v + std::copysign(0.49999997f, v));
  v = std::clamp(v, -128.0f, 127.0f);
  return static_cast<float>(static_cast<int8_t>(v)) / 127.0f;
}

float quantize_yaw(float yaw) {
  if (!std::isfinite(yaw)) return 0;
  float r = std::fmod(yaw, kTurn);
  // fmod keeps the sign of its first argument, so a negative yaw is moved up one turn: a quarter
  // turn backwards becomes step 49152.
  if (r < 0) r += kTurn;
  const float u = std::round(r / kTurn * 65536.0f);
  // r lies in [0, 2 pi), so u is a finite value in [0, 65536]; the low 16
  // bits make a full turn 0.
  const uint32_t whole = u <= 0 ? 0u : (u >= 4294967295.0f ? 4294967295u : static_cast<uint32_t>(u));
  return static_cast<float>(whole & 0xFFFFu) * (1.0f / 65536.0f) * kTurn;
}

}  // namespace

float within_world(float v) noexcept { return v < 0 ? 0.0f : (v > kWorld ? kWorld : v); }

const Weapon* weapon(uint8_t index) noexcept { return index < kWeaponCount ? &kWeapons[index] : nullptr; }

InputCmd InputCmd::quantized() const {
  InputCmd q = *this;
  q.forward = quantize_axis(forward);
  q.right = quantize_axis(right);
  q.yaw = quantize_yaw(yaw);
  return q;
}

uint8_t step(PlayerState& st, const InputCmd& cmd, const sim::Ground& ground) {
  const uint8_t pressed = cmd.buttons & static_cast<uint8_t>(~st.prev_buttons);
  // Stored before the dead check, so a button held through death is not a fresh press afterwards.
  st.prev_buttons = cmd.buttons;
  st.seq = cmd.seq;

  if (st.dead) {
    // A counter already at 0 returns no event, so kRespawned is raised once; `dead` is left set
    // here.
    if (st.respawn == 0) return 0;
    --st.respawn;
    return st.respawn == 0 ? kRespawned : 0;
  }

  uint8_t events = 0;
  // The timers' values before this step's countdown: a cooldown of 10 set in step n reads 1 in
  // step n + 10, which may attack again.
  const uint16_t c0 = st.cooldown;
  const uint16_t h0 = st.health_delay;
  if (st.cooldown > 0) --st.cooldown;
  if (st.stamina_delay > 0) --st.stamina_delay;
  if (st.health_delay > 0) --st.health_delay;
  if (st.windup > 0) {
    --st.windup;
    if (st.windup == 0) events |= kBlowLands;
  }
  const bool winding = st.windup > 0;

  if (std::isfinite(cmd.yaw)) st.yaw = cmd.yaw;
  const float s = std::sin(st.yaw), c = std::cos(st.yaw);

  float f = std::isfinite(cmd.forward) ? cmd.forward : 0.0f;
  float r = std::isfinite(cmd.right) ? cmd.right : 0.0f;
  const float len2 = f * f + r * r;
  // Only longer inputs are shortened, so diagonals are no faster (1 and 1 become about 0.707 each)
  // while a partial push stays slow.
  if (len2 > 1) {
    const float len = std::sqrt(len2);
    f /= len;
    r /= len;
  }

  st.crouching = (cmd.buttons & kCrouch) != 0;
  st.sprinting = f > 0 && st.stamina > 0 && (cmd.buttons & kSprint) != 0 && (cmd.buttons & kCrouch) == 0;
  float speed = st.sprinting ? 8.5f : 4.5f;
  if (st.crouching) speed *= 0.6f;

  const float dx = c * r - s * f;
  const float dz = -c * f - s * r;
  st.x = within_world(st.x + speed * dx * kDt);
  st.z = within_world(st.z + speed * dz * kDt);

  if (st.sprinting && (dx != 0 || dz != 0)) {
    st.stamina = std::max(0.0f, st.stamina + kSprintCost);
    st.stamina_delay = 18;
  }

  // Read at the position after the move, so y follows the ground the player now stands on.
  const float g = ground.height(st.x, st.z);
  bool airborne = true;
  // Needs a new press, so holding the button does not repeat the jump. The first step rises 0.245
  // without gravity.
  if ((pressed & kJump) != 0 && st.grounded) {
    st.grounded = false;
    st.vy = 4.9f;
    st.y += st.vy * kDt;
  } else if (!st.grounded) {
    st.vy += kFall;
    st.y += st.vy * kDt;
  } else {
    // A grounded player is set onto the ground up or down, so walking over a drop starts no fall.
    st.y = g;
    airborne = false;
  }
  if (airborne && st.y <= g) {
    st.y = g;
    st.vy = 0;
    st.grounded = true;
  }

  const Weapon* w = weapon(st.weapon);
  // Half the cost is enough to start, and the rest is forgiven: a cost of 14 needs 7 stamina and
  // leaves 0.
  if (c0 <= 1 && !winding && (pressed & kAttack) != 0 && (cmd.buttons & kCrouch) == 0 && w != nullptr &&
      st.stamina >= 0.5f * w->cost) {
    st.stamina = std::max(0.0f, st.stamina - w->cost);
    st.stamina_delay = 18;
    st.cooldown = w->cooldown;
    st.windup = w->windup;
    // Regeneration is skipped in the step that starts an attack; after a delay of 18 it resumes in
    // the 18th step.
    events |= kAttackStarted;
  } else if (st.stamina_delay == 0) {
    st.stamina = std::min(100.0f, st.stamina + 1.1f);
  }

  if (h0 <= 1) st.health = std::min(100.0f, st.health + 0.025f);
  return events;
}

}  // namespace player
