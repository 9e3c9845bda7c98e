// The keyed table of the people crowd. Once per rendered frame the crowd
// engine class advances the frame number, puts every body under its key,
// queues strikes, hits and bow draws, and ends the frame: bodies not put
// are dropped, due events are applied, each person's motion is derived
// from its change of position, the gait is chosen over the ground and the
// animation record is stepped. The renderer, the stuck arrows and the
// person services read the persons afterwards.
//
// Owned by the crowd engine class and used on its thread only. Keys are
// texts from the network and are hashed with a per-process random key. In
// a steady crowd (the same keys every frame) nothing allocates.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crowd/people/clips.hpp"
#include "crowd/people/key_hash.hpp"
#include "crowd/people/keyed_rows.hpp"
#include "crowd/people/person.hpp"

namespace people {

// What a put carries for one body.
struct Record {
  std::array<uint32_t, 4> look{};  // the two `choices` words, then `Palette::pack` low and high
  float x = 0, y = 0, z = 0, yaw = 0;
  float scale = 1;
  uint8_t state = kNormal;  // 0 to 10
  uint8_t sub_state = 0;    // the work pose of state 8
  uint8_t kind = 0;         // 0 to 6
  uint8_t variant = 0;      // 0 to 3
  uint8_t guard = 0;        // 0 or 1
};

// The bookkeeping of one person, at the same index as the person.
struct Entry {
  std::string key;
  uint64_t seen = 0;  // frame number of the last put
  // The cached ground sample and where it was taken.
  uint32_t ground_present = 0;
  float ground_x = 0, ground_z = 0;
  float ground = 0, water = 0;
  // The position at the end of the previous frame (at creation, the first).
  float prev_x = 0, prev_y = 0, prev_z = 0;
};

// A borrowed function from a point (x, z) to its (ground height, water
// level), or none. It refers to the callable it was made from, which must
// outlive the call it is passed to.
class GroundFn {
 public:
  GroundFn() = default;
  template <class F>
    requires std::is_invocable_r_v<std::pair<float, float>, F&, float, float> &&
             (!std::is_same_v<std::remove_cvref_t<F>, GroundFn>)
  GroundFn(F& f)  // NOLINT: implicit on purpose, like a function reference
      : object_(&f), call_([](void* o, float x, float z) { return (*static_cast<F*>(o))(x, z); }) {}

  explicit operator bool() const { return call_ != nullptr; }
  std::pair<float, float> operator()(float x, float z) const { return call_(object_, x, z); }

 private:
  void* object_ = nullptr;
  std::pair<float, float> (*call_)(void*, float, float) = nullptr;
};

class Feed {
 public:
  // At most this many strikes and as many hits wait in the queues; further
  // ones are dropped, so that a flood of delayed events cannot grow them
  // without bound.
  static constexpr std::size_t kMaxQueued = 8192;

  // The frame number; the caller advances it once per frame before its
  // puts.
  uint64_t frame() const { return frame_; }
  void next_frame() { ++frame_; }

  // Seconds, advanced by every end of frame: the `now` of the person step.
  float clock() const { return clock_; }

  // Adds or updates the person of `key` and marks it seen this frame.
  void put(std::string_view key, const Record& record);

  const Person* get(std::string_view key) const;
  Person* get_mut(std::string_view key);
  // The index of the key's person, or -1.
  int64_t index_of(std::string_view key) const;

  // A hit in direction (dx, dz) in the world: applied now when delay is 0 or
  // less (or NaN), else queued. Flags are those of `recoil::Recoil::hit`;
  // the person's state adds riding and not-standing.
  void hit(std::string_view key, float dx, float dz, uint32_t flags, float delay, float amount);

  // Queues a strike of overlay clip `clip` lasting `seconds` (at least 0.1),
  // applied by the end of frame in which its delay runs out (a NaN delay
  // counts as 0).
  void strike(std::string_view key, uint8_t clip, float delay, float seconds);

  // Sets the person's bow-drawn byte, when the key is known.
  void draw(std::string_view key, uint8_t on);

  // Ends the frame (see the header comment). `ground` may be empty. The
  // caller limits dt to 0.1 s; a dt below 0 or not finite counts as 0.
  void end(const PeopleClips& clips, GroundFn ground, float dt);

  // The persons and their entries, index for index.
  std::span<const Person> persons() const { return persons_; }
  std::span<Person> persons_mut() { return persons_; }
  std::span<const Entry> entries() const { return entries_; }
  std::size_t size() const { return persons_.size(); }

  // Events waiting in the queues.
  std::size_t queued_strikes() const { return strikes_.size(); }
  std::size_t queued_hits() const { return hits_.size(); }

 private:
  struct PendingStrike {
    std::string key;
    float delay = 0;
    uint8_t clip = 0;
    float seconds = 0;
  };
  struct PendingHit {
    std::string key;
    float delay = 0;
    float dx = 0, dz = 0;
    float amount = 0;
    uint32_t flags = 0;
  };

  void apply_hit(Person& p, float dx, float dz, uint32_t flags, float amount);
  void apply_strike(Person& p, uint8_t clip, float seconds);
  void drop_unseen();
  void observe(std::size_t i, const PeopleClips& clips, GroundFn ground, float dt, float k);

  std::vector<Person> persons_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, uint32_t, KeyHash, std::equal_to<>> index_;
  EventQueue<PendingStrike> strikes_;
  EventQueue<PendingHit> hits_;
  uint64_t frame_ = 0;
  float clock_ = 0;
};

}  // namespace people
