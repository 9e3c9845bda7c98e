// The soldier feed: soldiers among the replicated entities that the scripts
// hand over once per frame, one figure per entity key, animated from the
// movement seen between frames (idle, walk, run), from queued strikes and
// from the dead flag. `intake` reads one soldier frame and answers, per
// entity, whether the crowd took it.
//
// Which bodies the soldier feed takes: a soldier is a player (kind 0)
// holding a club, spear or bow, or a bot (kind 1) whose key begins "unit:"
// or "bot:", never one inside a building. Every body taken is fed, whatever
// the people crowd holds under the same key, so that the feed (and the dead
// it counts) never depends on which of the two was fed first in a frame.
//
// Owned by the crowd engine class and used on its thread only. Keys are
// texts from the network and are hashed with a per-process random key. In
// a steady frame (the same keys every frame) nothing allocates.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crowd/people/key_hash.hpp"
#include "crowd/people/keyed_rows.hpp"
#include "crowd/soldiers/anim.hpp"
#include "crowd/soldiers/figure.hpp"

namespace soldiers::feed {

// Bookkeeping of one fed soldier, at the same index as its figure.
struct Entry {
  std::string key;
  uint64_t seen = 0;  // frame number of the last put
  float prev_x = 0, prev_y = 0, prev_z = 0;  // position at the previous end of frame
  float speed = 0;  // smoothed horizontal speed
  float phase = 0;  // start time of the idle clip, from the key's hash, in [0, 10)
  bool dead = false;
};

// What a put carries for one soldier.
struct Pose {
  float x = 0, y = 0, z = 0, yaw = 0;
  uint16_t look = 0;
  uint8_t weapon = kBow;
  uint8_t variant = 0;
  bool dead = false;
};

// The idle phase of a key: (hash mod 10000) / 1000.
float phase_of(std::string_view key) noexcept;

// The look numbers a name stands for: a, b, c of the look, d and e which
// choose among the variants of a body kind, and the body kind k.
struct NameLook {
  uint32_t a = 0, b = 0, c = 0, d = 0, e = 0, k = 0;
};
NameLook name_look(std::string_view name) noexcept;

// The variant and look of a fed soldier from its name and realm: the
// variant among those of the name's body kind (the first 256 entries of
// the table), the look with the realm colour (realm & 15).
std::pair<uint8_t, uint16_t> soldier(std::string_view name, int64_t realm, std::span<const uint8_t> variants) noexcept;

class Feed {
 public:
  // At most this many strikes wait in the queue; further ones are dropped,
  // so that strikes with long delays cannot grow it without bound.
  static constexpr std::size_t kMaxQueued = 8192;

  uint64_t frame() const { return frame_; }
  void next_frame() { ++frame_; }

  // Adds the soldier of `key` or updates it, and marks it seen this frame.
  void put(std::string_view key, const Pose& pose);

  // Queues a strike for `key` that starts once `delay` seconds have passed
  // (a NaN delay counts as 0).
  void attack(std::string_view key, float delay);

  // Ends the frame: drops soldiers not put this frame, starts due strikes
  // and advances every figure. The caller limits dt to [0, 0.1].
  void end(const anim::Clips& clips, std::span<const uint8_t> variants, float dt);

  // Entries whose dead flag is set.
  uint32_t dead() const noexcept;

  std::span<const Figure> figures() const { return figures_; }
  std::span<const Entry> entries() const { return entries_; }
  std::size_t size() const { return figures_.size(); }
  std::size_t queued() const { return queue_.size(); }
  // The index of a key's figure, or -1.
  int64_t index_of(std::string_view key) const;

 private:
  struct Pending {
    std::string key;
    float delay = 0;
  };

  void drop_unseen();
  void start_strike(std::string_view key, const anim::Clips& clips, std::span<const uint8_t> variants);

  std::vector<Figure> figures_;
  std::vector<Entry> entries_;
  people::EventQueue<Pending> queue_;
  std::unordered_map<std::string, uint32_t, people::KeyHash, std::equal_to<>> index_;
  uint64_t frame_ = 0;
};

// One soldier frame, read from the scripts' dictionary by the engine class.
// Arrays that are missing are empty; `count` is 0 when "count" is missing
// or not an integer.
struct Frame {
  int64_t count = 0;
  std::span<const std::string> keys;
  std::span<const int32_t> kinds;
  std::span<const float> xforms;  // x, y, z, yaw per entity
  std::span<const int32_t> flags;
  std::span<const std::string> names;
  std::span<const std::string> details;
  std::span<const int32_t> realms;  // may be shorter
  std::span<const std::string> swings;
  std::span<const std::string> draws;
};

// Entity flag bits read here.
inline constexpr int32_t kDeadFlag = 0x1;
inline constexpr int32_t kInsideFlag = 0x100;

// Reads one soldier frame into `feed`: puts every soldier it takes, queues
// the strikes of "swings" and "draws" with `delay`, and ends the frame with
// dt limited to [0, 0.1]. `taken` becomes one byte per entity: 1 where the
// feed took the entity, 0 where the scripts draw it themselves.
void intake(Feed& feed, const Frame& frame, const anim::Clips& clips, std::span<const uint8_t> variants, float dt,
            float delay, std::vector<uint8_t>& taken);

}  // namespace soldiers::feed
