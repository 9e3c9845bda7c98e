// The crowd as the engine class drives it, without the engine: one object
// holding the people crowd (fed once per frame from the bodies snapshot,
// served per person) and the soldier crowd (a local battle or the fed
// soldier frames), with their clip tables, renderers, settings, palette,
// coats and look cache; the per-frame step that classifies both crowds,
// grows the engine's multimeshes and writes and uploads their instances.
//
// The engine side converts its values into the plain views below and gives
// the frame step its multimeshes through `Buckets`. Owned by the engine
// class and used on the engine's main thread only. In a steady crowd (the
// same bodies every frame) neither the intake nor the frame step allocates.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crowd/people/clips.hpp"
#include "crowd/people/feed.hpp"
#include "crowd/people/key_hash.hpp"
#include "crowd/people/looks.hpp"
#include "crowd/people/palette.hpp"
#include "crowd/render/arrows.hpp"
#include "crowd/render/impostor.hpp"
#include "crowd/render/renderer.hpp"
#include "crowd/render/rig.hpp"
#include "crowd/soldiers/anim.hpp"
#include "crowd/soldiers/battle.hpp"
#include "crowd/soldiers/feed.hpp"
#include "crowd/soldiers/ground.hpp"
#include "crowd/soldiers/render.hpp"
#include "sim/world/world_gen.hpp"

namespace crowd {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// A coat: the six colours (0xRRGGBB) an animal's palette entries take.
using Coat = std::array<uint32_t, 6>;

// Body kinds of the people crowd: 0 and 1 human, 2 horse, 3 aurochs, 4 deer,
// 5 stag, 6 wolf. Coats are kept per kind.
inline constexpr int64_t kBodyKinds = 7;

// The key under which the local player is a person.
inline constexpr std::string_view kLocalKey = "__me";

// The bodies snapshot of one frame as the people intake reads it. Every
// list may be shorter or longer than the others; texts are UTF-8 and must
// outlive the call they are passed to.
struct Bodies {
  int64_t count = 0;  // "count"; 0 when it was missing or not an integer
  std::span<const std::string_view> keys;
  std::span<const int32_t> kinds;
  std::span<const float> xforms;  // x, y, z, yaw per body
  std::span<const int32_t> flags;
  std::span<const std::string_view> names;
  std::span<const std::string_view> details;
  std::span<const std::string_view> sides;
  std::span<const int32_t> realms;  // optional per index
  std::span<const std::string_view> looks;  // optional per index
  std::span<const int32_t> ranks;  // optional per index

  std::string_view me_key;
  std::span<const float> me_xform;  // fewer than 4 values: no local person
  int64_t me_flags = 0;
  std::string_view me_name, me_look, me_weapon;
  std::string_view me_strike;     // empty: no strike this frame
  std::optional<bool> me_draw;    // none: not given

  std::span<const std::string_view> vil_hide;
  std::span<const std::string_view> vil_keys;
  std::span<const float> vil_xforms;
  std::span<const int32_t> vil_states;
  std::span<const std::string_view> vil_items;
  std::span<const int32_t> vil_loads;
  std::span<const std::string_view> vil_trades;
  std::span<const std::string_view> vil_work;

  std::span<const std::string_view> swings;
  std::span<const std::string_view> draws;
};

// The engine multimeshes of one crowd, as the frame step sees them: bucket
// i is the i-th multimesh the scripts added, with the crowd's float buffer
// for it (16 floats per instance).
class Buckets {
 public:
  virtual ~Buckets() = default;
  virtual std::size_t size() const = 0;
  // Instances allocated in the multimesh; 0 until first grown.
  virtual uint32_t capacity(std::size_t i) const = 0;
  // Allocates the multimesh anew for `capacity` instances (3-D transforms,
  // custom data, no colours, no indirect drawing) and resizes the buffer to
  // capacity x 16 floats.
  virtual void grow(std::size_t i, uint32_t capacity) = 0;
  // The buffer, writable.
  virtual std::span<float> buffer(std::size_t i) = 0;
  // Sends the whole buffer to the multimesh.
  virtual void send(std::size_t i) = 0;
  // Sets the multimesh's visible instances.
  virtual void show(std::size_t i, uint32_t count) = 0;
};

// What one frame step did, for the scripts' display. The spans point into
// the renderers and stay valid until the next frame step or settings call.
struct FrameStats {
  uint64_t people_n = 0;
  uint64_t people_drawn = 0;
  uint64_t people_casters = 0;
  uint64_t people_bent = 0;
  std::span<const uint32_t> people_per_lod;  // empty when the people step did not run
  double sim_us = 0;
  double cull_us = 0;
  double write_us = 0;
  double upload_us = 0;
  double total_us = 0;
  uint64_t soldiers = 0;  // figures of the drawn source
  uint64_t drawn = 0;
  uint64_t casters = 0;
  std::span<const uint32_t> per_lod;
  uint64_t marching = 0;
  uint64_t holding = 0;
  uint64_t fallen = 0;
};

// The instance floor of a grown bucket.
inline constexpr uint32_t kPeopleFloor = 64;
inline constexpr uint32_t kSoldierFloor = 256;

// The capacity a bucket grows to for `need` instances: half again the need,
// at least `floor`.
uint32_t grown_capacity(uint32_t need, uint32_t floor) noexcept;

// The number after the last ":" of a text (the whole text without one): an
// unsigned 32-bit decimal with an optional leading "+"; 0 when empty, not
// a number or above 4294967295.
uint32_t key_number(std::string_view text) noexcept;

class Crowd {
 public:
  // Strike reference time of the swings of known soldiers, milliseconds.
  static constexpr float kSwingReferenceMs = 380.0f;
  // The longest frame the people feed and the battle are stepped by.
  static constexpr float kMaxStep = 0.1f;

