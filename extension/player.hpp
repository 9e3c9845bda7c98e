// ZelkPlayer: one player moved through a world on its own, apart from the
// network session. The scripts place it on a ZelkWorld's terrain with
// `spawn` and call `step` once per fixed tick of 0.05 s with the input; each
// step runs the compact player step (sim/player) once over the terrain
// height of the world's generator. The class keeps no clock: the scripts
// pace the calls.
//
// Main thread only. Before the first `spawn` the position is (0, 0, 0) and
// `step` changes nothing; over a world without a generator the player
// stands at height 0 and `step` counts the command but does not move it.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/math_types.hpp"
#include "engine/object.hpp"
#include "extension/world.hpp"
#include "sim/player/player.hpp"

namespace extension {

class ZelkPlayer : public engine::RefCounted {
  ZELK_ENGINE_CLASS(ZelkPlayer, engine::RefCounted)

 public:
  // The length of one step, seconds (0.05 as a 32-bit float).
  static constexpr float kTick = 0.05f;

  // ---- native code only (not registered) ----

  // The player's state; none before the first spawn.
  const std::optional<player::PlayerState>& player_state() const noexcept { return state_; }
  // Commands issued so far (the last command's sequence number).
  uint32_t sequence() const noexcept { return sequence_; }

  // ---- lib block ----

  // A fresh player at (x, terrain height, z) of `world`, which it keeps; the
  // command count runs on. x and z are held to 0..8192 first, as a step
  // holds them. A position that is not finite (NaN, an infinity, or a number
  // beyond the 32-bit float range) is refused as an invalid argument and
  // changes nothing.
  void spawn(engine::Ref<ZelkWorld> world, engine::Finite<float> x, engine::Finite<float> z);
  // One command (buttons: the low 8 bits; bit 0 attack, 1 sprint, 2 jump,
  // 3 crouch), quantized as the network sends it, and one tick; the new
  // position.
  engine::Vector3 step(float forward, float right, float yaw, int64_t buttons);
  engine::Vector3 position() const;
  float tick_seconds() const;

 private:
  engine::Ref<ZelkWorld> world_;
  std::optional<player::PlayerState> state_;
  uint32_t sequence_ = 0;
};

}  // namespace extension
