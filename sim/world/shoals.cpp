#include "sim/world/shoals.hpp"

#include <algorithm>
#include <cmath>

#include "sim/js/math.hpp"
#include "sim/world/random.hpp"
#include "sim/world/world_gen.hpp"

namespace world::shoals {
namespace {

// Cells examined: the world (0 to 8192) and a margin of 1024 around it.
// Beyond about 330 units outside the world the island fall-off is at full
// strength and the sea lies deeper than 20 units everywhere, below the
// deepest shoal (12), so no cell there can hold one.
constexpr double kLowCell = -1024.0 / kCell;               // -25.6
constexpr double kHighCell = (8192.0 + 1024.0) / kCell;    // 230.4

constexpr double kScale = 1.0 / 4294967296.0;  // 2^-32

// The cell range [lo, hi] of a bound pair, clamped to the examined cells;
// false when empty.
bool cell_range(double a, double b, int32_t& lo, int32_t& hi) {
  double l = std::floor(a / kCell);
  double h = std::floor(b / kCell);
  if (!(l <= h)) return false;
  l = std::max(l, std::floor(kLowCell));
  h = std::min(h, std::floor(kHighCell));
  if (!(l <= h)) return false;
  lo = static_cast<int32_t>(l);
  hi = static_cast<int32_t>(h);
  return true;
}

}  // namespace

std::vector<Shoal> shoals_near(const WorldGen& gen, double x, double z, double r) {
  std::vector<Shoal> out;
  int32_t cx0, cx1, cz0, cz1;
  if (!cell_range(z - r, z + r, cz0, cz1) || !cell_range(x - r, x + r, cx0, cx1)) return out;
  const double s = gen.seed;
  for (int32_t cz = cz0; cz <= cz1; ++cz) {
    const double czd = cz;
    for (int32_t cx = cx0; cx <= cx1; ++cx) {
      const double cxd = cx;
      const double u = random::hash_int(s, cxd, czd, 601) * kScale;
      if (u > 0.2) continue;
      const double px = (random::hash_int(s, cxd, czd, 602) * kScale * 0.6 + (cxd + 0.2)) * 40.0;
      const double pz = (random::hash_int(s, cxd, czd, 603) * kScale * 0.6 + (czd + 0.2)) * 40.0;
      const double h = gen.terrain(false, px, pz).height;
      if (!(h >= -12.0 && h <= -0.5)) continue;
      if (js::math::hypot_v8(px - x, pz - z) <= r) out.push_back({px, pz});
    }
  }
  return out;
}

}  // namespace world::shoals
