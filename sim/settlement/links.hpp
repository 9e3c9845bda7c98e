// Where a realm's roads and travellers may go: hex passability (own and
// allied hexes open, other realms' closed, unowned hexes open when enough
// of them is land, with a shared cache of those answers), land links (a
// chain of passable hexes inside a detour ellipse round two points), and the
// travel list from the own settlement a player stands at. Everything that
// decides an answer uses the JavaScript-exact numerics, so every client
// finds the same links.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/map/territory.hpp"
#include "sim/world/world_gen.hpp"

namespace settlement::roads {

// Passability of unowned hexes by world and hex key; the answer does not
// depend on the realm. Keyed by the world as well as the hex, because a
// process may meet several worlds (another world joined, a new generation
// version) and the same hex is other land in each. Thread-safe; the lock is
// held only to look up or store. Answers are never replaced. At most
// kCapacity are kept: beyond that, answers are computed every time (they
// are deterministic, so only speed changes).
class OpenLand {
 public:
  static constexpr std::size_t kCapacity = 65536;

  OpenLand() = default;
  OpenLand(const OpenLand&) = delete;
  OpenLand& operator=(const OpenLand&) = delete;

  std::optional<bool> find(map::territory::WorldKey world, std::string_view hex_key) const;
  void store(map::territory::WorldKey world, std::string_view hex_key, bool open);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, bool> open_;
};

// The owning realm of a hex key from the caller's territory, or none.
using OwnerOf = std::function<std::optional<std::string>(std::string_view hex_key)>;
// The relation status stored under a relation key, or none.
using StatusOf = std::function<std::optional<std::string>(std::string_view relation_key)>;
// The land fraction (0..1) of hex (q, r).
using LandOf = std::function<double(double q, double r)>;
// Whether `realm` may run a road through the hex of `hex_key`.
using PassTest = std::function<bool(std::string_view realm, std::string_view hex_key)>;

// The passability test over the caller's territory: a realm's own hexes and
// its allies' are open, other realms' closed, an unowned hex (no owner or an
// empty one) open when its tile's land fraction is at least `min_land`.
// `open`, `tiles` and `world` are held by reference and must outlive the
// test; the lookups are copied in. The test is callable from any thread the
// lookups may be called from.
PassTest road_pass(OwnerOf owner_of, StatusOf status_of, OpenLand& open, map::territory::TileCache& tiles,
                   const world::WorldGen& world, double min_land);
// The same over any land-fraction source that stands for the world `world`
// (`open` must outlive the test).
PassTest road_pass(OwnerOf owner_of, StatusOf status_of, OpenLand& open, map::territory::WorldKey world,
                   LandOf land_of, double min_land);

// The most hexes a land-link search looks at. The detour ellipse of two
// points inside the world holds about 5200 hexes at most; a search that
// would look at more (ends far outside the world) answers false.
inline constexpr std::size_t kMaxLinkHexes = 65536;

// Whether A and B are joined by a chain of hexes that `realm` may pass,
// every hex centre inside the ellipse whose focal distances sum to at most
// 1.6 |AB| + 320. The start hex is never tested and the goal hex is entered
// without the test.
bool land_linked(const PassTest& pass, std::string_view realm, double ax, double az, double bx, double bz);

// One settlement offered to the travel list.
struct Stop {
  std::optional<double> level;
  std::string owner;       // the owning realm's id
  std::string owner_name;  // the owner's display name
  double x = 0;
  double z = 0;
  std::optional<std::string> name;
  bool colony = false;
  bool campsite = false;
};

// One entry of the travel list.
struct Destination {
  std::string id;
  std::string title;
  double distance = 0;  // straight distance from the origin settlement
  bool colony = false;
  friend bool operator==(const Destination&, const Destination&) = default;
};

struct Travel {
  std::string origin;  // id of the settlement the trip starts from
  std::vector<Destination> destinations;
};

// From the realm's own settlement the player at (x, z) stands at (within
// TRAVEL_REACH, the first such in the given order), or else the one named
// `origin_id`: the realm's other settlements, non-colonies first, each group
// nearest first, equal entries in their given order. None without an origin.
std::optional<Travel> travel_from(std::span<const std::pair<std::string, Stop>> stops, std::string_view realm,
                                  std::optional<std::string_view> origin_id, double x, double z);

}  // namespace settlement::roads
