// The settlements' buildings as collision solids for the walker: pushed out
// of houses and walls, standing on dock decks, tower tops and a keep's
// lookout, climbing their ladders, and led into a keep through its entrance.
// Indexed by a hash of 16 m cells; built whole, then only read (any number
// of threads may read it).
//
// Building records come from the network: a record whose box is not finite,
// lies far outside the world or is absurdly large is left out, so a hostile
// record cannot drive unbounded work.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/settlement/buildings.hpp"
#include "sim/walker/fn_ref.hpp"
#include "sim/walker/place.hpp"

namespace walker {

// A replicated building as the walker, the solids and the session's pads
// see it.
struct Building {
  double gx = 0, gz = 0;  // grid cell of the corner
  double rot = 0;         // quarter turns
  double angle = 0;       // extra turn of wall runs and docks
  double len = 0;         // length of a wall run
  double y = 0;           // stored height
  double pad = 0;         // pad height
  uint8_t form = 0;
  // For a campfire the level of its settlement (0 for a campsite or an
  // unknown settlement); 0 for every other kind.
  uint8_t level = 0;
  settlement::BuildingType kind = settlement::BuildingType::kHut;
};

// One building as a solid.
struct Placed {
  bool walk_in = false;  // a keep: a campfire of a settlement of level 2 or more
  double frame_x = 0, frame_z = 0, frame_yaw = 0;  // the keep's frame (keeps only)
  double lookout_ground = 0;  // ground at the keep-frame point (-8.3, -1.2)
  double gx = 0, gz = 0, rot = 0, angle = 0, len = 0, y = 0, pad = 0;
  uint8_t form = 0, level = 0;
  settlement::BuildingType kind = settlement::BuildingType::kHut;
  double base = 0;     // the height the building stands at
  bool solid = false;  // the kind's `solid` flag
};

// The height a building on rectangle (x0, z0, x1, z1) stands at: the highest
// ground sample under it less 0.06, or none when the rectangle is 0.3 m or
// less across. At most kMaxStandingSteps + 1 samples a side.
std::optional<double> standing_height(HeightFn ground, const settlement::Rect& rect);
inline constexpr int kMaxStandingSteps = 256;

// Largest extent, in metres along either axis, of a building that is taken
// into the solids, and how far outside the world its box may lie. Legal
// buildings span at most 24 m.
inline constexpr double kMaxSolidSpan = 256;
inline constexpr double kSolidWorldMargin = 4096;

class Solids {
 public:
  Solids() = default;

  // The height the building stands at: farms, campfires, docks and wall
  // runs at their stored y; others on the highest ground under them.
  static double base_of(const Building& b, HeightFn ground);

  // Builds the solids from (building, base) pairs, in order.
  static Solids with_bases(std::vector<std::pair<Building, double>> pairs, HeightFn ground);

  // A floor above the ground at the point: a keep's lookout, a dock's deck
  // or a tower's top.
  std::optional<double> floor_at(double x, double z) const;
  // The height of the top of a ladder at the point.
  std::optional<double> ladder_at(double x, double z) const;
  // Pushes x and z of a body of `radius` out of the solids; y is read only.
  void collide_r(Vec3& pos, HeightFn ground, double radius) const;
  // collide_r with the world's PLAYER_RADIUS.
  void collide(Vec3& pos, HeightFn ground) const;
  // Where to walk next from (x, z) toward the target: the target itself or
  // an entrance waypoint of a keep near the target.
  settlement::XZ way_in(double x, double z, double tx, double tz) const;

  const std::vector<Placed>& placed() const noexcept { return placed_; }

 private:
  struct CellHash {
    size_t operator()(const std::pair<int64_t, int64_t>& c) const noexcept {
      const uint64_t h = static_cast<uint64_t>(c.first) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(c.second);
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  const std::vector<uint32_t>* cell(double x, double z) const;

  std::vector<Placed> placed_;
  std::unordered_map<std::pair<int64_t, int64_t>, std::vector<uint32_t>, CellHash> cells_;
};

}  // namespace walker
