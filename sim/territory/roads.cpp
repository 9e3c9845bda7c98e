/*
 * Turns the replicated territory into homes, road lines and travel destinations by feeding the
 * settlement road rules. A road request is first reduced to a signature and looked up in the
 * caches; on a miss, a MapView supplies hex owners and alliances to the passability test, the
 * planner runs, and the finished lines are stored under that signature. Trips are worked out
 * afresh on each call.
 */
#include "sim/territory/roads.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

#include "sim/map/hex.hpp"
#include "sim/map/territory.hpp"
#include "sim/settlement/links.hpp"
#include "sim/territory/view.hpp"
#include "tables/tables.hpp"

namespace territory {

namespace {

// "ab" then "c" gives "2:ab1:c", while "a" then "bc" gives "1:a2:bc"; without the lengths both
// would read "abc".
void add_text(std::string& out, std::string_view s) {
  // Length-prefixed, so that no text can run into the next.
  out.append(std::to_string(s.size()));
  out.push_back(':');
  out.append(s);
}

// Appends the eight raw bytes, so no precision is lost and the fixed width needs no prefix. The
// signature may therefore hold zero bytes and is not printable. Values compare by bits: 0.0 and
// -0.0 give different signatures.
void add_number(std::string& out, double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  out.append(reinterpret_cast<const char*>(&bits), sizeof bits);
}

}  // namespace

std::vector<settlement::roads::Settle> settles(const MapState& state) {
  std::vector<settlement::roads::Settle> out;
  out.reserve(state.settlements.size());
  for (const Settlement& s : state.settlements) {
    out.push_back({s.id, s.owner, s.x, s.z, s.level.value_or(0.0), s.colony, s.campsite});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> homes(const MapState* state) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!state) return out;
  const auto list = settles(*state);
  for (const auto& [owner, id] : settlement::roads::homes_of(list)) out.emplace_back(owner, id);
  return out;
}

// Entries are written in list order, so the same territory listed in another order gets another
// signature and is planned again.
std::string road_signature(const MapState& state, const world::WorldGen& world) {
  std::string sig;
  add_number(sig, world.seed);
  add_number(sig, world.level);
  sig.push_back('S');
  for (const Settlement& s : state.settlements) {
    add_text(sig, s.id);
    add_text(sig, s.owner);
    add_number(sig, s.x);
    add_number(sig, s.z);
    sig.push_back(s.colony ? '1' : '0');
  }
  // Every tile counts: a later tile under a key replaces an earlier one, and
  // an empty owner turns an owned hex back into open land.
  sig.push_back('T');
  for (const Tile& t : state.tiles) {
    add_text(sig, t.key);
    add_text(sig, t.owner);
  }
  sig.push_back('R');
  for (const Relation& r : state.relations) {
    add_text(sig, r.key);
    // Only alliance is recorded, so a status going from "war" to anything but "ally" leaves the
    // signature as it was.
    sig.push_back(r.status == "ally" ? '1' : '0');
  }
  return sig;
}

RoadLines roads(const MapState* state, const world::WorldGen* world, Caches& caches, const Cancelled& cancelled) {
  if (!state || !world) return {};
  std::string signature = road_signature(*state, *world);
  // A known answer returns before the view and the settlement list are built.
  if (std::optional<RoadLines> known = caches.answers.find(signature)) return std::move(*known);

  const MapView view(*state);
  const auto list = settles(*state);
  const auto home_map = settlement::roads::homes_of(list);
  // Keeps two cases apart: no tile under the key gives no value, while a tile without an owner
  // gives an empty text. Both lambdas refer to the view, which must outlive the planning below.
  const settlement::roads::OwnerOf owner_of = [&view](std::string_view key) -> std::optional<std::string> {
    const auto hold = view.hold(key);
    if (!hold) return std::nullopt;
    return std::string(hold->owner);
  };
  const settlement::roads::StatusOf status_of = [&view](std::string_view key) -> std::optional<std::string> {
    const auto status = view.status(key);
    if (!status) return std::nullopt;
    return std::string(*status);
  };
  const settlement::roads::PassTest pass = settlement::roads::road_pass(
      owner_of, status_of, caches.open, caches.tiles, *world, tables::tables().settlement.MIN_CLAIM_LAND);
  bool stopped = false;
  // The assignment records the latest reply for the check before storing. Testing `cancelled`
  // first matters because calling an empty std::function throws.
  const settlement::roads::Cancelled stop = [&] { return stopped = cancelled && cancelled(); };
  const auto planned = settlement::roads::world_roads(*world, caches.roads, list, home_map, pass, stop);

  RoadLines lines;
  lines.reserve(planned.size());
  for (const auto& road : planned) {
    std::vector<Vec2f>& line = lines.emplace_back();
    line.reserve(road.line.size());
    for (const auto& p : road.line) line.push_back({static_cast<float>(p.x), static_cast<float>(p.z)});
  }
  // A cancelled plan may lack roads; stored, it would be served as the full answer to later calls
  // with this signature.
  if (!stopped) caches.answers.store(std::move(signature), lines);
  return lines;
}

std::vector<Trip> trips(const MapState* state, double x, double z) {
  std::vector<Trip> out;
  if (!state) return out;
  const MapView view(*state);
  const std::string_view me = view.me();

  std::vector<std::pair<std::string, settlement::roads::Stop>> stops;
  stops.reserve(state->settlements.size());
  for (const Settlement& s : state->settlements) {
    settlement::roads::Stop stop;
    // An ally's settlements count as the realm's own for travel.
    stop.owner = view.relation(me, s.owner) == battle::kAllies ? std::string(me) : s.owner;
    stop.owner_name = s.owner_name;
    // An empty name is treated like a missing one and leaves the stop's name unset.
    if (s.name && !s.name->empty()) stop.name = *s.name;
    stop.level = s.level;
    stop.x = s.x;
    stop.z = s.z;
    stop.colony = s.colony;
    stop.campsite = s.campsite;
    stops.emplace_back(s.id, std::move(stop));
  }

  // The settlement of the own hex under the point, when there is one.
  std::optional<std::string_view> hint;
  const map::hex::Hex h = map::hex::world_to_hex(x, z);
  // The hint needs the realm's own hex; an ally's hex gives none, although allied settlements
  // count as own among the stops. It borrows its text from the state, which outlives the call.
  if (const auto hold = view.hold(map::hex::hex_key(h.q, h.r)); hold && hold->owner == me) {
    hint = hold->settlement;
  }

  const auto travel = settlement::roads::travel_from(stops, me, hint, x, z);
  // No origin was found, neither a settlement in reach nor one from the hint, so there is nowhere
  // to travel from.
  if (!travel) return out;
  out.reserve(travel->destinations.size());
  for (const auto& d : travel->destinations) out.push_back({d.id, d.title, d.distance});
  return out;
}

}  // namespace territory
