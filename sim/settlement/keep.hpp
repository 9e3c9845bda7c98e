// The walk-in interior of a settlement's campfire from level 2 on: a hall
// with a door, and from level 3 a ring wall with a gate round it. Everything
// is in the campfire's own frame (origin at the plot's centre, door and gate
// facing local +z): the wall segments and solid blocks a walker is pushed out
// of, the waypoint that leads a walker through the door or gate, and the test
// that keeps new plots away. Movement here is client prediction, so the
// platform's own math functions are used. Any thread; the segment table is
// built once and never changes.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "sim/settlement/buildings.hpp"

namespace settlement::keep {

// The campfire's frame: world centre of its plot and yaw in radians.
struct Frame {
  double x = 0, z = 0, yaw = 0;

  // The frame of a campfire at cell (gx, gz) with `rot` quarter turns and a
  // free `angle` (ignored when not finite).
  static Frame of(double gx, double gz, double rot, double angle);
};

// One wall segment in local metres; a walker higher than `top` (above the
// building's base) passes over it.
struct Seg {
  double x0 = 0, z0 = 0, x1 = 0, z1 = 0, top = 0;
};

// One solid block in local metres.
struct Block {
  double x0 = 0, z0 = 0, x1 = 0, z1 = 0, top = 0;
  friend bool operator==(const Block&, const Block&) = default;
};

// Radius of the ring wall and the segments it is made of.
inline constexpr double kRingRadius = 8.9;
inline constexpr int kRingSegments = 44;

// The ring's 44 segments, gate centred on +z.
std::vector<Seg> ring();

// The wall segments of a keep level: none below 2, the hall at 2, the hall
// and the ring from 3.
std::span<const Seg> segs(uint8_t level);

// The solid blocks of a keep level: none below 2, the hearth at 2, the
// hearth and the lookout from 3.
std::vector<Block> blocks(uint8_t level);

// Whether a plot rectangle comes within 10.5 m of the point, and the
// distance. The bounds are put in order first; a NaN bound is taken from its
// partner, and a NaN point gives (false, NaN).
std::pair<bool, double> plot_overlaps(const Rect& plot, double px, double pz);

// The point to walk to next from local (px, pz) toward local (tx, tz).
XZ way_in(uint8_t level, double px, double pz, double tx, double tz);

// Pushes a walker at local `pos`, standing `y` above the base with `radius`,
// out of the walls and blocks of the level. A position that is not finite is
// left as it is.
void push_out(uint8_t level, XZ& pos, double y, double radius);

}  // namespace settlement::keep
