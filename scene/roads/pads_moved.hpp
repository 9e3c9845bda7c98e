// The rectangles around building pads that changed between two pad sets:
// what stands near them (a bridge end, a scattered item) may have to be
// made again. Pure; any thread.
#pragma once

#include <vector>

#include "sim/world/pads.hpp"

namespace roads {

// Min x, min z, max x, max z; bounds included.
struct Rect {
  double x0 = 0, z0 = 0, x1 = 0, z1 = 0;
  bool contains(double x, double z) const noexcept { return x0 <= x && x <= x1 && z0 <= z && z <= z1; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A pad moved when its six numbers are not found bit for bit among the
// other set's pads (an absent old set counts as empty). For every moved pad,
// first those of the old set missing from the new one, then those of the new
// set missing from the old one, the square (x - r, z - r, x + r, z + r) with
// r = hypot(half extent x, half extent z) + 3 + margin.
std::vector<Rect> pads_moved(const world::Pads* old_pads, const world::Pads& new_pads, double margin);

}  // namespace roads
