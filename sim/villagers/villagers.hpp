// The villagers of every settlement: up to ten per settlement, invented and
// animated by this client alone (the server never hears of them). They
// follow the settlements' citizen counts, go about errands by day, gather
// at the campfire at night, flee from raids and battles, lie down when the
// server reports one struck, and hand over to a network body (a twin) that
// mirrors one of them. One `update` per frame advances those near the
// camera and says what to draw.
//
// Not thread-safe: one owner drives it on one thread. The world is read only
// through `Place` during `update`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tsl/ordered_map.h>

#include "sim/villagers/place.hpp"
#include "sim/villagers/villager.hpp"

namespace villagers {

inline constexpr size_t kMaxPerSettlement = 10;
// Villagers farther than this from the camera are frozen and not drawn.
inline constexpr double kViewRange = 260;
// A danger this near a settlement's home point makes its villagers flee.
inline constexpr double kDangerRange = 160;
// The radius of a settlement's home area.
inline constexpr double kRadius = 36;

// One drawn villager.
struct Shown {
  std::string key;    // "vil:" + settlement id + ":" + index
  std::string trade;
  double x = 0, y = 0, z = 0;
  double yaw = 0;
  uint8_t item = item::kNone;
  uint8_t load = load::kNone;
  uint8_t state_code = state::kIdle;  // state:: code, or a work code 0..10
  friend bool operator==(const Shown&, const Shown&) = default;
};

// The state code a villager shows: down, seated, its work motion, laden or
// idle, the first that applies.
uint8_t state_code(const Villager& v) noexcept;

// What one update draws: the shown villagers, and the "cit:" keys of the
// twins that villagers are running to (the scripts hide those bodies).
struct Frame {
  std::vector<Shown> shown;
  std::vector<std::string> hide;
};

class Villagers {
 public:
  // The random stream's state; absent until the first sync or update.
  std::optional<uint64_t> rng;
  // The villagers of each settlement, by settlement id, in the order the
  // settlements first appeared; list position = villager index.
  tsl::ordered_map<std::string, std::vector<Villager>> groups;
  // Per settlement, the last seen twins of indices 0..9.
  std::unordered_map<std::string, std::map<uint32_t, Twin>> remembered;
  // Sum of all dt given to update.
  double clock = 0;

  // Grows and shrinks the groups to the homes' citizen counts (at most ten;
  // a negative or NaN count gives none) and drops the groups of settlements
  // that are no home any more. Surviving villagers keep their state.
  void sync(std::span<const Home> homes);

  // Knocks villager `index` of `settlement` down at (x, z) for `ms`
  // milliseconds, facing the striker at `by` when given. Unknown settlements
  // and indices are ignored. A non-finite x or z keeps the villager where it
  // is, and a heading that comes out non-finite is 0, so that a malformed
  // message cannot lose a villager.
  void down(std::string_view settlement, uint64_t index, std::optional<XZ> by, double x, double z, double ms);

  // One frame of dt seconds (a negative or non-finite dt counts as 0) seen
  // from `camera`. `dangers` are raid and battle points; `twins` answers the
  // network bodies that mirror villagers (a twin at a non-finite position
  // counts as none). Positions and headings stay finite: a step, push or
  // turn toward a point that is not finite (from malformed state) is not
  // taken.
  Frame update(std::span<const Home> homes, const Place& place, double dt, Vec3 camera, bool night,
               std::span<const XZ> dangers, const TwinLookup& twins);

  // The number of villagers in all groups.
  size_t total() const noexcept;
};

// The keys of the villagers that are visible and made a work stroke in the
// last update: settlement by settlement in the groups' order, then by index.
std::vector<std::string> worked(const Villagers& villagers);

// "vil:" + id + ":" + index, and the twin's "cit:" form.
std::string villager_key(std::string_view id, uint32_t index);
std::string twin_key(std::string_view id, uint32_t index);

}  // namespace villagers
