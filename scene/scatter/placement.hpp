// Small pure helpers that the scatter rebuild and the item queries share, so
// that what is drawn and what the queries report agree exactly: the tree
// hash that picks a tree's model variant, the pine and broadleaf variant
// choices, how a rock or loose stone lies on its slope, the rotation
// matrices, and the rectangles around building pads that moved. Any thread.
//
// Matrices are 3 x 3 by rows; the model's axes are x (across), y (up) and z
// (along). Angles are radians.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scene/world/terrain.hpp"
#include "sim/world/pads.hpp"

namespace scene::scatter {

using Mat3 = std::array<double, 9>;

// The turn by a about the vertical axis: rows (cos a, 0, sin a), (0, 1, 0),
// (-sin a, 0, cos a), with the JavaScript-exact sine and cosine.
Mat3 yaw(double a);
// The rotation by t about the unit axis u (Rodrigues), with the platform's
// sine and cosine.
Mat3 rod(double ux, double uy, double uz, double t);
Mat3 mul(const Mat3& a, const Mat3& b);

// v - trunc(v).
double frac(double v);

// The tree hash of a record at (x, z): h in [0, 1) from the JavaScript
// expression ((sin(x*12.9898 + z*78.233) * 43758.5453) % 1 + 1) % 1.
double tree_hash(double x, double z);
// The hash's second draw, frac(91.7 h).
double tree_draw(double h);

// Pine variant 0..4 for a tree of hash h standing at ground height y:
// with height the common variant 1 gives way to variant 4.
int32_t pine_kind(double h, double y);
// Broadleaf variant 0..10 for a tree of hash h whose chunk item carries the
// variant field v. 4 is the lone broadleaf, which
// callers replace by 0 where another tree stands too close.
int32_t broadleaf_kind(double h, double v);
// The lone broadleaf and its replacement when crowded.
inline constexpr int32_t kLoneBroadleaf = 4;
// A lone broadleaf of scale s is crowded by a tree standing at a distance d
// with 0.01 < d < 7.5 s.
bool crowds(double dx, double dz, double scale);

// How a rock (stone false) or a loose stone (stone true) lies on the slope
// at (x, z): its orientation and how deep a rock sinks (a loose stone never
// does). Flat ground gives yaw(rotation) and no drop.
struct Lie {
  Mat3 basis;
  double drop = 0;
};
Lie rock_lie(const Terrain& terrain, double x, double z, bool stone, double scale, double rotation);

// (min x, min z, max x, max z); bounds included.
struct Rect {
  double x0 = 0, z0 = 0, x1 = 0, z1 = 0;
  bool contains(double x, double z) const noexcept { return x0 <= x && x <= x1 && z0 <= z && z <= z1; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The squares around the pads present in only one of the two lists (bit for
// bit over their six fields; no old list counts as empty): first the old
// list's, then the new list's, each of half side hypot(half extents) + 3 +
// margin. A pad that moved gives two squares, one around each place.
std::vector<Rect> pads_moved(const world::Pads* old_pads, const world::Pads& new_pads, double margin);

}  // namespace scene::scatter
