// The territory's hex grid: pointy-top hexagons in axial coordinates (q, r)
// with a corner radius of 128 world units, and the keys ("q,r") by which the
// server names them. Everything computes on doubles in the server's order of
// operations, so that a point falls in the same hex and a hex gets the same
// key as on the server. Pure functions, callable from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace map::hex {

// Centre-to-corner radius of a hex, in world units.
inline constexpr double kSize = 128.0;
// The world spans 0..kWorldSize along x and z.
inline constexpr double kWorldSize = 8192.0;
// Horizontal spacing of hex centres (sqrt(3) * 128) and of hex rows (1.5 * 128).
inline constexpr double kColumnStep = 221.70250336881628;
inline constexpr double kRowStep = 192.0;

// A hex in axial coordinates. Both hold whole numbers for every hex of the
// grid; a hex parsed from a bad key may hold NaN (which compares unequal).
struct Hex {
  double q = 0.0;
  double r = 0.0;
  friend bool operator==(const Hex&, const Hex&) = default;
};

// A world point on the ground plane (x, z), in world units.
struct Point {
  double x = 0.0;
  double z = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The centre of hex (q, r). Every user of a hex centre goes through here so
// that all of them compute exactly the same doubles.
inline Point hex_center(double q, double r) noexcept {
  return {(q + 0.5 * r) * kColumnStep, r * kRowStep};
}

// The hex containing world point (x, z). Ties between hexes fall the way the
// server's rounding sends them. Never returns a negative zero; NaN input
// gives NaN coordinates.
Hex world_to_hex(double x, double z) noexcept;

// The six corners of hex (q, r) at corner radius `size`, starting straight
// up in -z and going round by increasing angle.
std::array<Point, 6> hex_corners(double q, double r, double size) noexcept;

// The six neighbours in the fixed order east, north-east, north-west, west,
// south-west, south-east: (q+1, r), (q+1, r-1), (q, r-1), (q-1, r),
// (q-1, r+1), (q, r+1). Searches and border tests rely on this order.
std::array<Hex, 6> hex_neighbors(double q, double r) noexcept;

// The key of hex (q, r): q and r in JavaScript number text, joined by a comma
// ("0,0", "-3,12"). A negative zero is written "0".
std::string hex_key(double q, double r);

// Appends the key of hex (q, r) to `out` (for keys composed into longer texts).
void append_hex_key(std::string& out, double q, double r);

// Reads a key as the server does: split at commas, q and r each read as a
// JavaScript number (white space trimmed, an empty text reads 0, text outside
// the number grammar reads NaN). Without a comma r is NaN; text from a second
// comma on is ignored. Never fails.
Hex parse_hex_key(std::string_view key) noexcept;

// Every hex whose centre lies in the world, row by row (r ascending), q
// ascending within a row: 1591 hexes in rows 0 to 42.
std::vector<Hex> all_hexes();

}  // namespace map::hex
