// A synthetic world for walker scenarios: every answer is a plain callable
// the test sets, defaulting to flat dry ground at height 0.
#pragma once

#include <cmath>
#include <functional>
#include <optional>

#include "sim/walker/place.hpp"
#include "sim/walker/walker.hpp"

namespace walker::test {

// Forwards every world query to a replaceable callable, so a scenario assigns a lambda for the
// answers it cares about and keeps the defaults for the rest. Apart from standing_level, the
// callables must not be left empty, because calling an empty std::function throws.
struct FakePlace : Place {
  std::function<double(double, double)> ground = [](double, double) { return 0.0; };
  std::function<double(double, double)> water_level = [](double, double) { return 0.0; };
  // Starts empty instead of holding a lambda, so standing() also follows a water_level that the
  // test replaces later.
  std::function<std::optional<double>(double, double)> standing_level;  // default: the water level
  std::function<Flow(double, double)> river = [](double, double) { return Flow{}; };
  std::function<std::optional<double>(double, double)> floors = [](double, double) { return std::nullopt; };
  std::function<std::optional<double>(double, double)> ladders = [](double, double) { return std::nullopt; };
  std::function<void(Vec3&)> pushes = [](Vec3&) {};
  std::function<void(Vec3&, double)> mount_pushes = [](Vec3&, double) {};
  std::function<double(double, double, double)> warmth = [](double, double, double) { return 0.0; };

  double height(double x, double z) const override { return ground(x, z); }
  double water(double x, double z) const override { return water_level(x, z); }
  double standing(double x, double z) const override {
    // An unset callable and a nullopt for this point both fall through to water_level: with water
    // at 1 and a standing_level giving 4 only for x < 10, x = 5 yields 4 and x = 20 yields 1.
    if (standing_level)
      if (auto s = standing_level(x, z)) return *s;
    return water_level(x, z);
  }
  Flow flow(double x, double z) const override { return river(x, z); }
  std::optional<double> floor(double x, double z) const override { return floors(x, z); }
  std::optional<double> ladder(double x, double z) const override { return ladders(x, z); }
  void collide(Vec3& pos) const override { pushes(pos); }
  void collide_mount(Vec3& pos, double yaw) const override { mount_pushes(pos, yaw); }
  double warm(double x, double y, double z) const override { return warmth(x, y, z); }
};

inline constexpr double kDt = 1.0 / 60.0;
inline constexpr double kEast = -1.5707963267948966;  // yaw facing +x

inline Input forward_input(double yaw, double forward = 1) {
  Input in;
  in.forward = forward;
  in.yaw = yaw;
  return in;
}

// A walker standing on the place at (x, z), after one idle step.
inline Walker standing(const Place& place, double x, double z, double yaw = kEast) {
  // Starts at the bare ground height; floors and water are not consulted here.
  Walker w(x, place.height(x, z), z, yaw);
  Input idle;
  // Input carries its own yaw, so without this the idle step would receive the default heading.
  idle.yaw = yaw;
  w.update(idle, place, kDt);
  return w;
}

// Leaves out vel.y, so rising or falling does not count as speed.
inline double hspeed(const Walker& w) { return std::hypot(w.vel.x, w.vel.z); }

}  // namespace walker::test
