// Loose stones: small stones on slopes, boulders in steep patches and stones
// along river beds, on every 64-unit chunk of the world. A pure function of
// the seed, the terrain and the chunk, so every client places the same ones.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/world/world_gen.hpp"

namespace world::stones {

// Item record layout: 11 floats, as every item of a chunk's list.
inline constexpr size_t kRecord = 11;
inline constexpr float kKind = 11;  // the kind code of a loose stone

// Id bases of the three families; an id is its base plus the cell number.
inline constexpr uint32_t kSlopeBase = 100000;    // 26 x 26 cells of 2.5 units
inline constexpr uint32_t kRiverBase = 200000;    // 21 x 21 cells of 3 units
inline constexpr uint32_t kBoulderBase = 300000;  // 14 x 14 cells of 4.5 units

// The loose stones of chunk (cx, cz), which covers x from 64 cx and z from
// 64 cz, as whole records one after another: kind, id, x, y, z, size, yaw
// (radians, 0 to 2 pi), scale x, y, z, variant code. Slope stones first,
// then boulders, then river stones, each in row (z) then column (x) order.
// Reads the generator (terrain with building pads, climate); any thread.
std::vector<float> stones_chunk(const WorldGen& gen, double cx, double cz);

// The variant code the chunk build gives some of its rock items:
// (a + 2) + x held to 0..0.95 (a NaN x counts as 0), rounded to f32.
float forced(uint32_t a, double x) noexcept;

// Value noise of the stones and the snow cover: bilinear over hashed corner
// values with salt 31, smoothed; seed' is a double (seed plus an offset).
double value_noise(double seed, double x, double z) noexcept;

// Snow cover 0..1 at (x, z) for its climate sample and the surface value w
// (the slope's facing: -dz / |normal| for the slope stones). The world
// scene's snow queries use the same field.
double snow_cover(const WorldGen& gen, const TerrainSample& s, double x, double z,
                  double w) noexcept;
// The same for the world seed `seed` (the generator's seed as a double).
double snow_cover(double seed, const TerrainSample& s, double x, double z, double w) noexcept;

}  // namespace world::stones
