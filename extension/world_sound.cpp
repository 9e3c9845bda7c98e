// ZelkWorld's sound block: the ambience weights around a listener and the
// biome of a point.
#include "engine/load_registry.hpp"
#include "extension/world.hpp"
#include "scene/world/ambience.hpp"

namespace extension {

engine::Dictionary ZelkWorld::ambience_at(double x, double z, double y) const {
  engine::Dictionary d;
  // Without a generator the dictionary has no keys at all, so a script must not count on finding
  // "forest" or the others in it.
  if (!world_) return d;
  const scene::Ambience a = scene::ambience_at(scene::GenTerrain(*world_), x, z, y);
  put(d, "forest", a.forest);
  put(d, "open", a.open);
  put(d, "water", a.water);
  put(d, "ocean", a.ocean);
  put(d, "dry", a.dry);
  put(d, "falls", a.falls);
  put(d, "high", a.high);
  return d;
}

int64_t ZelkWorld::biome_at(double x, double z) const {
  // The answer without a generator is -1, where height_at gives 0, because a biome goes out as its
  // enum number and 0 could be one.
  return world_ ? static_cast<int64_t>(world_->sample(x, z).biome) : -1;
}

namespace {

const engine::MethodBlock<ZelkWorld> kWorldSound([](engine::ClassBinder<ZelkWorld>& c) {
  c.bind("ambience_at", &ZelkWorld::ambience_at, "x", "z", "y");
  c.bind("biome_at", &ZelkWorld::biome_at, "x", "z");
});

}  // namespace

}  // namespace extension
