// Building kinds and the geometry derived from them: the footprint of a kind
// at a turn, the rectangle a building stands on, the box it occupies, the
// corners of a dock and the ends, points, distance and cost of a wall run.
// Placement checks, level rules, interiors, the walker's solids and the
// network session all use these functions, so every double must agree with
// the server: sums and products are formed in the server's order and sine and
// cosine are the V8-exact ones. Pure functions, callable from any thread.
//
// Units: world metres on the ground plane (x, z); grid cells of BUILD_CELL
// metres; angles in radians; quarter turns as a double.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tables/records/buildings.hpp"

namespace settlement {

// One building kind, a byte. The values follow the order of the buildings
// document; 255 (kNone) stands for "no kind" where a kind is stored as a byte.
class BuildingType {
 public:
  enum Value : uint8_t {
    kHut = 0,
    kLonghouse = 1,
    kFarm = 2,
    kStorage = 3,
    kWall = 4,
    kCampfire = 5,
    kDock = 6,
    kBarracks = 7,
    kKnapper = 8,
    kRange = 9,
    kStables = 10,
    kTower = 11,
    kMarket = 12,
  };
  static constexpr size_t kCount = 13;
  static constexpr uint8_t kNone = 255;

  constexpr BuildingType() noexcept = default;
  constexpr BuildingType(Value v) noexcept : v_(v) {}  // NOLINT: implicit on purpose
  constexpr operator Value() const noexcept { return v_; }
  constexpr uint8_t byte() const noexcept { return v_; }
  constexpr size_t index() const noexcept { return v_; }

  // The kind whose document key equals `name` exactly (case-sensitive).
  static std::optional<BuildingType> from_name(std::string_view name) noexcept;
  // The kind stored as `byte`, or none for 13..255.
  static std::optional<BuildingType> from_byte(uint8_t byte) noexcept;
  // The kind's key in the buildings document ("hut", ..., "market").
  static std::string_view key(BuildingType kind) noexcept;
  // The kind's record in the buildings document. A document without the kind
  // is a fatal error (the embedded document has all thirteen).
  static const tables::BuildingDef& def(BuildingType kind);

 private:
  Value v_ = kHut;
};

// A rectangle in world metres; x0 <= x1 and z0 <= z1 for sane input.
struct Rect {
  double x0 = 0, z0 = 0, x1 = 0, z1 = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A point on the ground plane, world metres.
struct XZ {
  double x = 0, z = 0;
  friend bool operator==(const XZ&, const XZ&) = default;
};

// A footprint in grid cells (width along x, depth along z).
struct Cells {
  double w = 0, d = 0;
  friend bool operator==(const Cells&, const Cells&) = default;
};

// One placed building as the rules read it (made from the replicated state).
struct Placed {
  std::optional<double> angle;  // radians: a wall run's direction, a dock's extra turn
  std::optional<double> len;    // metres: a wall run's length
  double gx = 0, gz = 0;        // grid cell of the corner
  double rot = 0;               // quarter turns
  BuildingType kind = BuildingType::kHut;
  uint8_t form = 0;  // a range of form 0 is an old-style range
};

// A building of `kind` at grid cell (gx, gz) turned `rot` quarter turns,
// with the angle, length and form its replicated record gives (a record
// always carries them, so none is left out).
inline Placed placed(BuildingType kind, double gx, double gz, double rot, double angle, double len, uint8_t form) {
  Placed p;
  p.angle = angle;
  p.len = len;
  p.gx = gx;
  p.gz = gz;
  p.rot = rot;
  p.kind = kind;
  p.form = form;
  return p;
}

// Start and end of a wall run.
struct WallEnds {
  double sx = 0, sz = 0, ex = 0, ez = 0;
};

// Most steps a wall run is cut into. The longest legal run is 16 m (32 steps
// of 0.5 m); replicated walls with absurd lengths are cut into this many so
// that a hostile number cannot drive an unbounded loop.
inline constexpr double kMaxWallSteps = 1024;

// Whether a turn value counts as odd (the remainder of rot by 2, as
// JavaScript's % gives it, is not 0; NaN and infinities are odd).
bool odd_turn(double rot) noexcept;

// BUILD_CELL, metres per grid cell.
double build_cell();

// The kind's cells at `rot`: (w, d) on an even turn, (d, w) on an odd one.
Cells footprint(BuildingType kind, double rot);

// The rectangle of the kind's cells at cell (gx, gz) and turn `rot`.
Rect building_rect(BuildingType kind, double gx, double gz, double rot);

// The rectangle a building stands on (an old-style range uses RANGE_LEGACY).
Rect standing_rect(const Placed& p);

// The box a building occupies: wall runs and docks with a free angle
// included; anything else stands on its standing rectangle.
Rect placed_rect(const Placed& p);

// The four corners of a dock, starting at (-half width, -half depth) in the
// dock's own frame and going round.
std::array<XZ, 4> dock_corners(double gx, double gz, double rot, double angle);

// Start and end of a wall run from cell (gx, gz) along `angle` for `len` m.
WallEnds wall_ends(double gx, double gz, double angle, double len);

// ceil(len / step) + 1 evenly spaced points from the start to the end (at
// least two; none when the count is NaN; at most kMaxWallSteps + 1).
std::vector<XZ> wall_points(double gx, double gz, double angle, double len, double step);

// Distance from (px, pz) to the wall run.
double wall_distance(double px, double pz, double gx, double gz, double angle, double len);

// Stone cost of a wall run of `len` metres.
double wall_cost(double len);

}  // namespace settlement
