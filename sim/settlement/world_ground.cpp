// The placement rules' view of the world generator and the scatter cache.
#include "sim/settlement/world_ground.hpp"

#include <utility>
#include <vector>

#include "common/fatal.hpp"
#include "sim/world/scatter.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/world_gen.hpp"

namespace settlement::placement {

WorldGround::WorldGround(std::shared_ptr<const world::WorldGen> world) : world_(std::move(world)) {
  if (!world_) common::fatal("placement ground without a world generator");
}

double WorldGround::height(double x, double z) const { return world_->height_at(x, z); }

Ground::Surface WorldGround::surface(double x, double z) const {
  const world::Surface s = world_->surface_at(x, z);
  return {s.height, s.water};
}

// The generator's flow query, not the terrain's river value: at levels 5 to
// 7 a point with channel presence but no river segment nearby has no flow.
double WorldGround::flow(double x, double z) const { return world_->flow_at(x, z).strength; }

ChunkItems world_chunk_items(std::shared_ptr<const world::WorldGen> world) {
  return world_chunk_items(std::move(world), *world::scatter::SCATTER);
}

ChunkItems world_chunk_items(std::shared_ptr<const world::WorldGen> world, world::ScatterCache& cache) {
  if (!world) common::fatal("placement scatter without a world generator");
  return [world = std::move(world), &cache](double cx, double cz, std::vector<Scattered>& out) {
    out.clear();
    const world::ScatterCache::List list = cache.chunk(*world, cx, cz);
    out.reserve(list->size());
    for (const world::ScatterItem& it : *list) out.push_back(Scattered{it.x, it.z, it.scale, it.id, it.kind});
  };
}

}  // namespace settlement::placement
