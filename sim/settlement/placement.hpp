// Where buildings may go: the ground measures under a planned building (mean,
// lowest and highest height, water on the plot, slope, dock ends, the height
// a building stands at), building pads, home-area ownership, and the checks
// that tell the player, in the server's own words, why a campfire, a wall
// run, a dock or any plot is refused. An absent problem means the placement
// is allowed.
//
// The world reaches these functions through `Ground` and the scattered
// objects through `ChunkItems`, so that the rules run against any height
// field and any scatter source. The functions keep no state; they are as
// thread-safe as the ground and callbacks they are given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/settlement/buildings.hpp"
#include "sim/world/pads.hpp"

namespace settlement::placement {

// The terrain as the rules read it: heights always with building pads
// applied, water 0 on worlds below generation level 4.
class Ground {
 public:
  struct Surface {
    double height = 0;
    double water = 0;
  };
  virtual ~Ground() = default;
  // Terrain height at (x, z).
  virtual double height(double x, double z) const = 0;
  // Terrain height and water surface level at (x, z) from one query.
  virtual Surface surface(double x, double z) const = 0;
  // River flow strength at (x, z) (0 away from flowing water).
  virtual double flow(double x, double z) const = 0;
};

// One scattered object as the clearing rules need it.
struct Scattered {
  double x = 0, z = 0;  // world position
  double scale = 1;     // size factor
  uint32_t id = 0;      // number within its chunk
  uint8_t kind = 0;     // scatter kind 0..10
};

// The scattered objects of chunk (cx, cz), in increasing id order: the
// callee clears `out` and fills it. cx and cz are whole numbers.
using ChunkItems = std::function<void(double cx, double cz, std::vector<Scattered>& out)>;
// Whether the scattered object with this key ("cx,cz,id") is gone. An empty
// callback means nothing is gone.
using Depleted = std::function<bool(std::string_view key)>;
// Whether the player may build on (x, z). An empty callback owns nothing.
using Owns = std::function<bool(double x, double z)>;
// The owner realm of a hex key, or none when the hex has no entry.
using OwnerLookup = std::function<std::optional<std::string>(std::string_view hex_key)>;

// A placement problem in the server's wording; none means allowed.
using Problem = std::optional<std::string>;

// Scatter kinds the clearing texts name.
inline constexpr uint8_t kScatterRock = 3;
inline constexpr uint8_t kScatterCactus = 8;
inline constexpr uint8_t kScatterKinds = 11;

// Most samples along one side of a plot grid or a pad footprint. Legal
// footprints need at most 25; absurd coordinates from the network are cut
// here instead of driving an unbounded loop.
inline constexpr int kMaxPlotSteps = 256;
// Most chunks along one axis that a clearing search visits; a larger (or
// non-finite) search box finds nothing. Legal boxes span at most 2.
inline constexpr double kMaxChunkSpan = 16;

// ---- Plot measures and pads ----------------------------------------------

struct BaseHeight {
  double mean = 0, low = 0, high = 0;
};

// Mean, lowest and highest terrain height over the plot grid of a building;
// (0, 0, 0) for a dock.
BaseHeight building_base_height(const Ground& ground, BuildingType kind, double gx, double gz, double rot);

// The height a building stands at: for a dock the water level at its outer
// end (not below 0), else the mean plot height.
double building_y(const Ground& ground, BuildingType kind, double gx, double gz, double rot);

// Whether water stands above the ground anywhere on the plot grid.
bool stands_in_water(const Ground& ground, const Rect& rect);

// Whether the ground round (x, z) is level enough to build on, and its
// relief (highest minus lowest of five samples).
std::pair<bool, double> buildable_slope(const Ground& ground, double x, double z);

struct DockEnds {
  XZ inner, outer, centre;
};

// The inner (shore) end, outer (water) end and centre of a dock.
DockEnds dock_ends(BuildingType kind, double gx, double gz, double rot, double angle);

// The level of the pad a new building gets, or none (walls, campfires, docks,
// ranges and towers never get one; nor does level ground or a plot beside
// water that would stand above the pad).
std::optional<double> pad_for(const Ground& ground, BuildingType kind, double gx, double gz, double rot);

// The pad of a placed building at `level`.
world::Pad pad_of(const Placed& placed, double level);

// The pads of the replicated buildings, in order: every record with a pad
// (a NaN pad counts) that is not a wall, campfire, dock or tower. `Records`
// is any range of records with gx, gz, rot, angle, len, pad, form and kind.
template <class Records>
std::vector<world::Pad> pads_from(const Records& buildings) {
  std::vector<world::Pad> pads;
  for (const auto& b : buildings) {
    if (b.pad == 0) continue;
    const BuildingType kind = b.kind;
    if (kind == BuildingType::kWall || kind == BuildingType::kCampfire || kind == BuildingType::kDock ||
        kind == BuildingType::kTower)
      continue;
    Placed p;
    p.angle = b.angle;
    p.len = b.len;
    p.gx = b.gx;
    p.gz = b.gz;
    p.rot = b.rot;
    p.kind = kind;
    p.form = b.form;
    pads.push_back(pad_of(p, b.pad));
  }
  return pads;
}

// Whether (x, z), whose own hex has the key `home_key`, lies in the home area
// of a campfire at (fx, fz): within SETTLEMENT_RADIUS and on the campfire's hex.
bool in_home_area(std::string_view home_key, double fx, double fz, double x, double z);

// Whether (x, z) belongs to `realm`: its hex is owned by the realm, or is
// unowned and in the home area of the realm's campfire `home`.
bool owns_point(const OwnerLookup& owner, std::string_view realm, const std::optional<XZ>& home, double x,
                double z);

// ---- Placement checks ------------------------------------------------------

// A scattered object that blocks a plot until it is felled or broken.
struct Clearable {
  std::string key;  // "cx,cz,id"
  double x = 0, z = 0;
  uint8_t kind = 0;
  friend bool operator==(const Clearable&, const Clearable&) = default;
};

// The cell of a campfire founded at (x, z).
XZ campfire_cell(double x, double z);

// Why a settlement cannot be founded at (x, z): the campfire's plot first,
// then the site (other settlements closer than min_gap, water, level land).
Problem campfire_problem(const Ground& ground, const ChunkItems& scatter, std::span<const XZ> others,
                         std::span<const Placed> placed, const Depleted& depleted, double x, double z,
                         double min_gap);

// Why a wall run from cell (gx, gz) along `angle` for `len` metres cannot be
// laid.
Problem wall_run_problem(const Ground& ground, const ChunkItems& scatter, const Owns& owns,
                         std::span<const Placed> placed, const Depleted& depleted, double gx, double gz,
                         double angle, double len);

// Why a dock cannot be placed: its inner end must be on dry ground, its outer
// end in open, still water.
Problem dock_problem(const Ground& ground, double gx, double gz, double rot, double angle);

// The blocker text of the first object standing on the plot, or none.
Problem cleared_problem(const ChunkItems& scatter, const Rect& rect, const Depleted& depleted);

// The swung-at objects (trees, rocks, cacti) that reach into the rectangle
// grown by `margin` and are not gone, in chunk and item order.
std::vector<Clearable> clearable_under(const ChunkItems& scatter, const Rect& rect, const Depleted& depleted,
                                       double margin);

// The text of a plot whose ground drops `drop` metres across it, more than
// the 3 m a building may stand over: "Too steep: the ground drops 3.3 m
// across it (3 m at most). Try flatter ground".
std::string too_steep(double drop);

// The text that asks to clear an object of a scatter kind.
std::string_view blocker(uint8_t kind) noexcept;

// Collision radius at scale 1 of a scatter kind, and whether it is felled or
// broken by swinging (world SCATTER_RADIUS; items NODES action "swing").
// Kinds outside 0..10 have radius 0 and are not swung at.
double scatter_radius(uint8_t kind);
bool scatter_swing(uint8_t kind);

}  // namespace settlement::placement
