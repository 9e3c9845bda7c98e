// ZelkFx: the particle effects of the scene (drops thrown out of hits, the
// spots they leave on the ground, and flying objects the scripts launch),
// each handed to the scripts as a ready multimesh instance buffer. A thin
// bridge over fx::Effects: it converts engine values and forwards.
//
// Main thread only. It keeps its own shared reference to the generator of
// the ZelkWorld given to `setup`, so a later `generate` on that object does
// not reach it until `setup` is called again. No method fails toward the
// scripts: unknown ids and buffer numbers give empty or neutral answers.
#pragma once

#include <cstdint>

#include "crowd/fx/effects.hpp"
#include "engine/math_types.hpp"
#include "engine/object.hpp"
#include "engine/packed.hpp"
#include "engine/variant.hpp"
#include "extension/world.hpp"

namespace extension {

class ZelkFx : public engine::RefCounted {
  ZELK_ENGINE_CLASS(ZelkFx, engine::RefCounted)

 public:
  // Reads the ground of `world`'s generator from now on (none when it holds
  // none), then allocates the pools.
  void setup(engine::Ref<ZelkWorld> world);
  // A burst of drops at `at`, away from `from` when `has_from`.
  void spill(engine::Vector3 at, engine::Vector3 from, bool has_from, float amount, bool head);
  // Puts a flying object under `id`, replacing any object already there.
  void launch(int64_t id, int64_t kind, engine::Vector3 p, engine::Vector3 v, float gravity);
  bool end(int64_t id);
  // Position, velocity and kind of the object under `id` (7 floats), which
  // is removed; empty when there is none.
  engine::PackedFloat32Array finish(int64_t id);
  void step(float dt, float lifetime);
  engine::PackedFloat32Array buffer(int64_t which) const;
  int64_t shown(int64_t which) const;
  static int64_t capacity(int64_t which);
  // {"in_flight", "drops", "spots", "spilled"}, 64-bit integers.
  engine::Dictionary stats() const;

 private:
  fx::Effects effects_;
};

}  // namespace extension
