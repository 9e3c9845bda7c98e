// ZelkScatter: streams vegetation, rocks, loose stones and ground shrubs
// around the camera, publishes the nearby tree trunks for the walker and
// answers item queries. A thin bridge over scene::scatter::Streamer and the
// scatter queries (scene/scatter): it converts engine values, forwards, and
// packs the results.
//
// Three method blocks: the streaming block and the query block
// (scatter.cpp) and the aim block with `nearby` (scatter_aim.cpp). Main
// thread only; a rebuild runs on a worker thread of its own, which the
// object asks to stop but never waits for when it is freed; the library
// stops and joins it when it is deinitialised, within a chunk's build (a
// rebuild stopped there gives `take` nothing).
//
// Without a world every method returns its neutral value: nothing for
// `update`, empty Dictionaries and Arrays, `fall_way` the away direction
// lying flat, and the masks a raster of their full size that is all zero. A
// worker thread that cannot be started fails the `update` call with "failed
// to spawn thread: " and the system's text. A rebuild that fails on its
// worker (memory that runs out, say) is said once on the engine's error
// output as "ZelkScatter.update: " and the reason, by the `update` or `take`
// that notices it; it is then gone (nothing to take), and the next `update`
// starts a rebuild again wherever the camera is. A failure that lasts is
// said on the 1st, 2nd, 4th, 8th, ... failure in a row only, with the count
// ("... (failed 8 times in a row)"; a refused thread among them, whose other
// `update` calls return quietly), and each rebuild after the second failure
// waits a little longer, up to 4 s (common/retry.hpp). Sizes from the scripts
// are held: `stone_mask` and `foot_mask` sides to 1..2048; `nearby` and
// `find_model` reaches to 512 units (a negative or not-a-number reach finds
// nothing).
//
// The trunk profiles are read once per process from
// "res://models/world/veg.json" and "res://models/world/veg.bin" when the
// first rebuild starts, and said in one line: the good line when all 20
// models have bark, otherwise one warning naming the models without a
// trunk and why. Without the index "trunks" is 0 and no trunk set is
// published; trees without a trunk still stop the player at their fixed
// circle.
#pragma once

#include <cstdint>
#include <string>

#include "engine/math_types.hpp"
#include "engine/object.hpp"
#include "engine/packed.hpp"
#include "engine/variant.hpp"
#include "extension/job_failure.hpp"
#include "extension/world.hpp"
#include "scene/scatter/queries.hpp"
#include "scene/scatter/streamer.hpp"

namespace extension {

class ZelkScatter : public engine::RefCounted {
  ZELK_ENGINE_CLASS(ZelkScatter, engine::RefCounted)

 public:
  ZelkScatter();

  // ---- native code only (not registered) ----

  // The streaming state (tests, and the network class's hand-over reads the
  // published trunk set through scene::scatter::trunks()).
  scene::scatter::Streamer& streamer() noexcept { return streamer_; }
  const scene::scatter::Streamer& streamer() const noexcept { return streamer_; }

  // ---- streaming block ----

  void setup(engine::Ref<ZelkWorld> world);
  void set_shadow_reach(double m);
  void set_tree_detail(double m);
  void set_cast_reach(double m);
  void set_impostor_reach(double reach, double overlap, double lod_move, double far_reach);
  void set_depleted(const engine::PackedStringArray& keys, bool on);
  int64_t depleted_count() const;
  void update(double x, double z);
  // {"pieces", "trunks", "bounds", "chunks", "items", "ms"} of a finished
  // rebuild; empty otherwise. A rebuild the engine has no room for fails the
  // call ("out of memory making ...") and stays held, whole, for the next
  // `take` (no rebuild starts meanwhile).
  engine::Dictionary take();

  // ---- query block ----

  engine::Dictionary felled(const std::string& key) const;
  engine::Vector3 fall_way(double x, double z, double away_x, double away_z, double length) const;
  engine::Dictionary find_model(double x, double z, double reach, int64_t model) const;
  engine::PackedByteArray stone_mask(double x0, double z0, int64_t n, double res) const;
  engine::PackedByteArray foot_mask(double x0, double z0, int64_t n, double res) const;

  // ---- aim block ----

  engine::Array nearby(double x, double z, double reach, const engine::PackedStringArray& kinds) const;

 private:
  scene::scatter::Items items() const;

  scene::scatter::Streamer streamer_;
  HandOver hand_over_;
};

}  // namespace extension
