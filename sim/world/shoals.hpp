// Shoals: shallow spots under water, off the shore, where the world scene
// places its shoal decorations. At most one per 40-unit cell, placed by the
// seed's hash and kept only where the ground lies 0.5 to 12 units under sea
// level, so every client and the server agree on them without a word sent.
#pragma once

#include <vector>

namespace world {

class WorldGen;

namespace shoals {

struct Shoal {
  double x = 0;
  double z = 0;
};

inline constexpr double kCell = 40;  // cell side, world units

// Every shoal within distance r of (x, z) (inclusive), ordered by cell row
// (z) and then column (x), ascending. Reads the seed and the terrain (with
// building pads); any thread. Cells far outside the world, where the
// ground is open sea far deeper than any shoal, are not examined, so an
// enormous or infinite radius costs at most the world's cells.
std::vector<Shoal> shoals_near(const WorldGen& gen, double x, double z, double r);

}  // namespace shoals
}  // namespace world
