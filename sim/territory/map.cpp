/*
 * Answers the engine's questions about the hex grid and the territory by calling the grid, tile
 * and battle code and narrowing its doubles to 32-bit results. The grid functions need no state;
 * the tile, land and claim queries go through the caches they are handed. Claims and attack checks
 * build a MapView for the one call, so the state must not change until they return.
 */
#include "sim/territory/map.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_set>

#include "common/saturate.hpp"
#include "sim/battle/battle.hpp"
#include "sim/map/hex.hpp"
#include "sim/territory/view.hpp"
#include "tables/tables.hpp"

namespace territory {

namespace {

// Exact up to 2^53 in magnitude; beyond that the hex coordinate rounds to the nearest double.
double as_double(int64_t v) noexcept { return static_cast<double>(v); }

// The ground plane is x and z, so z lands in the second component.
Vec2f to_vec2f(map::hex::Point p) noexcept { return {static_cast<float>(p.x), static_cast<float>(p.z)}; }

}  // namespace

Vec2i to_vec2i(double q, double r) noexcept {
  return {common::saturate_cast<int32_t>(q), common::saturate_cast<int32_t>(r)};
}

Vec2i world_to_hex(double x, double z) noexcept {
  const map::hex::Hex h = map::hex::world_to_hex(x, z);
  return to_vec2i(h.q, h.r);
}

Vec2f hex_to_world(int64_t q, int64_t r) noexcept {
  return to_vec2f(map::hex::hex_center(as_double(q), as_double(r)));
}

std::array<Vec2f, 6> hex_corners(int64_t q, int64_t r, double scale) noexcept {
  const auto corners = map::hex::hex_corners(as_double(q), as_double(r), map::hex::kSize * scale);
  std::array<Vec2f, 6> out;
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = to_vec2f(corners[k]);
  return out;
}

std::array<Vec2i, 6> hex_neighbors(int64_t q, int64_t r) noexcept {
  const auto next = map::hex::hex_neighbors(as_double(q), as_double(r));
  std::array<Vec2i, 6> out;
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = to_vec2i(next[k].q, next[k].r);
  return out;
}

std::optional<TileFields> tile(const world::WorldGen* world, int64_t q, int64_t r, Caches& caches) {
  if (!world) return std::nullopt;
  const map::territory::TileInfo t = caches.tiles.get(*world, as_double(q), as_double(r));
  return TileFields{t.biome, t.land, t.height, t.food, t.wood, t.stone};
}

std::vector<Vec3f> all_hexes(const world::WorldGen* world, Caches& caches) {
  std::vector<Vec3f> out;
  if (!world) return out;
  const std::vector<map::hex::Hex> hexes = map::hex::all_hexes();
  out.reserve(hexes.size());
  for (const map::hex::Hex& h : hexes) {
    const double land = caches.tiles.get(*world, h.q, h.r).land;
    out.push_back({static_cast<float>(h.q), static_cast<float>(h.r), static_cast<float>(land)});
  }
  return out;
}

std::vector<Vec2i> claimable(const MapState* state, const world::WorldGen* world, Caches& caches) {
  std::vector<Vec2i> out;
  // An empty realm must stop here: tiles without an owner hold an empty text too and would
  // otherwise match as own hexes.
  if (!state || !world || state->me.empty()) return out;
  const MapView view(*state);
  const double threshold = tables::tables().settlement.MIN_SHORE_CLAIM;

  // The own hexes, each key once (a later tile under a key replaces an
  // earlier one), in byte order.
  std::vector<std::string_view> own;
  for (const Tile& t : state->tiles) {
    // Ownership comes from the view, not from t.owner, so the last tile under a key decides. If
    // "1,0" is listed for the own realm and then for another, neither entry is pushed; in the
    // reverse order both are, and the duplicate goes below.
    const auto hold = view.hold(t.key);
    if (hold && hold->owner == view.me()) own.push_back(t.key);
  }
  // Byte order is not numeric order: "10,0" sorts before "2,0". Sorting also brings equal keys
  // together, which std::unique needs.
  std::sort(own.begin(), own.end());
  own.erase(std::unique(own.begin(), own.end()), own.end());

  std::unordered_set<std::string> considered;
  for (std::string_view key : own) {
    const map::hex::Hex h = map::hex::parse_hex_key(key);
    for (const map::hex::Hex& n : map::hex::hex_neighbors(h.q, h.r)) {
      std::string next = map::hex::hex_key(n.q, n.r);
      if (view.hold(next)) continue;
      // The insert moves the key away, so the hold test has to come first. Hexes with too little
      // land are remembered as well, so a hex bordering several own hexes is judged once.
      if (!considered.insert(std::move(next)).second) continue;
      const double land = caches.tiles.get(*world, n.q, n.r).land;
      if (!(land < threshold)) out.push_back(to_vec2i(n.q, n.r));
    }
  }
  return out;
}

std::string attack_problem(const MapState* state, int64_t q, int64_t r, double now) {
  if (!state) return "none";
  const MapView view(*state);
  const double hq = as_double(q);
  const double hr = as_double(r);
  const auto hold = view.hold(map::hex::hex_key(hq, hr));
  if (!hold || hold->owner == view.me()) return "none";
  const battle::Relation relation = [&view](std::string_view a, std::string_view b) { return view.relation(a, b); };
  // No value from the battle rules means no objection, which becomes the empty text.
  return battle::attack_problem_declaring(view, view.me(), /*allow_home=*/true, hq, hr, now, relation)
      .value_or(std::string());
}

std::string realm(const MapState* state) { return state ? state->me : std::string(); }

double now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0.0;
  // Whole seconds and the remainder are converted apart because a present-day nanosecond count
  // exceeds 2^53 and would round as a double. For example, 1700000000.25 s gives 1700000000000 +
  // 250 ms.
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since - s);
  return static_cast<double>(s.count()) * 1000.0 + static_cast<double>(ns.count()) / 1000000.0;
}

}  // namespace territory
