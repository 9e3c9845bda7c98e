// The villagers tied to the network session: what the engine class keeps
// for them and one operation per engine method. Every frame `step` reads
// the replicated state (at most four times a second, into the glue),
// applies the knock-downs the server reported, finds the network bodies
// that mirror villagers, and advances the villagers near the camera over
// the session's world; `strikeable` tells the scripts which drawn villager
// the local player can hit; `put_villagers` lays the drawn villagers out
// for the bodies snapshot.
//
// Villagers exist on this client alone and are never sent to the server.
// Plain data and functions, no engine types: the engine class converts its
// arguments and results and forwards. Main thread only; not thread-safe.
//
// Units: world units, y up; seconds; a heading h faces (-sin h, -cos h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "netclient/schema.hpp"
#include "netclient/views/world.hpp"
#include "netclient/villagers/glue.hpp"
#include "netclient/villagers/keys.hpp"
#include "sim/villagers/arrays.hpp"
#include "sim/villagers/villagers.hpp"
#include "sim/walker/rocks.hpp"
#include "sim/walker/solids.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/world_gen.hpp"

namespace villagers_net {

// A knock-down the server reported ("villagerDown"): villager `index` of
// `settlement`, struck by the body `by`, lies at (x, z) for `ms`
// milliseconds.
struct Down {
  std::string settlement;
  std::string by;
  uint64_t index = 0;
  double x = 0, z = 0;
  double ms = 0;

  // From the message's payload: texts "settlement" and "by" (empty when
  // absent or not a text); number "i" as an unsigned index (negative gives
  // 0, too large saturates, absent or not a number gives 0); numbers "x",
  // "z" and "ms" (0 when absent or not a number).
  static Down from_message(const json::Value& payload);
  friend bool operator==(const Down&, const Down&) = default;
};

// What a step reads of the session, all borrowed for the call. Without a
// decoded state or a world generator nothing steps. Without building solids
// the villagers meet none; without rocks nothing counts as depleted.
struct Sources {
  const schema::Decoder* state = nullptr;
  const world::WorldGen* world = nullptr;
  const walker::Solids* solids = nullptr;
  const walker::Rocks* rocks = nullptr;
  // The current frame's body list.
  std::span<const zelk::Body> bodies;
};

// The villager the local player can hit.
struct Strike {
  std::string settlement;
  int64_t index = 0;  // saturated to the 64-bit signed range
  double x = 0, z = 0;
  friend bool operator==(const Strike&, const Strike&) = default;
};

// Villagers in all groups, and those drawn after the last step.
struct Count {
  int32_t total = 0, shown = 0;
  friend bool operator==(const Count&, const Count&) = default;
};

class VillagersNet {
 public:
  // Seconds between reads of the replicated state.
  static constexpr double kReadInterval = 0.25;
  // The most time one step advances the villagers.
  static constexpr double kMaxStep = 0.1;
  // How much farther than the weapon's range a villager can be struck, how
  // near it is struck from any side, and the least cosine between the facing
  // and the way to it (about 63 degrees off).
  static constexpr double kStrikeSlack = 0.4;
  static constexpr double kStrikeAnyWay = 0.3;
  static constexpr double kStrikeCone = 0.45;
  // Knock-downs kept while no step takes them (the scripts may never step,
  // or keep the villagers off); the oldest go first.
  static constexpr size_t kMaxDowns = 4096;

  VillagersNet() = default;
  VillagersNet(const VillagersNet&) = delete;
  VillagersNet& operator=(const VillagersNet&) = delete;

  // `villagers_step`: advances the villagers by dt (at most kMaxStep; the
  // read timer counts the whole dt) as seen from `camera`, and returns the
  // number of villagers drawn. Returns 0 changing nothing without a decoded
  // state or a world generator; with the villagers off, empties the drawn
  // lists and returns 0.
  size_t step(const Sources& s, double dt, villagers::Vec3 camera);

  // `villagers_off`: switches the villagers off (or back on). The groups,
  // the glue and the queued knock-downs stay.
  void set_off(bool value) noexcept { off = value; }

  // `villagers_count`.
  Count count() const noexcept;

  // `villager_strikeable`: the nearest drawn villager of one of
  // `settlements` that a player at (x, z) facing `yaw` reaches with a weapon
  // of `range`: within range + kStrikeSlack and, unless nearer than
  // kStrikeAnyWay, in front. Villagers lying down never count.
  std::optional<Strike> strikeable(double x, double z, double yaw, double range,
                                   std::span<const std::string> settlements) const;

  // Queues a knock-down for the next step (for each "villagerDown" message
  // the frame brings, in arrival order).
  void queue_down(Down d);

  // `put_villagers`: calls put(key, list) for the eight villager keys of the
  // bodies snapshot, in their order (villagers::kArrayKeys), each list a
  // std::span of std::string, float or int32_t, as the last step left them.
  template <class Put>
  void put_villagers(Put&& put) const {
    const villagers::Arrays a = villagers::pack(shown, strokes, hide);
    put(villagers::kArrayKeys[0], std::span<const std::string>(a.keys));
    put(villagers::kArrayKeys[1], std::span<const float>(a.xforms));
    put(villagers::kArrayKeys[2], std::span<const int32_t>(a.states));
    put(villagers::kArrayKeys[3], std::span<const std::string>(a.items));
    put(villagers::kArrayKeys[4], std::span<const int32_t>(a.loads));
    put(villagers::kArrayKeys[5], std::span<const std::string>(a.trades));
    put(villagers::kArrayKeys[6], std::span<const std::string>(a.work));
    put(villagers::kArrayKeys[7], std::span<const std::string>(a.hide));
  }

  // The fields the engine class keeps for its villagers.
  villagers::Villagers villager_state;  // groups, random stream, twins, clock
  Glue glue;                            // what the last read of the state found
  std::vector<villagers::Shown> shown;  // drawn after the last step
  std::vector<std::string> hide;        // "cit:" keys of twins being run to
  std::vector<std::string> strokes;     // "vil:" keys of the last step's work strokes
  std::deque<Down> downs;               // knock-downs not yet applied
  double read_timer = 0;                // seconds to the next read of the state
  world::ScatterCache cache;            // the villagers' own scatter chunks
  bool off = false;

 private:
  Twins twins_;  // rebuilt every step
};

// The tail of the bodies snapshot: "swings" and "draws", then the eight
// villager keys, through put(key, span) as in put_villagers.
template <class Put>
void put_snapshot_tail(std::span<const std::string> swings, std::span<const std::string> draws,
                       const VillagersNet& villagers, Put&& put) {
  put(std::string_view("swings"), swings);
  put(std::string_view("draws"), draws);
  villagers.put_villagers(put);
}

}  // namespace villagers_net
