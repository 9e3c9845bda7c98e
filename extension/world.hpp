// ZelkWorld: the scripts' window on the generated world. It holds one shared
// world generator (none until `generate`, or the network session's when the
// object comes from ZelkNet's `land`) and answers terrain, water, biome,
// snow, shoal, river, portage, grid, patch, mist, ambience and weather
// queries over it by converting engine values and calling the scene core
// (scene/world). Without a generator every method returns its neutral value.
//
// The methods come in five blocks, one per source file: world.cpp (the
// class's own), world_land.cpp, world_sound.cpp, world_mist.cpp and
// world_weather.cpp. Main thread only; `height_grid` and `terrain_patch`
// split their rows over scoped worker threads that only read the generator.
//
// Sizes from the scripts are checked before anything is allocated:
// - height_grid: n <= 0 or a non-finite x0, z0 or step gives an empty array;
//   n is capped at 4097 (scene::kMaxGridSide).
// - terrain_patch: n of 0 to 2 gives a 2 x 2 patch; a negative n or a
//   non-finite cx, cz or step gives an empty Array; n is capped at 1025
//   (scene::kMaxPatchSide).
// - river_mask: any size below 16 (zero and negative ones included) gives
//   16; size is capped at 4096 (scene::kMaxRiverMaskSide).
// A grid worker thread, or a helper thread of `generate`'s river model, that
// cannot be started fails the call with "failed to spawn thread: " and the
// system's text, as every class reports it (a failed `generate` keeps the
// generator held before). A grid whose memory runs out fails its call with
// "out of memory making a grid of N x N cells"; anything else a cell throws
// fails the call as a fault.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/object.hpp"
#include "engine/packed.hpp"
#include "engine/variant.hpp"
#include "extension/helpers.hpp"
#include "scene/world/grids.hpp"
#include "scene/world/terrain.hpp"
#include "sim/world/world_gen.hpp"

namespace extension {

class ZelkWorld : public engine::RefCounted {
  ZELK_ENGINE_CLASS(ZelkWorld, engine::RefCounted)

 public:
  using Generator = std::shared_ptr<const world::WorldGen>;

  // ---- native code only (not registered) ----

  // A new object that already holds `gen` (ZelkNet's `land`).
  static engine::Ref<ZelkWorld> holding(Generator gen);
  // The held generator, shared: scene classes keep their own reference from
  // their `setup`, so a later `generate` here does not reach them. Null
  // without one.
  const Generator& generator() const noexcept { return world_; }
  // Worker threads of height_grid and terrain_patch: 0 (the default) for one
  // per available processor. Results do not depend on it.
  void set_workers(unsigned workers) noexcept { workers_ = workers; }

  // ---- lib block ----

  // Builds the generator of the low 32 bits of seed (unsigned) and the low 8
  // bits of version, replacing the held one; the elapsed milliseconds.
  double generate(int64_t seed, int64_t version);
  bool ready() const;
  double height_at(double x, double z) const;
  engine::PackedByteArray river_mask(int64_t size) const;
  // {"s_height", "s_water", "river", "bank", "biome" (int), "moisture", "temperature"}.
  engine::Dictionary sample_at(double x, double z) const;
  double snow_at(double x, double z) const;
  double water_at(double x, double z) const;
  double standing_at(double x, double z) const;
  // {"wet": 0.05, "wade": 0.3, "pace": 0.6}, with or without a generator.
  engine::Dictionary shallows_rule() const;
  // First end x, z, second end x, z, centre x, z of a dock; no generator needed.
  engine::PackedFloat32Array dock_ends(double gx, double gz, double rot, double angle) const;
  // A Vector3 landing (x, water level, z), or nil.
  engine::Variant portage_to(double x, double z, double dx, double dz) const;
  engine::PackedFloat32Array shoals_near(double x, double z, double radius) const;
  engine::PackedFloat32Array height_grid(double x0, double z0, double step, int64_t n) const;
  // [ground mesh, water mesh] of a patch centred on (cx, cz).
  engine::Array terrain_patch(double cx, double cz, double step, int64_t n) const;

  // ---- land block ----

  double seed_height_at(double x, double z) const;
  // One height per (x, z) pair of xz; a trailing odd value is ignored.
  engine::PackedFloat32Array heights_at(const engine::PackedFloat32Array& xz) const;

  // ---- sound block ----

  // {"forest", "open", "water", "ocean", "dry", "falls", "high"}.
  engine::Dictionary ambience_at(double x, double z, double y) const;
  int64_t biome_at(double x, double z) const;

  // ---- mist block ----

  // Nine floats per emitter of the 16-unit cell (cx, cz).
  engine::PackedFloat32Array mist_cell(int64_t cx, int64_t cz) const;
  // The placement hash of the four numbers over 2^32, in [0, 1); no
  // generator needed.
  double hash01(double seed, double x, double z, double salt) const;

  // ---- weather block ----

  // {"cloud", "precip", "storm", "snow" (bool), "dust", "wind", "kind" (text)}.
  engine::Dictionary weather_at(int64_t seed, double x, double z, double clock) const;
  double recent_rain(int64_t seed, double x, double z, double clock) const;
  double humidity_at(double x, double y, double z) const;

 private:
  Generator world_;
  unsigned workers_ = 0;
};

// The grids behind height_grid and terrain_patch, over any terrain, with
// `workers` worker threads (0: one per available processor). Throws, once
// every started worker has ended: std::runtime_error "failed to spawn
// thread: " and the system's text when a worker thread cannot be started;
// engine::AllocationFailure "out of memory making a grid of N x N cells"
// when memory runs out; whatever else a cell throws, as it was thrown.
std::vector<float> height_cells(const scene::Terrain& terrain, double x0, double z0, double step,
                                std::size_t n, unsigned workers);
std::vector<PatchCell> patch_cells(const scene::Terrain& terrain, const scene::PatchPlan& plan,
                                   double step, unsigned workers);
// Throws the error above for the system's refusal `e` of a thread.
[[noreturn]] void spawn_failed(const std::system_error& e);

}  // namespace extension
