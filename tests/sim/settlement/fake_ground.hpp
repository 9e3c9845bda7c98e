// A height field for the placement rules built from plain functions of
// (x, z): heights, water (0 unless given) and river flow (0 unless given).
#pragma once

#include <functional>
#include <utility>

#include "sim/settlement/placement.hpp"

namespace settlement::placement {

class FakeGround final : public Ground {
 public:
  using Field = std::function<double(double, double)>;
  explicit FakeGround(Field height, Field water = {}, Field flow = {})
      : height_(std::move(height)), water_(std::move(water)), flow_(std::move(flow)) {}

  double height(double x, double z) const override { return height_(x, z); }
  Surface surface(double x, double z) const override { return {height_(x, z), water_ ? water_(x, z) : 0.0}; }
  double flow(double x, double z) const override { return flow_ ? flow_(x, z) : 0.0; }

 private:
  Field height_, water_, flow_;
};

}  // namespace settlement::placement