  // ---- soldier settings ----

  // The soldier clip table from its flat records (also the timings of the
  // people's impostor sheet).
  void set_clips(std::span<const float> table);
  // A new soldier renderer: the variant table (each value's low 8 bits),
  // `lods` mesh levels (below 0 as 0) and the current LOD ends; its shadow
  // end starts at 0.
  void set_variants(std::span<const int32_t> bodies, int64_t lods);
  void set_lod_ends(std::span<const float> ends);
  void set_shadow_end(float end);
  // The ground battles stand on; a battle already running keeps its own.
  // A negative n counts as 0 (no usable grid).
  void set_ground(std::span<const float> heights, std::span<const float> water, float x0, float z0,
                  float step, int64_t n);

  // ---- soldier crowd ----

  // Replaces the battle by one of n soldiers; n of 0 or less keeps the
  // battle there was.
  void spawn_battle(int64_t n, float x, float z, float facing, int64_t seed);
  // The 180 impostor poses, three floats each (body kind, weapon, row).
  std::vector<float> impostor_bake() const;
  float line_half() const { return battle_ ? battle_->line_half() : 0.0f; }
  // Reads one soldier frame (see soldiers::feed::intake).
  void feed(const soldiers::feed::Frame& frame, float dt, float delay, std::vector<uint8_t>& taken);

  // ---- people settings ----

  void set_world(std::shared_ptr<const world::WorldGen> generator) { generator_ = std::move(generator); }
  void set_flat(float ground, float water) { flat_ = std::pair{ground, water}; }
  // The people clip table and a new people renderer of `lods` mesh levels
  // (below 0 as 0) with the default settings.
  void people_setup(std::span<const float> table, int64_t lods);
  // The coats of body kind `body` (0 to 6; any other kind is ignored), six
  // values each, each value's 32 bits unsigned; a trailing partial coat is
  // ignored.
  void people_coats(int64_t body, std::span<const int32_t> flat);
  // Only with a people renderer: its end lists, nearest (below 0 as 0),
  // shadow end and impostor switch.
  void people_ends(std::span<const float> human, std::span<const float> animal, int64_t nearest,
                   float shadow_end, bool impostors);
  // Only with a people renderer: bend most (below 0 as 0) within `end`.
  void people_bend(int64_t most, float end);
  // The palette's colours (linear RGB) when it changed since the last call,
  // clearing the flag; empty otherwise.
  std::span<const std::array<float, 3>> take_palette();

  // ---- people crowd ----

  // Puts every body of the snapshot, the local player and the shown
  // villagers into the people feed and steps it by dt (limited to
  // 0..0.1 s). `taken` becomes one byte per snapshot body: 1 where the
  // crowd took it, 0 where the scripts draw it.
  void people_feed(const Bodies& frame, float dt, float delay, std::vector<uint8_t>& taken);

  // A hit of `amount` from direction (dx, dz), now or after `delay`; a
  // direction shorter than 0.0001 on a known person becomes the way it
  // faces. Flags below 0 count as 0.
  void hit(std::string_view key, float dx, float dz, float amount, int64_t flags, float delay);
  // The rig of tracked bones from the baked animation (little-endian floats;
  // a trailing partial float is ignored); no rig when the data are invalid.
  // Negative widths, bone indices and masks count as 0.
  void set_rig(std::span<const uint8_t> anim, int64_t width, std::span<const int32_t> bones,
               std::span<const float> binds, std::span<const int32_t> masks);
  // Sticks an arrow into the person of `key`; true when it stuck (the
  // person's recoil is kicked then). False without a rig or person.
  bool stick(std::string_view key, Vec3 at, Vec3 way, bool head);
  // Ages the stuck arrows and returns 12 floats per arrow; empty without
  // a rig.
  std::vector<float> arrows(float dt);
  // The person's x, y, z and yaw; none for an unknown key.
  std::optional<std::array<float, 4>> at(std::string_view key) const;

