// ZelkCrowd: the crowds of the scene. The people crowd (players, bots,
// animals, mounts, villagers) is fed once per frame from the bodies
// snapshot and served per person; the soldier crowd is a local battle or
// the soldier frames the scripts feed. Once per frame `frame` writes both
// into the multimeshes the scripts added (the buckets) and uploads them to
// the rendering server. A thin bridge over crowd::Crowd: it converts engine
// values, owns the buckets' engine buffers and packs the results.
//
// The methods are defined in crowd.cpp (settings, soldiers, registration),
// crowd_people.cpp (the people intake and services), crowd_soldiers.cpp
// (the soldier feed) and crowd_frame.cpp (the frame step and mesh arrays).
//
// Main thread only. No method fails toward the scripts: missing keys and
// values of other types in a frame read as empty, unknown person keys give
// empty answers. The scripts own the multimeshes; the crowd never frees one.
// In a steady crowd the intakes and the frame step allocate only their
// results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crowd/crowd/crowd.hpp"
#include "engine/math_types.hpp"
#include "engine/object.hpp"
#include "engine/packed.hpp"
#include "engine/variant.hpp"
#include "extension/world.hpp"

namespace extension {

class ZelkCrowd : public engine::RefCounted {
  ZELK_ENGINE_CLASS(ZelkCrowd, engine::RefCounted)

 public:
  // One multimesh of the scripts with the crowd's instance data for it.
  struct Bucket {
    engine::PackedFloat32Array buffer;  // capacity x 16 floats once grown
    engine::RID rid;
    uint32_t capacity = 0;
  };

  // ---- native code only (not registered) ----

  const crowd::Crowd& core() const { return core_; }
  const std::vector<Bucket>& soldier_buckets() const { return soldier_buckets_; }
  const std::vector<Bucket>& people_buckets() const { return people_buckets_; }

  // ---- registered, in registration order ----

  void set_clips(const engine::PackedFloat32Array& table);
  void set_variants(const engine::PackedInt32Array& bodies, int64_t lods);
  void set_lod_ends(const engine::PackedFloat32Array& ends);
  void set_shadow_end(float end);
  void set_ground(const engine::PackedFloat32Array& heights, const engine::PackedFloat32Array& water, float x0,
                  float z0, float step, int64_t n);
  void add_bucket(engine::RID rid);
  void spawn_battle(int64_t n, float x, float z, float facing, int64_t seed);
  // 540 floats: body kind, weapon and row of the 180 impostor poses.
  engine::PackedFloat32Array impostor_bake() const;
  float line_half() const;
  // One byte per entity of the soldier frame: 1 where the crowd took it.
  engine::PackedByteArray feed(const engine::Dictionary& frame, float dt, float delay);
  void people_world(engine::Ref<ZelkWorld> world);
  void people_flat(float ground, float water);
  // "Soldier", "Veteran", "Captain".
  static engine::PackedStringArray people_ranks();
  void people_setup(const engine::PackedFloat32Array& table, int64_t lods);
  void people_coats(int64_t body, const engine::PackedInt32Array& flat);
  void people_ends(const engine::PackedFloat32Array& human, const engine::PackedFloat32Array& animal,
                   int64_t nearest, float shadow_end, bool impostors);
  void people_bend(int64_t most, float end);
  void people_add_bucket(engine::RID rid);
  // The whole palette (linear RGB) once after each change; else empty.
  engine::PackedVector3Array people_palette();
  // One byte per snapshot body: 1 where the crowd took it.
  engine::PackedByteArray people_feed(const engine::Dictionary& frame, float dt, float delay);
  // The 13 surface arrays of the selected vertex records; an empty Array
  // when the selection does not lie inside the arrays.
  engine::Array mesh_arrays(const engine::PackedFloat32Array& f, const engine::PackedInt32Array& idx, int64_t stride,
                            int64_t v0, int64_t nv, int64_t i0, int64_t ni) const;
  void people_hit(const std::string& key, float dx, float dz, float amount, int64_t flags, float delay);
  void people_rig(const engine::PackedByteArray& anim, int64_t width, const engine::PackedInt32Array& bones,
                  const engine::PackedFloat32Array& binds, const engine::PackedInt32Array& masks);
  bool people_stick(const std::string& key, engine::Vector3 at, engine::Vector3 way, bool head);
  // 12 floats per stuck arrow.
  engine::PackedFloat32Array people_arrows(float dt);
  // x, y, z, yaw of the person; empty for an unknown key.
  engine::PackedFloat32Array people_at(const std::string& key) const;
  // The 17 counts and timings of the step.
  engine::Dictionary frame(float dt, engine::Vector3 cam, const engine::PackedFloat32Array& planes);

 private:
  // Reused between calls so that a steady frame does not allocate: views
  // of the frame's text lists, and arrays converted from other types.
  struct TextViews {
    engine::PackedStringArray converted;
    std::vector<std::string> store;
    std::vector<std::string_view> views;
  };
  struct PeopleScratch {
    TextViews keys, names, details, sides, looks, vil_hide, vil_keys, vil_items, vil_trades, vil_work, swings,
        draws;
    engine::PackedInt32Array kinds, flags, realms, ranks, vil_states, vil_loads;
    engine::PackedFloat32Array xforms, me_xform, vil_xforms;
    std::string me_key, me_name, me_look, me_weapon, me_strike;
  };
  struct SoldierScratch {
    std::vector<std::string> keys, names, details, swings, draws;
    engine::PackedInt32Array kinds, flags, realms;
    engine::PackedFloat32Array xforms;
  };

  crowd::Crowd core_;
  std::vector<Bucket> soldier_buckets_;
  std::vector<Bucket> people_buckets_;
  std::vector<uint8_t> taken_;
  PeopleScratch people_scratch_;
  SoldierScratch soldier_scratch_;
};

}  // namespace extension
