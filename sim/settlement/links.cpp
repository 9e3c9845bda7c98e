/*
 * Decides whether two places are joined by passable hexes and which of a realm's stops can be
 * travelled to. road_pass builds the per-hex test from ownership, alliance and land, and
 * land_linked runs it in a breadth-first search. Land answers are kept in an OpenLand shared
 * between searches, whereas owners and alliances are asked for on every call, so their changes
 * take effect at once. travel_from is separate: it goes by stop owners and straight distances and
 * does not check for a link.
 */
#include "sim/settlement/links.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <unordered_set>

#include "sim/js/math.hpp"
#include "sim/map/hex.hpp"
#include "sim/settlement/levels.hpp"
#include "tables/tables.hpp"

namespace settlement::roads {

namespace {
using js::math::hypot_v8;
// Together these bound the search: places 1000 apart allow 1000 * 1.6 + 320 = 1920 for the way
// through a hex, and the fixed part leaves room when they are close.
constexpr double kDetourFactor = 1.6;
constexpr double kDetourAllowance = 320;
constexpr std::string_view kAlly = "ally";

// "seed:level:" followed by the hex key.
std::string open_key(map::territory::WorldKey world, std::string_view hex_key) {
  std::string key = map::territory::world_prefix(world);
  key.append(hex_key);
  return key;
}
}  // namespace

std::optional<bool> OpenLand::find(map::territory::WorldKey world, std::string_view hex_key) const {
  // The key is built before the lock is taken, which keeps the locked section to the lookup
  // itself.
  const std::string key = open_key(world, hex_key);
  const std::lock_guard lock(mutex_);
  const auto it = open_.find(key);
  if (it == open_.end()) return std::nullopt;
  return it->second;
}

void OpenLand::store(map::territory::WorldKey world, std::string_view hex_key, bool open) {
  std::string key = open_key(world, hex_key);
  const std::lock_guard lock(mutex_);
  // Nothing is evicted. Once full, the cache keeps what it has, and other hexes are worked out
  // anew on each visit.
  if (open_.size() >= kCapacity) return;
  // emplace leaves an existing entry alone, so when two threads work out the same hex, the first
  // answer stays.
  open_.emplace(std::move(key), open);
}

std::size_t OpenLand::size() const {
  const std::lock_guard lock(mutex_);
  return open_.size();
}

// The test holds `open` by reference, so the cache must outlive it. `min_land` is not part of the
// cache key, so one OpenLand must serve a single threshold.
PassTest road_pass(OwnerOf owner_of, StatusOf status_of, OpenLand& open, map::territory::WorldKey world,
                   LandOf land_of, double min_land) {
  return [owner_of = std::move(owner_of), status_of = std::move(status_of), &open, world,
          land_of = std::move(land_of), min_land](std::string_view realm, std::string_view key) -> bool {
    // An owned hex is settled by ownership alone and never reaches the land check. An empty owner
    // name counts as unowned.
    if (const std::optional<std::string> owner = owner_of(key); owner && !owner->empty()) {
      if (*owner == realm) return true;
      const std::optional<std::string> status = status_of(map::territory::relation_key(realm, *owner));
      return status && *status == kAlly;
    }
    if (const std::optional<bool> known = open.find(world, key)) return *known;
    const map::hex::Hex hex = map::hex::parse_hex_key(key);
    // Worked out between two separate locks, so a slow land lookup does not hold up other threads.
    const bool answer = land_of(hex.q, hex.r) >= min_land;
    open.store(world, key, answer);
    return answer;
  };
}

PassTest road_pass(OwnerOf owner_of, StatusOf status_of, OpenLand& open, map::territory::TileCache& tiles,
                   const world::WorldGen& world, double min_land) {
  // Captures both by reference; `tiles` and `world` must live as long as the returned test.
  LandOf land_of = [&tiles, &world](double q, double r) { return tiles.get(world, q, r).land; };
  return road_pass(std::move(owner_of), std::move(status_of), open, map::territory::world_key(world),
                   std::move(land_of), min_land);
}

// The start hex is never tested and the goal is exempt from `pass`, so only the hexes between them
// must be passable. Two places in one hex are linked straight away.
bool land_linked(const PassTest& pass, std::string_view realm, double ax, double az, double bx, double bz) {
  const map::hex::Hex s = map::hex::world_to_hex(ax, az);
  const map::hex::Hex g = map::hex::world_to_hex(bx, bz);
  const double dx = bx - ax;
  const double dz = bz - az;
  const double limit = std::isinf(dx) || std::isinf(dz) ? std::numeric_limits<double>::infinity()
                                                        : hypot_v8(dx, dz) * kDetourFactor + kDetourAllowance;
  std::unordered_set<std::string> visited{map::hex::hex_key(s.q, s.r)};
  std::deque<map::hex::Hex> queue{s};
  while (!queue.empty()) {
    const map::hex::Hex h = queue.front();
    queue.pop_front();
    if (h.q == g.q && h.r == g.r) return true;
    for (const map::hex::Hex& n : map::hex::hex_neighbors(h.q, h.r)) {
      std::string key = map::hex::hex_key(n.q, n.r);
      // Marked on first sight, even if rejected below, so each hex is tested at most once.
      if (!visited.insert(key).second) continue;
      // Counts hexes seen, not hexes passed, and so bounds the work. A false result can therefore
      // also mean that the search gave up.
      if (visited.size() > kMaxLinkHexes) return false;
      const map::hex::Point c = map::hex::hex_center(n.q, n.r);
      // The two distances sum to at most `limit` inside an ellipse with both places as foci, which
      // keeps the search from spreading in all directions.
      if (hypot_v8(c.x - ax, c.z - az) + hypot_v8(c.x - bx, c.z - bz) > limit) continue;
      if ((n.q == g.q && n.r == g.r) || pass(realm, key)) queue.push_back(n);
    }
  }
  return false;
}

std::optional<Travel> travel_from(std::span<const std::pair<std::string, Stop>> stops, std::string_view realm,
                                  std::optional<std::string_view> origin_id, double x, double z) {
  const double reach = tables::tables().settlement.TRAVEL_REACH;
  std::vector<const std::pair<std::string, Stop>*> own;
  for (const auto& entry : stops) {
    if (entry.second.owner == realm) own.push_back(&entry);
  }
  const std::pair<std::string, Stop>* origin = nullptr;
  for (const auto* entry : own) {
    // Takes the first own stop within reach in input order, not the nearest one.
    if (hypot_v8(entry->second.x - x, entry->second.z - z) < reach) {
      origin = entry;
      break;
    }
  }
  // The given id is a fallback for when no own stop is near, and it must name a stop of this
  // realm.
  if (!origin && origin_id) {
    for (const auto* entry : own) {
      if (entry->first == *origin_id) {
        origin = entry;
        break;
      }
    }
  }
  if (!origin) return std::nullopt;

  Travel out;
  out.origin = origin->first;
  for (const auto* entry : own) {
    if (entry->first == origin->first) continue;
    const Stop& stop = entry->second;
    out.destinations.push_back(
        {entry->first,
         settlement_title(stop.name, stop.owner_name, stop.campsite, stop.level.value_or(0.0), stop.colony),
         hypot_v8(stop.x - origin->second.x, stop.z - origin->second.z), stop.colony});
  }
  // Colonies go last and each group runs from near to far; being stable, the sort leaves equal
  // distances in input order.
  std::stable_sort(out.destinations.begin(), out.destinations.end(), [](const Destination& a, const Destination& b) {
    if (a.colony != b.colony) return !a.colony;
    return a.distance - b.distance < 0;
  });
  return out;
}

}  // namespace settlement::roads
