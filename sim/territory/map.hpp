// The territory map view: the hex grid in engine terms (integer hexes,
// 32-bit points), the tile of a hex, every hex of the world with its land,
// the hexes the own realm may claim next, why a hex may not be attacked, and
// the own realm. Read-only over a `MapState` (none: no decoded state) and
// the world generator (none: no world); tiles come from the map's caches.
// Any thread; the engine calls these on its main thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/territory/caches.hpp"
#include "sim/territory/state.hpp"
#include "sim/world/world_gen.hpp"

namespace territory {

// A hex as the engine takes it: q and r truncated toward zero, saturated to
// 32 bits, NaN as 0.
struct Vec2i {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Vec2i&, const Vec2i&) = default;
};

// A hex and its land fraction, each rounded to 32 bits.
struct Vec3f {
  float x = 0;
  float y = 0;
  float z = 0;
  friend bool operator==(const Vec3f&, const Vec3f&) = default;
};

Vec2i to_vec2i(double q, double r) noexcept;

// The hex under world point (x, z).
Vec2i world_to_hex(double x, double z) noexcept;
// The centre of hex (q, r).
Vec2f hex_to_world(int64_t q, int64_t r) noexcept;
// The six corners at corner radius 128 * scale round the hex centre,
// starting straight up in -z; scale 0 gives six copies of the centre.
std::array<Vec2f, 6> hex_corners(int64_t q, int64_t r, double scale) noexcept;
// The six neighbours in the grid's fixed order.
std::array<Vec2i, 6> hex_neighbors(int64_t q, int64_t r) noexcept;

// A tile's value as the map shows it ("biome", "land", "height", "food",
// "wood", "stone").
struct TileFields {
  int64_t biome = 0;
  double land = 0;
  double height = 0;
  double food = 0;
  double wood = 0;
  double stone = 0;
  friend bool operator==(const TileFields&, const TileFields&) = default;
};

// The tile of hex (q, r); none without a world.
std::optional<TileFields> tile(const world::WorldGen* world, int64_t q, int64_t r, Caches& caches);

// Every hex of the world in grid order (1591 hexes, rows 0 to 42) with its
// land fraction; empty without a world.
std::vector<Vec3f> all_hexes(const world::WorldGen* world, Caches& caches);

// The unclaimed hexes next to the own realm's hexes whose land fraction is
// at least the settlement document's MIN_SHORE_CLAIM (a NaN fraction
// passes): own hexes in byte order of their keys, each hex once, in the
// order first found. A hex present in the tiles is never listed, whatever
// its owner (an empty one included). Empty without a state, a world or an
// own realm.
std::vector<Vec2i> claimable(const MapState* state, const world::WorldGen* world, Caches& caches);

// Why the own realm may not attack hex (q, r) as the battle rules word it,
// judged as if war were declared on a realm without a relation; empty when
// it may; "none" without a state, on an unheld hex or on an own hex. `now`
// is the wall clock in milliseconds since the Unix epoch.
std::string attack_problem(const MapState* state, int64_t q, int64_t r, double now);

// The own realm; empty without a state.
std::string realm(const MapState* state);

// The wall clock in milliseconds since the Unix epoch (0 before it).
double now_ms();

}  // namespace territory
