// ZelkWorld's land block: heights before building pads, and heights of a
// list of points.
#include "engine/load_registry.hpp"
#include "engine/math_types.hpp"
#include "extension/world.hpp"

namespace extension {

double ZelkWorld::seed_height_at(double x, double z) const {
  // Passing false leaves building pads out, so this can differ from height_at where a pad was
  // laid.
  return world_ ? world_->seed_terrain(false, x, z).height : 0.0;
}

engine::PackedFloat32Array ZelkWorld::heights_at(const engine::PackedFloat32Array& xz) const {
  if (!world_) return {};
  // Integer division drops an unpaired last value: 5 floats make 2 points, and a lone float gives
  // an empty array.
  const std::size_t count = xz.size() / 2;
  if (count == 0) return {};
  std::vector<float> out(count);
  const float* p = xz.ptr();
  for (std::size_t i = 0; i < count; ++i)
    out[i] = engine::to_float32(world_->height_at(p[2 * i], p[2 * i + 1]));
  return engine::PackedFloat32Array(std::move(out));
}

namespace {

// Static objects of different source files have no fixed construction order, so this block cannot
// count on the class record in world.cpp existing yet.
const engine::MethodBlock<ZelkWorld> kWorldLand([](engine::ClassBinder<ZelkWorld>& c) {
  c.bind("seed_height_at", &ZelkWorld::seed_height_at, "x", "z");
  c.bind("heights_at", &ZelkWorld::heights_at, "xz");
});

}  // namespace

}  // namespace extension
