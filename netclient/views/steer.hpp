// Local steering of animals and mounts between server samples: every such
// body is put on the ground and turned smoothly toward the direction in
// which it actually moves (or toward its server heading while it stands),
// so that herds do not slide sideways or snap round.
//
// Units: world units, seconds, radians. Main thread only; works in place on
// the body list the caller owns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "netclient/views/world.hpp"
#include "sim/walker/fn_ref.hpp"

namespace zelk {

// The steering state of one animal or mount body.
struct Steer {
  struct Point {
    double t = 0;  // seconds on the steering clock
    float x = 0, z = 0;
  };
  std::vector<Point> samples;  // recent ground positions, oldest first
  uint64_t stamp = 0;          // the clock in microseconds at the last call that saw the body
  float yaw = 0;               // the steered heading
  float speed = 0;             // smoothed ground speed, units per second
};

class AnimalSteer {
 public:
  // The ground height at (x, z); only called during `apply`.
  using Ground = walker::FnRef<double(double, double)>;

  // Sets y of every animal body (kind Animal) of `bodies` to the ground and
  // its yaw to the steered heading, `dt` seconds after the previous call.
  // A non-positive or not-a-number `dt` changes nothing.
  void apply(std::vector<Body>& bodies, Ground ground, double dt);

  // The steering of a body key, or null.
  const Steer* steer(const std::string& key) const {
    auto it = steers_.find(key);
    return it == steers_.end() ? nullptr : &it->second;
  }
  size_t size() const noexcept { return steers_.size(); }
  // Seconds: the sum of every frame time given to `apply`.
  double clock() const noexcept { return clock_; }

 private:
  std::unordered_map<std::string, Steer> steers_;
  double clock_ = 0;
};

}  // namespace zelk
