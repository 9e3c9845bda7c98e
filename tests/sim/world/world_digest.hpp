// The golden digest of a world: FNV-1a 64 over the raw height, height, water
// and biome of a 64 x 64 grid (row by row, z outer). Any changed bit in the
// noise, the terrain, the climate or the numerics beneath them changes it.
// The golden values of levels 5 to 7 are shared by the unit and the Node
// comparison tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/world/world_gen.hpp"

namespace worldtest {

inline uint64_t fnv1a(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

inline uint64_t digest(const world::WorldGen& g) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int r = 0; r < 64; ++r) {
    for (int c = 0; c < 64; ++c) {
      const double x = c * 128.0 + 37.25;
      const double z = r * 128.0 + 91.5;
      const world::TerrainSample s = g.sample(x, z);
      const double raw = g.seed_terrain(true, x, z).height;
      h = fnv1a(h, &raw, 8);
      h = fnv1a(h, &s.height, 8);
      h = fnv1a(h, &s.water, 8);
      h = fnv1a(h, &s.biome, 1);
    }
  }
  return h;
}

struct Golden {
  uint32_t seed;
  uint8_t version;
  uint8_t level;
  uint64_t digest;
};

// Levels 5 to 7, computed by the plain JavaScript formulas run by Node (V8).
inline constexpr Golden kCarvedGolden[] = {
    {0x80012345u, 5, 5, 0x31480b74a0606d4dull},
    {0xDEADBEEFu, 5, 5, 0xd21671c2b2265d5eull},
    {0x80012345u, 6, 6, 0x11b164f7736710e8ull},
    {0xC0FFEE11u, 7, 7, 0xeb5c29c42efde8cfull},
    {0x9E3779B9u, 9, 7, 0x48ff74e321ab1073ull},
};

}  // namespace worldtest
