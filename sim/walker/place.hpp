// The world as the walker sees it. The walker never reads the world
// directly: every question it asks (ground, water, floors, ladders, push-outs,
// warm air) goes through this interface, so tests can drive it over any
// synthetic world. The game's implementation is `Scene`.
//
// Units: world units, y up; x and z horizontal.
#pragma once

#include <optional>

#include "sim/trunks/vec3.hpp"

namespace walker {

using Vec3 = trunks::Vec3;

// River flow at a point: unit direction and strength (0 away from rivers).
struct Flow {
  double dx = 0, dz = 0, strength = 0;
};

class Place {
 public:
  virtual ~Place() = default;
  // Ground height.
  virtual double height(double x, double z) const = 0;
  // Water surface level, 0 where there is none.
  virtual double water(double x, double z) const = 0;
  // The level one stands on in shallow water.
  virtual double standing(double x, double z) const = 0;
  virtual Flow flow(double x, double z) const = 0;
  // Height of a floor above the ground (building, rock top, deck), if any.
  virtual std::optional<double> floor(double x, double z) const = 0;
  // Height of the top of a ladder at the point, if any.
  virtual std::optional<double> ladder(double x, double z) const = 0;
  // Pushes x and z of the walking body out of obstacles; y is read only.
  virtual void collide(Vec3& pos) const = 0;
  // Pushes a ridden horse's body, and the rider with it, out of obstacles.
  virtual void collide_mount(Vec3& pos, double yaw) const = 0;
  // Warm-air lift of campfires at the point.
  virtual double warm(double x, double y, double z) const = 0;
};

}  // namespace walker
