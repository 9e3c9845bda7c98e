/*
 * Converts engine values to plain ones and back around `effects_`, which holds the state that the
 * calls share. `spill` and `launch` put things in, `step` advances them by `dt`, and `buffer` and
 * `shown` read one pool by its number. `setup` supplies the ground and comes before these.
 */
#include "extension/fx.hpp"

#include <utility>
#include <vector>

#include "engine/load_registry.hpp"
#include "extension/helpers.hpp"

namespace extension {

namespace {

fx::Vec3 vec(const engine::Vector3& v) { return {v.x, v.y, v.z}; }

// Chosen over the `packed` template of helpers.hpp, which cannot deduce its element type from a
// vector. The list is taken by value and moved on, so a temporary is not copied here.
engine::PackedFloat32Array packed(std::vector<float> floats) {
  if (floats.empty()) return {};
  return engine::PackedFloat32Array(std::move(floats));
}

}  // namespace

void ZelkFx::setup(engine::Ref<ZelkWorld> world) {
  // The generator is the ground; holding it keeps it alive on its own.
  effects_.setup(world ? world->generator() : nullptr);
}

void ZelkFx::spill(engine::Vector3 at, engine::Vector3 from, bool has_from, float amount,
                   bool head) {
  // `from` is passed on even when `has_from` is false; only the flag tells whether it counts.
  effects_.spill(vec(at), vec(from), has_from, amount, head);
}

void ZelkFx::launch(int64_t id, int64_t kind, engine::Vector3 p, engine::Vector3 v,
                    float gravity) {
  effects_.launch(id, kind, vec(p), vec(v), gravity);
}

bool ZelkFx::end(int64_t id) { return effects_.end(id); }

// Reading removes the object, so a second call with the same id answers empty unless `launch` has
// used the id again.
engine::PackedFloat32Array ZelkFx::finish(int64_t id) { return packed(effects_.finish(id)); }

void ZelkFx::step(float dt, float lifetime) { effects_.step(dt, lifetime); }

engine::PackedFloat32Array ZelkFx::buffer(int64_t which) const {
  return packed(effects_.buffer(which));
}

int64_t ZelkFx::shown(int64_t which) const { return effects_.shown(which); }

int64_t ZelkFx::capacity(int64_t which) { return fx::Effects::capacity(which); }

engine::Dictionary ZelkFx::stats() const {
  // One snapshot, so the four numbers belong to the same moment.
  const fx::Stats s = effects_.stats();
  engine::Dictionary d;
  put(d, "in_flight", s.in_flight);
  put(d, "drops", s.drops);
  put(d, "spots", s.spots);
  put(d, "spilled", s.spilled);
  return d;
}

namespace {

const engine::ClassRecord<ZelkFx> kFxClass;

// Argument names are matched by position and must follow each method's parameter order.
const engine::MethodBlock<ZelkFx> kFxMethods([](engine::ClassBinder<ZelkFx>& c) {
  c.bind("setup", &ZelkFx::setup, "world");
  c.bind("spill", &ZelkFx::spill, "at", "from", "has_from", "amount", "head");
  c.bind("launch", &ZelkFx::launch, "id", "kind", "p", "v", "gravity");
  c.bind("end", &ZelkFx::end, "id");
  c.bind("finish", &ZelkFx::finish, "id");
  c.bind("step", &ZelkFx::step, "dt", "lifetime");
  c.bind("buffer", &ZelkFx::buffer, "which");
  c.bind("shown", &ZelkFx::shown, "which");
  c.bind("capacity", &ZelkFx::capacity, "which");
  c.bind("stats", &ZelkFx::stats);
});

}  // namespace

}  // namespace extension
