// The session's world as the villagers see it (`villagers::Place`): terrain
// from the world generator, floors, push-outs and entrances from the
// collision world's buildings, blocked ground from the glue's rectangles and
// wall runs, depleted objects from the collision world's rocks, and the
// scatter behind the villagers' own chunk cache.
//
// A small record of borrowed references, made for one villager step and
// dropped after it; everything it refers to must outlive it. Main thread
// only; the scatter cache and the rocks take their own locks.
#pragma once

#include <optional>
#include <string_view>

#include "netclient/villagers/blocked.hpp"
#include "sim/villagers/place.hpp"
#include "sim/walker/rocks.hpp"
#include "sim/walker/solids.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/world_gen.hpp"

namespace villagers_net {

class World final : public villagers::Place {
 public:
  // `rocks` may be null: then nothing counts as depleted.
  World(const world::WorldGen& gen, const walker::Solids& solids, const walker::Rocks* rocks,
        world::ScatterCache& cache, const Blocked& blocked) noexcept
      : gen_(gen), solids_(solids), rocks_(rocks), cache_(cache), blocked_(blocked) {}

  double height(double x, double z) const override { return gen_.height_at(x, z); }
  std::optional<double> floor(double x, double z) const override { return solids_.floor_at(x, z); }
  void collide(villagers::Vec3& pos) const override;
  bool at(double x, double z) const override { return blocked_.at(x, z); }
  // Neither depleted nor within half a metre of a building's rectangle.
  bool standing(std::string_view key, double x, double z) const override;
  world::ScatterCache::List scatter(double cx, double cz) const override { return cache_.chunk(gen_, cx, cz); }
  villagers::XZ via(double x, double z, double tx, double tz) const override {
    return solids_.way_in(x, z, tx, tz);
  }

 private:
  const world::WorldGen& gen_;
  const walker::Solids& solids_;
  const walker::Rocks* rocks_;
  world::ScatterCache& cache_;
  const Blocked& blocked_;
};

}  // namespace villagers_net
