// The settlement tools' answers about the ground under the pointer: which
// building stands at a point, the tile panel of a hex (owner, land, claim
// price, outline), the border of the own territory, where a settlement may
// be founded, and whether a wall run may be laid. Each answer is a plain
// struct that the engine side packs as it is; problem texts are the game's
// own words, empty when there is no problem.
//
// Threads: the engine's main thread (the view is not shared); the caches
// behind the view lock internally.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/settle_view/view.hpp"

namespace settle {

// A point of a line or outline on the ground, in 32-bit floats (x, y, z).
struct Vec3f {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Vec3f&, const Vec3f&) = default;
};

// A rectangle as the engine's Rect2 of 32-bit floats: position (x0, z0) and
// size (x1 - x0, z1 - z0), the size formed in 64-bit floats.
struct Rect2f {
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Rect2f&, const Rect2f&) = default;
};
Rect2f rect2(const settlement::Rect& r) noexcept;

// The texts the tools write themselves.
inline constexpr std::string_view kSomeoneHolds = "Someone already holds this land";
inline constexpr std::string_view kNearFire = "Too near the fire: leave the ground round it clear for the keep";

// ---- What stands at a point ----------------------------------------------------

struct Hit {
  std::string key;         // the building's key in "buildings"
  std::string type;        // its kind name
  std::string settlement;  // its "settlement", empty when absent
  Rect2f rect;             // its placed box
  double y = 0;            // its "y", 0 when absent
};

// The first building (entry order) standing at (x, z): a wall run with a
// positive length within 0.8 m of its line, any other building over its
// placed box, edges included. Needs no view.
std::optional<Hit> hit_at(std::span<const BuildingRec> buildings, double x, double z);

// ---- Tile panel and border -----------------------------------------------------

// The price of claiming one more hex when the realm holds `mine` hexes, with
// the state's "growth" (1 when absent) scaling it by its square root.
struct ClaimCost {
  double food = 0, wood = 0, stone = 0;
  friend bool operator==(const ClaimCost&, const ClaimCost&) = default;
};
ClaimCost claim_cost(double mine, std::optional<double> growth);

struct TilePanel {
  double q = 0, r = 0;     // the hex's axial coordinates
  std::string key;         // its hex key
  std::string owner;       // from the tile map, empty when the hex is not in it
  std::string settlement;  // likewise
  double land = 0;         // the hex's land fraction
  double mine = 0;         // how many hexes the own realm holds
  bool borders = false;    // a neighbouring hex is the own realm's
  ClaimCost cost;          // the price of claiming a further hex
  std::string realm;       // the view's realm
  std::vector<Vec3f> corners;  // the outline on the ground, 97 points, last = first
};

// The panel of the hex under (x, z).
TilePanel tile_panel(const View& view, double x, double z);

// The outer border of the own realm's territory as line segments, two points
// per segment, 16 segments per drawn hex side, 0.5 m above the ground (or
// sea level). Hexes in the tile map's entry order.
std::vector<Vec3f> border(const View& view);

// The outline of hex (q, r): 16 points per side from corner 0 round, then
// the first point again, `lift` metres above the ground or sea level.
std::vector<Vec3f> hex_outline(const settlement::placement::Ground& ground, double q, double r, double lift);

// ---- Founding and walls --------------------------------------------------------

struct Found {
  double gx = 0, gz = 0;  // the campfire's build cell
  double x = 0, z = 0;    // the campfire's centre
  double y = 0;           // the ground height there
  std::string problem;    // empty when a settlement may be founded
};

// The campfire of a new settlement near (x, z). A hex held by anyone but the
// own user id (the user id, not the realm, as the server compares it) is
// "Someone already holds this land"; otherwise the founding rules decide.
Found found(const View& view, double x, double z);

// Why a wall run from cell (gx, gz) along `angle` (radians) for `len` metres
// may not be laid; empty when it may. Wall runs keep 10.5 m from every
// settlement's campfire.
std::string wall_problem(const View& view, double gx, double gz, double angle, double len);

}  // namespace settle
