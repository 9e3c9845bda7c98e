// What the scatter streaming reads of its world: terrain heights (for how
// rocks lie and how trees fall), the item list of a chunk, and the building
// pads with their revision. `GenSource` answers from a world generator; tests
// give hand-made sources whose chunks are known lists over a fixture terrain.
//
// Contract: every method is const and may be called from several threads at
// once (rebuild workers build chunks in parallel while the engine thread
// runs queries). A job holds the source by shared reference, so replacing
// the streamer's world never disturbs a running job.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "scene/world/terrain.hpp"
#include "sim/world/pads.hpp"
#include "sim/world/world_gen.hpp"

namespace scene::scatter {

class Source {
 public:
  virtual ~Source() = default;

  // Terrain heights and the seed (building pads applied to heights).
  virtual const Terrain& terrain() const = 0;
  // The item list of chunk (cx, cz), 11 floats per item (chunk_items.hpp).
  virtual std::vector<float> build(int32_t cx, int32_t cz) const = 0;
  // The building pads' revision, raised on every change, and the current
  // pads (null when there are none).
  virtual uint64_t pads_rev() const = 0;
  virtual std::shared_ptr<const world::Pads> pads() const = 0;

  uint32_t seed() const { return terrain().seed(); }
};

// A world generator as the scatter's source: chunks from build_chunk.
class GenSource final : public Source {
 public:
  explicit GenSource(std::shared_ptr<const world::WorldGen> gen)
      : gen_(std::move(gen)), terrain_(*gen_) {}

  const Terrain& terrain() const override { return terrain_; }
  std::vector<float> build(int32_t cx, int32_t cz) const override;
  uint64_t pads_rev() const override { return gen_->pads_rev(); }
  std::shared_ptr<const world::Pads> pads() const override { return gen_->pads(); }

  const std::shared_ptr<const world::WorldGen>& generator() const noexcept { return gen_; }

 private:
  std::shared_ptr<const world::WorldGen> gen_;
  GenTerrain terrain_;
};

}  // namespace scene::scatter
