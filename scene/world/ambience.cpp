#include "scene/world/ambience.hpp"

#include <cmath>
#include <numbers>

#include "sim/world/climate.hpp"

namespace scene {
namespace {

struct Ring {
  double radius;
  double weight;
  double falls;  // weight of the falls probes of this ring
};
constexpr Ring kRings[] = {{0, 2.0, 1.0}, {25, 1.0, 0.75}, {60, 0.6, 0.45}};

}  // namespace

Ambience ambience_at(const Terrain& t, double x, double z, double y) {
  double forest = 0, open = 0, water = 0, ocean = 0, dry = 0, falls = 0, total = 0;
  for (const Ring& ring : kRings) {
    const double r = ring.radius;
    const int count = r != 0 ? 6 : 1;
    for (int j = 0; j < count; ++j) {
      double sx = x + r, sz = z + 0 * r;
      if (j > 0) {
        const double a = (j / 6.0) * std::numbers::pi * 2;
        sx = x + std::cos(a) * r;
        sz = z + std::sin(a) * r;
      }
      const world::TerrainSample s = t.sample(sx, sz);
      const double w = ring.weight;
      switch (s.biome) {
        case world::Biome::Ocean: ocean += w; break;
        case world::Biome::Beach:
        case world::Biome::Desert: dry += w; break;
        case world::Biome::Grassland:
        case world::Biome::Savanna:
        case world::Biome::Tundra: open += w; break;
        case world::Biome::Forest:
        case world::Biome::Taiga: forest += w; break;
        default: break;  // Mountain, Snow and River count for no group
      }
      if (s.height < std::fmax(s.water, 0.0)) water += w;
      if (s.water > 0) {
        // A step in the water surface 4 units along either axis: falling water.
        const double a = t.water(sx + 4, sz);
        const double b = t.water(sx, sz + 4);
        const double da = std::fabs(a - s.water), db = std::fabs(b - s.water);
        const double d = db > da ? db : da;  // the first when the second is NaN
        const double q = d * 0.25 / 0.4;
        const double v = (q > 1 ? 1.0 : q) * ring.falls;  // NaN stays NaN and is ignored
        if (v > falls) falls = v;
      }
      total += w;
    }
  }
  const double near = t.falls_near(x, z);
  if (near > falls) falls = near;  // NaN is ignored
  const double h = t.height(x, z);
  const double up = y - 30;
  const double top = up > h ? up : h;  // the ground alone when y is NaN

  Ambience out;
  out.forest = forest / total;
  out.open = open / total;
  out.water = water / total;
  out.ocean = ocean / total;
  out.dry = dry / total;
  out.falls = falls;
  out.high = std::fmin(std::fmax((top - 60) / 120, 0.0), 1.0);
  return out;
}

}  // namespace scene
