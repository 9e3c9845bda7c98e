// Building and checking the movement constants.
#include "sim/walker/constants.hpp"

#include "common/fatal.hpp"
#include "tables/tables.hpp"

namespace walker {
namespace {

// Fills K by position, so this list must follow the field order in constants.hpp exactly. Every
// field is a double, so two swapped entries would still compile, and k_problem looks at only a few
// of them.
K build() {
  const auto& t = tables::tables();
  const auto& c = t.survival.CANOE;
  const auto& g = t.survival.GLIDE;
  const auto& w = t.world;
  return K{c.speed,     c.strokeImpulse, c.drag,     c.sideDrag,   c.turnPerStroke, c.current,
           c.seat,      c.freeboard,     g.openFall, g.room,       g.speed,         g.slow,
           g.fast,      g.sinkSlow,      g.sinkFast, g.turn,       g.ceiling,       g.fireLift,
           g.fireReach, g.fireTop,       g.ridgeLift, g.ridgeTop,  w.WALK_SPEED,    w.RUN_SPEED,
           w.SWIM_SPEED, w.SWIM_DEPTH,   w.JUMP_SPEED, w.GRAVITY,  w.WORLD_SIZE,    t.mounts.MOUNT.wadeDepth};
}

}  // namespace

std::optional<std::string> k_problem(const K& k) {
  // Written as negated comparisons so that NaN values fail too.
  if (!(k.world_size >= 2)) return "world size below 2";
  // Equal speeds are refused too: slow 12 with fast 12 fails, slow 12 with fast 13 passes.
  if (!(k.fast > k.slow)) return "glide fast speed not above its slow speed";
  if (!(k.turn >= 0)) return "negative glide turn rate";
  if (!(k.turn_per_stroke >= 0)) return "negative canoe turn per stroke";
  return std::nullopt;
}

const K& k() {
  static const K value = [] {
    const K built = build();
    // The check runs inside the initialiser, before any caller can hold a reference to the set.
    if (auto problem = k_problem(built)) common::fatal("walker constants: " + *problem);
    return built;
  }();
  return value;
}

}  // namespace walker
