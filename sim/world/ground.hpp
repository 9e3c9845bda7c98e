// The one-operation ground that the compact player step stands on. The world
// generator implements it; tests may implement it with any height field.
#pragma once

namespace sim {

class Ground {
 public:
  virtual ~Ground() = default;
  // Ground height at (x, z), world units, y up. Must be safe to call from
  // the thread that runs the player step.
  virtual float height(float x, float z) const = 0;
};

}  // namespace sim
