#include "sim/territory/warm.hpp"

#include <utility>

#include "common/failure.hpp"
#include "sim/map/hex.hpp"
#include "sim/territory/roads.hpp"
#include "tables/tables.hpp"

namespace territory {

Warmer::Warmer(Caches& caches, JobThreads::Spawn spawn)
    : caches_(caches), tile_jobs_(spawn), road_jobs_(std::move(spawn)) {}

bool Warmer::tiles(std::shared_ptr<const world::WorldGen> world) {
  if (!world) return false;
  const map::territory::WorldKey key = map::territory::world_key(*world);
  {
    const std::lock_guard lock(mutex_);
    if (tiles_world_ == key) return true;
  }
  Caches& caches = caches_;
  const bool started = tile_jobs_.start(
      [world = std::move(world), &caches](std::stop_token stop) {
        common::fault_point("map tiles");
        for (const map::hex::Hex& h : map::hex::all_hexes()) {
          if (stop.stop_requested()) return;
          caches.tiles.get(*world, h.q, h.r);
        }
      },
      [failed = failed_](std::string why) {
        const std::lock_guard lock(failed->mutex);
        failed->why.tiles = std::move(why);
      });
  if (started) {
    const std::lock_guard lock(mutex_);
    tiles_world_ = key;
  }
  return started;
}

bool Warmer::roads(MapState state, std::shared_ptr<const world::WorldGen> world) {
  if (!world) return false;
  std::string signature = road_signature(state, *world);
  if (caches_.answers.find(signature)) return true;
  {
    const std::lock_guard lock(mutex_);
    if (signature == roads_signature_ && road_jobs_.running() > 0) return true;
  }
  Caches& caches = caches_;
  const bool started = road_jobs_.start(
      [state = std::move(state), world = std::move(world), &caches](std::stop_token stop) {
        common::fault_point("map roads");
        territory::roads(&state, world.get(), caches, [&stop] { return stop.stop_requested(); });
      },
      [failed = failed_](std::string why) {
        const std::lock_guard lock(failed->mutex);
        failed->why.roads = std::move(why);
      });
  if (started) {
    const std::lock_guard lock(mutex_);
    roads_signature_ = std::move(signature);
  }
  return started;
}

Warmer::Failures Warmer::take_failures() {
  Failures out;
  {
    const std::lock_guard lock(failed_->mutex);
    out = std::exchange(failed_->why, {});
  }
  if (!out.tiles.empty()) {
    const std::lock_guard lock(mutex_);
    tiles_world_.reset();
  }
  return out;
}

void Warmer::wait() {
  tile_jobs_.wait();
  road_jobs_.wait();
}

std::size_t Warmer::running() const { return tile_jobs_.running() + road_jobs_.running(); }

}  // namespace territory
