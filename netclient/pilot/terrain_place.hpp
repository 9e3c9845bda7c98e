// Internal to the autopilot: the walker world of its planning, the world
// generator's terrain, water, shallows and rivers with no fires, decks,
// buildings or rocks (what a `walker::Scene` without those answers), but
// remembering its latest terrain query, so that the height and the water
// level of one point, which the planner and the walker ask in turn, cost one
// query. Used by one thread.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>

#include "sim/walker/place.hpp"
#include "sim/world/world_gen.hpp"

namespace pilot::detail {

class TerrainPlace final : public ::walker::Place {
 public:
  explicit TerrainPlace(const world::WorldGen& world) : world_(world) {}

  double height(double x, double z) const override { return at(x, z).height; }
  double water(double x, double z) const override { return world_.level < 4 ? 0.0 : at(x, z).water; }
  double standing(double x, double z) const override {
    return world_.shallows().level_over(world_, x, z, water(x, z));
  }
  ::walker::Flow flow(double x, double z) const override {
    const world::Flow f = world_.flow_at(x, z);
    return {f.dx, f.dz, f.strength};
  }
  std::optional<double> floor(double, double) const override { return std::nullopt; }
  std::optional<double> ladder(double, double) const override { return std::nullopt; }
  void collide(::walker::Vec3&) const override {}
  void collide_mount(::walker::Vec3&, double) const override {}
  double warm(double, double, double) const override { return 0; }

 private:
  const world::Terrain& at(double x, double z) const {
    const uint64_t bx = std::bit_cast<uint64_t>(x), bz = std::bit_cast<uint64_t>(z);
    if (!known_ || bx != x_ || bz != z_) {
      last_ = world_.terrain(false, x, z);
      x_ = bx;
      z_ = bz;
      known_ = true;
    }
    return last_;
  }

  const world::WorldGen& world_;
  mutable world::Terrain last_;
  mutable uint64_t x_ = 0, z_ = 0;
  mutable bool known_ = false;
};

}  // namespace pilot::detail
