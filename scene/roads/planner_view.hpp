// A scene terrain as the settlement planners read it (village streets,
// country roads): heights with building pads applied and water levels, each
// from the terrain's own query. Holds a reference: the terrain must outlive
// the view. As thread-safe as the terrain.
#pragma once

#include "scene/world/terrain.hpp"
#include "sim/settlement/terrain_view.hpp"

namespace roads {

class PlannerView final : public settlement::TerrainView {
 public:
  explicit PlannerView(const scene::Terrain& t) noexcept : t_(t) {}
  double height(double x, double z) const override { return t_.height(x, z); }
  Surface surface(double x, double z) const override {
    const world::Surface s = t_.surface(x, z);
    return {s.height, s.water};
  }

 private:
  const scene::Terrain& t_;
};

}  // namespace roads
