// The placement rules over the real world: the ground as the world generator
// answers it and the scattered objects as the process-wide scatter cache
// holds them.
#pragma once

#include <memory>

#include "sim/settlement/placement.hpp"

namespace world {
class WorldGen;
class ScatterCache;
}

namespace settlement::placement {

// A generator seen through `Ground`: heights with the current building pads
// applied, the water level (0 on worlds below generation level 4) and the
// river flow strength, each from the generator's own query. Holds the
// generator for as long as it lives; as thread-safe as the generator.
class WorldGround final : public Ground {
 public:
  // A null generator is fatal: there is no ground to answer from.
  explicit WorldGround(std::shared_ptr<const world::WorldGen> world);

  double height(double x, double z) const override;
  Surface surface(double x, double z) const override;
  double flow(double x, double z) const override;

  const std::shared_ptr<const world::WorldGen>& world() const noexcept { return world_; }

 private:
  std::shared_ptr<const world::WorldGen> world_;
};

// The scattered objects of the generator's chunks from the process-wide
// scatter cache (world::scatter::SCATTER), in the cache's order, so that the
// keys the checks form from (cx, cz, id) are the ones the server names them
// by. The callback holds the generator; a null generator is fatal. Any
// thread.
ChunkItems world_chunk_items(std::shared_ptr<const world::WorldGen> world);
// The same over another scatter cache, which must outlive the callback (the
// process-wide caches of the tools that keep their own).
ChunkItems world_chunk_items(std::shared_ptr<const world::WorldGen> world, world::ScatterCache& cache);

}  // namespace settlement::placement