  // ---- the frame ----

  // Steps the battle, classifies both crowds against the camera and the
  // planes (groups of four floats; a trailing partial group is ignored),
  // grows, writes and uploads the buckets.
  FrameStats frame(float dt, Vec3 cam, std::span<const float> planes, Buckets& people,
                   Buckets& soldiers);

  // ---- state, for the engine class and tests ----

  const soldiers::render::Renderer& soldier_renderer() const { return soldier_renderer_; }
  const soldiers::anim::Clips& soldier_clips() const { return soldier_clips_; }
  const soldiers::Ground& battle_ground() const { return battle_ground_; }
  const soldiers::feed::Feed& soldier_feed() const { return soldier_feed_; }
  const std::optional<soldiers::battle::Battle>& battle() const { return battle_; }
  const people::Feed& people_state() const { return people_state_; }
  const std::optional<people::Renderer>& people_renderer() const { return people_renderer_; }
  const people::Palette& palette() const { return palette_; }
  const std::vector<std::vector<Coat>>& coats() const { return coats_; }
  std::size_t look_cache_size() const { return look_cache_.size(); }
  // Looks of players, bots and villagers built (not taken from the cache).
  uint64_t looks_built() const { return looks_built_; }
  bool has_rig() const { return rig_.has_value(); }
  const stuck::Arrows& stuck_arrows() const { return arrows_; }
  const std::shared_ptr<const world::WorldGen>& generator() const { return generator_; }
  const std::optional<std::pair<float, float>>& flat_levels() const { return flat_; }

 private:
  // The last look built for a person key, with the signature of its inputs.
  struct CachedLook {
    uint32_t signature = 0;
    std::array<uint32_t, 4> look{};
    uint8_t kind = 0;
    uint8_t variant = 0;
    float scale = 1;
  };
  // A pose by key for the rider table, and a key with its first index.
  struct KeyPose {
    std::string_view key;
    std::size_t order = 0;  // later entries replace earlier ones
    std::array<float, 4> pose{};
  };
  struct KeyIndex {
    std::string_view key;
    std::size_t index = 0;
  };

  void put_body(const Bodies& f, std::size_t i, std::vector<uint8_t>& taken);
  void put_person(const Bodies& f, std::size_t i, std::string_view key, int32_t kind, int32_t flags,
                  const float* pose, std::vector<uint8_t>& taken);
  void put_animal(const Bodies& f, std::size_t i, std::string_view key, int32_t flags,
                  const float* pose, std::vector<uint8_t>& taken);
  void put_local(const Bodies& f);
  void put_villagers(const Bodies& f);
  void put_horses(const Bodies& f);
  void queue_swings(const Bodies& f, float delay);
  void prune_looks();
  const std::array<float, 4>* rider(std::string_view key) const;
  // The two packed colour words of six colours.
  std::array<uint32_t, 2> colours(const Coat& c);
  // A person's four look words: the choice words and its packed colours.
  std::array<uint32_t, 4> look_words(const people::Look& look, const people::LookWords& words);
  using LookCache = std::unordered_map<std::string, CachedLook, people::KeyHash, std::equal_to<>>;
  // Stores `entry` as the look of `key`, where `it` is what a find of `key`
  // gave; the entry stored.
  LookCache::iterator store_look(LookCache::iterator it, std::string_view key, const CachedLook& entry);
  // The record of a cached look at `pose` (x, y, z, yaw); the caller sets
  // the state.
  static people::Record cached_record(const CachedLook& c, const float* pose);
  const Coat* coat_of(uint8_t body_kind, uint32_t seed) const;

  soldiers::render::Renderer soldier_renderer_;
  soldiers::anim::Clips soldier_clips_;
  people::ImpostorClips impostor_clips_;  // the soldier clip timings the impostor sheet follows
  soldiers::Ground battle_ground_;
  soldiers::feed::Feed soldier_feed_;
  std::optional<soldiers::battle::Battle> battle_;

  people::Feed people_state_;
  people::PeopleClips people_clips_;
  std::optional<people::Renderer> people_renderer_;
  people::Palette palette_;
  std::vector<std::vector<Coat>> coats_;
  LookCache look_cache_;
  stuck::Arrows arrows_;
  std::optional<stuck::Rig> rig_;
  std::shared_ptr<const world::WorldGen> generator_;
  std::optional<std::pair<float, float>> flat_;
  uint64_t looks_built_ = 0;

  // Scratch kept between calls so that a steady frame does not allocate.
  std::vector<KeyPose> riders_;
  std::vector<std::string_view> hidden_;
  std::vector<std::size_t> horses_;
  std::vector<KeyIndex> key_index_;
  std::string text_;  // keys and signature texts built per person
  std::vector<soldiers::render::Plane> planes_;
  std::vector<std::span<float>> views_;
};

}  // namespace crowd
