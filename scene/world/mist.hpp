// Mist emitters: where river water falls (at the foot of a drop in the water
// surface) or runs steeply (rapids), found one 16 x 16-unit cell at a time so
// that the scripts can stream them around the camera. Pure function of the
// terrain and the cell; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scene/world/terrain.hpp"

namespace scene::mist {

// One emitter; `fields()` gives the nine values in the order the scripts
// receive them.
struct Emitter {
  double x = 0;      // centre of the wet span across the stream
  double y = 0;      // water level: the pool below a fall, or at the rapids
  double z = 0;
  double flow_x = 0;  // unit flow direction at the sample point
  double flow_z = 0;
  double fall_strength = 0;    // (0.25, 1] for a fall, 0 for rapids
  double rapids_strength = 0;  // 0..1.2 for rapids, 0 for a fall
  double half_width = 0;       // half the wet span, 0.5..14
  double jitter = 0;           // the sample point's hash in [0, 1)

  static constexpr std::size_t kFields = 9;
  std::array<double, kFields> fields() const {
    return {x, y, z, flow_x, flow_z, fall_strength, rapids_strength, half_width, jitter};
  }
};

inline constexpr double kCell = 16;  // cell side, world units
inline constexpr int kMaxRapids = 2;  // rapids emitters per cell at most

// The emitters of the cell whose corner is (16 cx, 16 cz), in the order they
// were found: the water points of an 8 x 8 lattice at 2-unit spacing (rows
// outer) are examined. Empty on a terrain without water surfaces. An
// emitter may lie outside its cell (up to 4.5 units downstream and 14 across
// from its sample point).
std::vector<Emitter> scan(const Terrain& terrain, int64_t cx, int64_t cz);

}  // namespace scene::mist
