// Geometry shared by the river queries and the river carving of levels 5
// to 7: the meandered query point, the projection of a point onto a river
// segment, and a segment's surface and length counter along its length.
// Every formula keeps the server's operation order.
#pragma once

#include "sim/world/drainage.hpp"
#include "sim/world/world_gen.hpp"

namespace world::rivers {

struct Point {
  double x, z;
};

// The query point shifted by layer 4's meander noise (9 units at most).
Point meander(const WorldGen& gen, double x, double z) noexcept;

// Where a point projects onto a segment: t in 0..1 along it (a segment of
// zero or NaN length counts as length 1) and the distance to that point.
struct Projection {
  double t;
  double dist;
};
Projection project(const RiverSegment& s, double mx, double mz) noexcept;

// The terraced water surface of a segment at t: never above its upstream
// level, following the filled height between its ends.
double surface(const WorldGen& gen, const RiverSegment& s, double t) noexcept;

// The river length counter of a segment at t.
inline double hops(const RiverSegment& s, double t) noexcept { return (s.hops1 - s.hops0) * t + s.hops0; }

}  // namespace world::rivers
