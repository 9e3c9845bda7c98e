// The terrain as the village street and country road planners read it: the
// height with building pads applied and the water surface level. The
// planners take this seam instead of the world generator itself so that
// they run over any height field; `WorldTerrain` answers from a generator.
#pragma once

#include "sim/world/world_gen.hpp"

namespace settlement {

class TerrainView {
 public:
  struct Surface {
    double height = 0;  // terrain height, pads applied
    double water = 0;   // water surface level; 0 where there is none and on
                        // worlds below generation level 4
  };
  virtual ~TerrainView() = default;
  // Terrain height at (x, z): the world generator's `height_at`.
  virtual double height(double x, double z) const = 0;
  // Height and water level at (x, z) from one terrain query.
  virtual Surface surface(double x, double z) const = 0;
};

// A view of a world generator. Holds a reference: the generator must outlive
// the view. As thread-safe as the generator (any thread).
class WorldTerrain final : public TerrainView {
 public:
  explicit WorldTerrain(const world::WorldGen& gen) noexcept : gen_(gen) {}
  double height(double x, double z) const override { return gen_.height_at(x, z); }
  Surface surface(double x, double z) const override {
    const world::Surface s = gen_.surface_at(x, z);
    return {s.height, s.water};
  }

 private:
  const world::WorldGen& gen_;
};

}  // namespace settlement
