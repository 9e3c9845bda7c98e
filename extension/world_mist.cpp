// ZelkWorld's mist block: the mist emitters of one 16-unit cell, and the
// placement hash as a fraction.
#include "engine/load_registry.hpp"
#include "engine/math_types.hpp"
#include "extension/world.hpp"
#include "scene/world/mist.hpp"
#include "sim/world/random.hpp"

namespace extension {

engine::PackedFloat32Array ZelkWorld::mist_cell(int64_t cx, int64_t cz) const {
  if (!world_) return {};
  const std::vector<scene::mist::Emitter> found = scene::mist::scan(scene::GenTerrain(*world_), cx, cz);
  if (found.empty()) return {};
  std::vector<float> out;
  // Room for all the fields is taken up front: 3 emitters of 9 fields need 27 floats, laid end to
  // end in the order scan returned them.
  out.reserve(found.size() * scene::mist::Emitter::kFields);
  for (const auto& e : found)
    for (double v : e.fields()) out.push_back(engine::to_float32(v));
  return engine::PackedFloat32Array(std::move(out));
}

double ZelkWorld::hash01(double seed, double x, double z, double salt) const {
  // Scaling by 2^-32 brings the 32-bit hash below 1: 0x80000000 gives 0.5, and the largest,
  // 4294967295, stays just under 1 because a double holds that product exactly.
  return static_cast<double>(world::random::hash_int(seed, x, z, salt)) * 0x1p-32;
}

namespace {

const engine::MethodBlock<ZelkWorld> kWorldMist([](engine::ClassBinder<ZelkWorld>& c) {
  c.bind("mist_cell", &ZelkWorld::mist_cell, "cx", "cz");
  c.bind("hash01", &ZelkWorld::hash01, "seed", "x", "z", "salt");
});

}  // namespace

}  // namespace extension
