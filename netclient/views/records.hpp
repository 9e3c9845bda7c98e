// Plain records read from the replicated state for the engine side and the
// session: settlement buildings as drawn and warmed, settlements, the local
// player's status, the size of every root collection, and the building
// records of the walker's collision world; with the base-height cache of the
// collision world and the warmth sources built on them.
//
// Every reader is a pure function of the decoded state: a missing or
// mistyped root field gives an empty list (or nothing), a mistyped entry is
// skipped or takes its default. Numbers are read as 64-bit floats. Main
// thread only, like the decoder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "netclient/schema.hpp"
#include "sim/walker/fn_ref.hpp"
#include "sim/walker/scene.hpp"
#include "sim/walker/solids.hpp"

namespace zelk {

// One settlement building as drawn.
struct Structure {
  std::string key;         // key in the root map "buildings"
  std::string kind;        // the "type" text unchanged ("hut", "wall", ...)
  std::string settlement;  // "settlement", empty when missing
  // Wall runs: the two end points (x0, z0, x1, z1); other buildings: the
  // rectangle they stand on (x0, z0, x1, z1). World units.
  std::array<float, 4> rect{};
  float y = 0;   // "y", 0 when missing
  float hp = 1;  // "hp", 1 (full) when missing
  bool wall = false;  // a wall run
};

// One settlement.
struct SettlementInfo {
  std::string key;
  std::string name;  // "name", or "ownerName" when the name is empty
  float x = 0, z = 0;
  uint8_t level = 0;
};

// The local player's own status.
struct MeState {
  std::optional<double> bond;       // of the player's own mount
  std::optional<double> mount_yaw;  // radians, of the player's own mount
  std::string user_id;
  std::string cls;
  bool dead = false;
  bool riding = false;
  bool fighter = false;  // the player has an entry in "fighters"
};

// A root field that refers to a collection, and its number of entries.
struct Count {
  std::string name;
  uint64_t entries = 0;
};

// The refId of the entry `key` of the root map `root_field`, when that
// entry is a reference (a hash lookup: keys of a map are unique).
std::optional<uint32_t> map_ref(const schema::Decoder& d, std::string_view root_field, std::string_view key);

std::vector<Structure> structures(const schema::Decoder& d);
// Settlements without a numeric "x" and "z" are left out.
std::vector<SettlementInfo> settlements(const schema::Decoder& d);
// None when "players" has no entry under the session id.
std::optional<MeState> me(const schema::Decoder& d, std::string_view session_id);
// In the order of the root type's field definitions.
std::vector<Count> counts(const schema::Decoder& d);
// The buildings of a known kind, as the walker's collision world takes them.
std::vector<walker::Building> buildings(const schema::Decoder& d);

// The warmth sources of the settlements: campfires, burning (damaged)
// buildings and the hearths of longhouses in settlements of level 2 and up,
// on the ground given by `ground` at each building's centre.
std::vector<walker::Fire> warm_fires(const schema::Decoder& d, walker::HeightFn ground);

// The heights buildings stand at in the collision world, remembered per
// building record so that the terrain under unchanged buildings is sampled
// once per set of building pads. Empty it whenever the ground changes (new
// pads or a new world). Main thread only.
class BaseHeights {
 public:
  // The base height of `b` (`walker::Solids::base_of`), from the cache.
  double base(const walker::Building& b, walker::HeightFn ground);
  // Every building with its base height, in order, for `Solids::with_bases`.
  std::vector<std::pair<walker::Building, double>> with_bases(const std::vector<walker::Building>& list,
                                                              walker::HeightFn ground);
  // Whether the base height of `b` is remembered.
  bool known(const walker::Building& b) const;
  void clear() noexcept { cache_.clear(); }
  size_t size() const noexcept { return cache_.size(); }

  // The cache key of a building record: FNV-1a over its fields. The form is
  // part of it, as the rectangle a building stands on depends on it.
  static uint64_t key(const walker::Building& b) noexcept;

 private:
  struct Cached {
    walker::Building record;
    double base = 0;
  };
  static bool same(const walker::Building& a, const walker::Building& b) noexcept;

  std::unordered_map<uint64_t, Cached> cache_;
};

}  // namespace zelk
