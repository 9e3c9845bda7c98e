// The placed tree trunks near the player, in a hash grid of 8-unit cells,
// and the two push-out queries the walker's rocks use: one for the walking
// body and one for the circles of a ridden horse.
//
// A `Trunks` is immutable once built and shared by reference count; any
// number of threads may query it at once. The queries change only the
// caller's position and allocate nothing on their common path.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sim/trunks/profile.hpp"
#include "sim/trunks/vec3.hpp"

namespace trunks {

// One placed trunk.
struct TrunkPlace {
  double x = 0;        // world x of the trunk's axis
  double y = 0;        // world height of the trunk's base
  double z = 0;        // world z of the axis
  double spread = 1;   // horizontal scale of the profile radii
  double stretch = 1;  // vertical scale: heights above the base divide by it
  double yaw = 0;      // rotation of the model about the vertical, radians
  uint16_t profile = 0;  // index into the shared profile list
};

using Profiles = std::vector<Profile>;

class Trunks {
 public:
  // Indexes `places` (kept in the given order) by the 8-unit cell of their
  // axis. `profiles` may be null (no trunk then has a shape).
  Trunks(std::vector<TrunkPlace> places, uint32_t seed, std::shared_ptr<const Profiles> profiles);

  // Pushes the walking body, a vertical cylinder of radius 0.3 from y up to
  // y + height + 0.3, out of the trunks. Only x and z change.
  void collide(Vec3& pos, double height) const;
  // The same for a cylinder of `radius` between world heights lo and hi.
  void push_circle(Vec3& pos, double radius, double lo, double hi) const;

  // Largest reach of any trunk from its axis plus 0.3; 0 for an empty set.
  double reach() const noexcept { return reach_; }
  // Seed of the world the set was built for.
  uint32_t seed() const noexcept { return seed_; }
  size_t size() const noexcept { return places_.size(); }

 private:
  struct Placed {
    TrunkPlace place;
    double cos_yaw, sin_yaw;
  };
  struct CellHash {
    size_t operator()(const std::pair<int64_t, int64_t>& c) const noexcept {
      const uint64_t h = static_cast<uint64_t>(c.first) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(c.second);
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  using Cells = std::unordered_map<std::pair<int64_t, int64_t>, std::vector<uint32_t>, CellHash>;

  void push(Vec3& pos, double rho, double lo, double hi, double d_max) const;
  void push_by(Vec3& pos, const Placed& t, double rho, double lo, double hi, double d_max) const;

  std::vector<Placed> places_;
  std::shared_ptr<const Profiles> profiles_;
  Cells cells_;
  double reach_ = 0;
  uint32_t seed_ = 0;
};

}  // namespace trunks
