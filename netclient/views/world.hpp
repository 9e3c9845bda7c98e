// The session's view of everything the server replicates as a moving body:
// players, bots, animals, mounts and drops. Every body keeps a short,
// time-stamped history of its server positions, sampled after each applied
// full state or patch, and is drawn a little in the past so that motion
// between irregular server updates is smooth. The local player is not a body
// of the list: its look and last server position are kept apart (`me`,
// `me_at`) for the session and the engine side.
//
// Units: positions in world units (y up), headings in radians, times in
// milliseconds since the World's start instant (monotonic clock). The World
// owns its tracks; the body list belongs to the caller. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "netclient/schema.hpp"
#include "tables/ordered_map.hpp"

namespace zelk {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// What a body is; also the first sort key of the body list.
enum class Kind : uint8_t {
  Player = 0,  // entries of "players" but the local player; drops that name no body
  Bot = 1,     // entries of "bots"; "shade" and "soldier" drops that name their body
  Animal = 2,  // entries of "animals" and of "mounts"
};

// Body flags, the same bits in `Track`, `Body` and `MeLook`. Bits 0 to 10
// are the replicated booleans of the same names.
namespace flag {
inline constexpr uint32_t kDead = 0x1;
inline constexpr uint32_t kGuard = 0x2;
inline constexpr uint32_t kRiding = 0x4;
inline constexpr uint32_t kCrouching = 0x8;
inline constexpr uint32_t kGliding = 0x10;
inline constexpr uint32_t kClimbing = 0x20;
inline constexpr uint32_t kBoating = 0x40;
inline constexpr uint32_t kLaden = 0x80;
inline constexpr uint32_t kInside = 0x100;
inline constexpr uint32_t kArmor = 0x200;
inline constexpr uint32_t kSupporter = 0x400;
// Set by `World::bodies` only: the body left the state and fades out.
inline constexpr uint32_t kFading = 0x800;
}  // namespace flag

// One drawable body.
struct Body {
  // "mount:" + map key for mounts, "body:" + map key for drops that name no
  // body, the named body's key for shade and soldier drops, else the map key.
  std::string key;
  std::string name;
  std::string detail;  // weapon, animal kind, "horse" for mounts
  std::string side;    // realm, a bot's side, a mount's rider
  std::string look;    // a player's look, a mount's "from"
  std::string cls;     // a player's class
  float x = 0, y = 0, z = 0, yaw = 0;  // interpolated; y lowered while fading
  uint32_t flags = 0;                  // flag bits, kFading added while fading
  float health = 0;
  Kind kind = Kind::Player;
};

// A position and heading.
struct Pose {
  float x = 0, y = 0, z = 0, yaw = 0;
  friend bool operator==(const Pose&, const Pose&) = default;
};

// One server position of a body, at `t` ms.
struct Sample {
  double t = 0;
  float x = 0, y = 0, z = 0, yaw = 0;
};

// The history of one body.
struct Track {
  std::optional<double> since;  // ms: when the body was first found missing
  std::string key;
  std::vector<Sample> samples;  // oldest first; at most 10 but for bots
  std::string name, detail, side, look, cls;
  uint64_t generation = 0;  // the sampling pass that last refreshed it
  double delay = 250;       // ms: adaptive spacing of arrivals
  uint32_t flags = 0;
  float health = 0;
  bool is_drop = false;  // refreshed from "drops" at least once; never cleared
  Kind kind = Kind::Player;
};

// The local player's own replicated record.
struct MeLook {
  std::string name, look, weapon;
  uint32_t flags = 0;
  float health = 0;
};

class World {
 public:
  // Drawing delay of bots, and the least one of players, in ms.
  static constexpr double kBaseDelay = 100;
  // How long drops and dead animals stay after leaving the state, in ms.
  static constexpr double kFadeMs = 1500;

  // An empty view whose times count from `start`.
  explicit World(Instant start) : start_(start) {}
  // Movable (the session replaces its World on reconnecting), not copyable:
  // the list order points into the track table.
  World(World&&) noexcept = default;
  World& operator=(World&&) noexcept = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // One sampling pass over the decoded state, right after a full state or a
  // patch was applied; `arrival` is when that frame arrived, `session_id`
  // names the local player's entry of "players".
  void sample(const schema::Decoder& d, std::string_view session_id, Instant arrival);

  // Empties `out` and fills it with every body interpolated to `now`,
  // sorted by kind, then by key byte by byte. Changes nothing here.
  void bodies(Instant now, std::vector<Body>& out) const;

  // The local player's look, refreshed by every pass that finds its entry.
  const MeLook& me() const noexcept { return me_; }
  // The local player's last sampled server position; none before the first.
  const std::optional<Pose>& me_at() const noexcept { return me_at_; }
  Instant start() const noexcept { return start_; }
  // Number of sampling passes so far.
  uint64_t passes() const noexcept { return passes_; }
  // Milliseconds from the start to `at` (0 for an earlier instant).
  double ms(Instant at) const noexcept;

  // The track of a body, or null; valid until the next pass.
  const Track* track(Kind kind, std::string_view key) const;
  size_t track_count() const noexcept { return order_.size(); }

 private:
  using Tracks = std::unordered_map<std::string, Track, tables::TextHash, std::equal_to<>>;

  Track* find(Kind kind, std::string_view key);
  Track& find_or_add(Kind kind, std::string_view key);
  void remove_vanished(double t);
  void reorder();

  MeLook me_;
  Instant start_;
  Tracks tracks_[3];  // by kind
  uint64_t passes_ = 0;
  std::optional<Pose> me_at_;
  // Every track by kind, then key: the list's order without sorting per frame.
  std::vector<const Track*> order_;
  bool reorder_ = false;
};

}  // namespace zelk
