// The per-call snapshot that the settlement-building tools read: the own
// player's user id, realm and settlement, its home point, the territory
// tiles, the settlements and the placed buildings, with the world's ground,
// scatter, tile yields and depleted-object test behind them. A view is built
// for one call from plain records (read from the replicated state by the
// network side) and dropped at its end; it answers who may build where, and
// lists the placed buildings and the campfire plots that placement checks
// keep clear of.
//
// Also the module's two process-wide caches: territory tiles (`TILES`) and
// scatter chunks (`SCATTER`), each created on first use from any thread and
// locking internally.
//
// Threads: a View is used by one thread at a time (the engine's main thread).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim/map/territory.hpp"
#include "sim/settlement/buildings.hpp"
#include "sim/settlement/placement.hpp"

namespace world {
class WorldGen;
class ScatterCache;
}  // namespace world

namespace settle {

// ---- Plain input records -----------------------------------------------------
// Absent fields of the replicated state read as empty texts or none.

// The own player's record: its "userId", "realm" and "settlement".
struct Own {
  std::string user_id;
  std::string realm;  // as replicated; the view falls back to the user id when empty
  std::string settlement;
};

// One entry of the replicated "tiles" map: its hex key, "owner" and "settlement".
struct TileRec {
  std::string key;
  std::string owner;
  std::string settlement;
};

// One entry of the replicated "settlements" map: its key and "x", "z" (0
// when absent).
struct SettlementRec {
  std::string id;
  double x = 0, z = 0;
};

// One entry of the replicated "buildings" map, fields as replicated.
struct BuildingRec {
  std::string key;
  std::string type;  // the "type" text; not a kind name makes the record no building
  std::string settlement;
  std::optional<double> gx, gz, rot, angle, len, y, form;
};

// Everything a view reads of the replicated state.
struct Snapshot {
  Own own;
  std::vector<TileRec> tiles;              // in the state's entry order
  std::vector<SettlementRec> settlements;  // in the state's entry order
  std::vector<BuildingRec> buildings;      // in the state's entry order
  std::optional<double> growth;            // the root's "growth"
};

// ---- The world behind a view -------------------------------------------------

// Tile yields and land fraction of hex (q, r).
using TileFn = std::function<map::territory::TileInfo(double q, double r)>;

// What the tools read of the world: terrain heights, water and flow; the
// scattered objects of a chunk; the tile of a hex; and whether a scattered
// object is gone. Tests give plain fields; `world_env` gives the real world.
struct Env {
  std::shared_ptr<const settlement::placement::Ground> ground;  // never null
  settlement::placement::ChunkItems scatter;                    // empty: no objects
  TileFn tile;                                                  // empty: zero tiles
  settlement::placement::Depleted depleted;                     // empty: nothing gone
};

// The session's world: its generator's ground, scatter chunks through
// `SCATTER`, tiles through `TILES`, and the given depleted test (the session's
// `Rocks::is_depleted`). A null generator is fatal (there is no view without
// one). The test is called during the view's calls only.
Env world_env(std::shared_ptr<const world::WorldGen> world, settlement::placement::Depleted depleted);

// ---- Process-wide caches -----------------------------------------------------

// The tile cache of the settlement tools (apart from the territory map's).
struct TileCacheRef {
  map::territory::TileCache& operator*() const;
  map::territory::TileCache* operator->() const { return &**this; }
};
inline constexpr TileCacheRef TILES{};

// The scatter cache that the clearing checks of the settlement tools read.
struct ScatterCacheRef {
  world::ScatterCache& operator*() const;
  world::ScatterCache* operator->() const { return &**this; }
};
inline constexpr ScatterCacheRef SCATTER{};

// ---- Building kinds ----------------------------------------------------------

// Kind names by kind byte, as the tools write them.
inline constexpr std::array<std::string_view, settlement::BuildingType::kCount> kKindNames = {
    "hut", "longhouse", "farm", "storage", "wall", "campfire", "dock",
    "barracks", "knapper", "range", "stables", "tower", "market"};

// The kind byte of a kind name, 255 for any other text.
uint8_t kind_of(std::string_view name) noexcept;

// The rule record of a replicated building, or none when its type names no
// kind: angle and len none when absent, gx, gz and rot 0 when absent, form
// clamped to 0..255 and truncated (0 when absent).
std::optional<settlement::Placed> placed_of(const BuildingRec& b);

// ---- The view ----------------------------------------------------------------

class View {
 public:
  // `env.ground` must not be null.
  View(Snapshot snapshot, Env env);
  // Its lookups refer into its own records: it moves, but is not copied.
  View(View&&) noexcept = default;
  View& operator=(View&&) noexcept = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const std::string& user_id() const noexcept { return snap_.own.user_id; }
  // The own realm: the replicated realm, or the user id when that is empty.
  const std::string& realm() const noexcept { return realm_; }
  const std::string& settlement() const noexcept { return snap_.own.settlement; }
  // The own settlement's point, when the own settlement is in the state.
  const std::optional<settlement::XZ>& home() const noexcept { return home_; }
  const Env& env() const noexcept { return env_; }
  const settlement::placement::Ground& ground() const noexcept { return *env_.ground; }
  const Snapshot& snapshot() const noexcept { return snap_; }

  // The tile under a hex key (the first entry of a key replicated twice), or
  // null when the tile map has no such key.
  const TileRec* tile(std::string_view key) const;
  // The owner of a hex key, or none when the tile map has no such key.
  std::optional<std::string> owner(std::string_view key) const;
  // The settlement record under an id, or null.
  const SettlementRec* settlement_at(std::string_view id) const;

  // Whether the own realm may build at (x, z): its hex is the realm's, or is
  // unowned (or owned by the empty text) and lies in the home area.
  bool owns(double x, double z) const;

  // The placed buildings of every settlement, in entry order.
  const std::vector<settlement::Placed>& placed() const noexcept { return placed_; }
  // The centres of the campfires of existing settlements, whose ground is
  // kept clear for the keep.
  const std::vector<settlement::XZ>& plots() const noexcept { return plots_; }

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  // Keys refer to the texts of snap_, which stay in place when the view moves.
  template <class V>
  using KeyMap = std::unordered_map<std::string_view, V, KeyHash>;

  Snapshot snap_;
  Env env_;
  std::string realm_;
  std::optional<settlement::XZ> home_;
  KeyMap<size_t> tiles_;        // index into snap_.tiles
  KeyMap<size_t> settlements_;  // index into snap_.settlements
  std::vector<settlement::Placed> placed_;
  std::vector<settlement::XZ> plots_;
};

}  // namespace settle
