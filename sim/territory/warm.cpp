/*
 * Fills the map caches from background jobs and keeps account of their failures. A request first
 * checks whether its work is done or under way, then whether the retry delay allows a start, and
 * only then launches a job. Jobs write outcomes into a shared record under its own mutex;
 * take_failures moves them from there into the retry counters, so delays after failed jobs take
 * effect only if it is called regularly.
 */
#include "sim/territory/warm.hpp"

#include <utility>

#include "common/failure.hpp"
#include "sim/map/hex.hpp"
#include "sim/territory/roads.hpp"
#include "tables/tables.hpp"

namespace territory {

// The tile jobs are declared first, so they copy `spawn` before the road jobs take it by move.
Warmer::Warmer(Caches& caches, JobThreads::Spawn spawn)
    : caches_(caches), tile_jobs_(spawn, "zelk-map-tiles"), road_jobs_(std::move(spawn), "zelk-map-roads") {}

bool Warmer::tiles(std::shared_ptr<const world::WorldGen> world) {
  if (!world) return false;
  const map::territory::WorldKey key = map::territory::world_key(*world);
  {
    const std::lock_guard lock(mutex_);
    if (tiles_world_ == key) return true;
    if (!tiles_retry_.ready()) return false;
  }
  Caches& caches = caches_;
  const bool started = tile_jobs_.start(
      [world = std::move(world), &caches, failed = failed_](std::stop_token stop) {
        common::fault_point("map tiles");
        for (const map::hex::Hex& h : map::hex::all_hexes()) {
          // Asked before each tile, so a stopped job ends without computing the rest and does not
          // report itself done.
          if (stop.stop_requested()) return;
          caches.tiles.get(*world, h.q, h.r);
        }
        const std::lock_guard lock(failed->mutex);
        failed->tiles_done = true;
      },
      [failed = failed_](std::string why) {
        const std::lock_guard lock(failed->mutex);
        failed->tiles = std::move(why);
      });
  const std::lock_guard lock(mutex_);
  // The world is remembered only once a job has started, so a refused start can be tried again.
  if (started)
    tiles_world_ = key;
  else
    tiles_retry_.failed({});
  return started;
}

bool Warmer::roads(MapState state, std::shared_ptr<const world::WorldGen> world) {
  if (!world) return false;
  std::string signature = road_signature(state, *world);
  if (caches_.answers.find(signature)) return true;
  {
    const std::lock_guard lock(mutex_);
    // The signature counts only while a job runs; after a failure the same territory may be asked
    // for again.
    if (signature == roads_signature_ && road_jobs_.running() > 0) return true;
    if (!roads_retry_.ready()) return false;
  }
  Caches& caches = caches_;
  const bool started = road_jobs_.start(
      [state = std::move(state), world = std::move(world), &caches, failed = failed_](std::stop_token stop) {
        common::fault_point("map roads");
        territory::roads(&state, world.get(), caches, [&stop] { return stop.stop_requested(); });
        // A stopped plan was not stored, so it must not end a run of failures.
        if (stop.stop_requested()) return;
        const std::lock_guard lock(failed->mutex);
        failed->roads_done = true;
      },
      [failed = failed_](std::string why) {
        const std::lock_guard lock(failed->mutex);
        failed->roads = std::move(why);
      });
  const std::lock_guard lock(mutex_);
  if (started)
    roads_signature_ = std::move(signature);
  else
    roads_retry_.failed({});
  return started;
}

Warmer::Failures Warmer::take_failures() {
  std::string tiles, roads;
  bool tiles_done = false, roads_done = false;
  {
    // Takes and clears the outcomes in one step, then releases this lock before taking the other,
    // so the two are never held together.
    const std::lock_guard lock(failed_->mutex);
    tiles = std::exchange(failed_->tiles, {});
    roads = std::exchange(failed_->roads, {});
    tiles_done = std::exchange(failed_->tiles_done, false);
    roads_done = std::exchange(failed_->roads_done, false);
  }
  Failures out;
  const std::lock_guard lock(mutex_);
  // A job that ended its work after the failure ends the run; either way
  // the failure is said with its count.
  if (!tiles.empty()) {
    out.tiles = tiles_retry_.failed(std::move(tiles));
    tiles_world_.reset();
  }
  if (tiles_done) tiles_retry_.succeeded();
  if (!roads.empty()) out.roads = roads_retry_.failed(std::move(roads));
  // Comes after the failure is counted, so the note carries its count before the run is reset. The
  // road signature needs no reset, as it is ignored once no job runs.
  if (roads_done) roads_retry_.succeeded();
  return out;
}

void Warmer::set_clock(common::Retry::Clock clock) {
  const std::lock_guard lock(mutex_);
  tiles_retry_.set_clock(clock);
  roads_retry_.set_clock(std::move(clock));
}

void Warmer::wait() {
  tile_jobs_.wait();
  road_jobs_.wait();
}

std::size_t Warmer::running() const { return tile_jobs_.running() + road_jobs_.running(); }

}  // namespace territory
