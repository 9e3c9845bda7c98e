// A terrain for the street and road planners built from plain functions of
// (x, z): the height, and the water level (0 unless given).
#pragma once

#include <functional>
#include <utility>

#include "sim/settlement/terrain_view.hpp"

namespace settlement {

class FakeTerrain final : public TerrainView {
 public:
  using Field = std::function<double(double, double)>;
  explicit FakeTerrain(Field height, Field water = {}) : height_(std::move(height)), water_(std::move(water)) {}

  double height(double x, double z) const override { return height_(x, z); }
  Surface surface(double x, double z) const override { return {height_(x, z), water_ ? water_(x, z) : 0.0}; }

 private:
  Field height_, water_;
};

}  // namespace settlement
