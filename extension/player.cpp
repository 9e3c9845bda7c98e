#include "extension/player.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "engine/load_registry.hpp"

namespace extension {

void ZelkPlayer::spawn(engine::Ref<ZelkWorld> world, engine::Finite<float> fx, engine::Finite<float> fz) {
  // The binding refuses these; a native caller may not.
  if (!world || !std::isfinite(fx.value) || !std::isfinite(fz.value)) return;
  // Kept within the world as every step keeps it, so that `position` never
  // reads a point the first step would move the player off.
  const float x = player::within_world(fx), z = player::within_world(fz);
  const std::shared_ptr<const world::WorldGen> gen = world->generator();
  const float y = gen ? engine::to_float32(gen->height_at(static_cast<double>(x), static_cast<double>(z))) : 0.0f;
  player::PlayerState fresh;
  fresh.x = x;
  fresh.y = y;
  fresh.z = z;
  state_ = fresh;
  world_ = std::move(world);
}

engine::Vector3 ZelkPlayer::step(float forward, float right, float yaw, int64_t buttons) {
  if (!state_ || !world_) return {0, 0, 0};
  ++sequence_;  // wraps at 2^32
  player::InputCmd cmd;
  cmd.seq = sequence_;
  cmd.forward = forward;
  cmd.right = right;
  cmd.yaw = yaw;
  cmd.buttons = static_cast<uint8_t>(static_cast<uint64_t>(buttons) & 0xff);
  // Held for the step: a `generate` on the world meanwhile cannot free it.
  if (const std::shared_ptr<const world::WorldGen> gen = world_->generator()) {
    player::step(*state_, cmd.quantized(), *gen);
  }
  return position();
}

engine::Vector3 ZelkPlayer::position() const {
  if (!state_) return {0, 0, 0};
  return {state_->x, state_->y, state_->z};
}

float ZelkPlayer::tick_seconds() const { return kTick; }

namespace {

const engine::ClassRecord<ZelkPlayer> kPlayerClass;

const engine::MethodBlock<ZelkPlayer> kPlayerLib([](engine::ClassBinder<ZelkPlayer>& c) {
  c.bind("spawn", &ZelkPlayer::spawn, "world", "x", "z");
  c.bind("step", &ZelkPlayer::step, "forward", "right", "yaw", "buttons");
  c.bind("position", &ZelkPlayer::position);
  c.bind("tick_seconds", &ZelkPlayer::tick_seconds);
});

}  // namespace

}  // namespace extension
