// The flat item list of one 64 x 64-unit chunk, which everything else of the
// scatter streaming reads: the world generator's scatter items with their
// tints and variants (snow-covered small plants dropped), the loose stones,
// and the shrubs that fill cold biomes. A pure function of the generator and
// the chunk; any thread.
//
// Record layout, 11 floats per item, items back to back:
//   0 kind code   0..10 the scatter kinds, 11 a loose stone, 12 a fill shrub
//   1 id          number within the chunk (names the item with cx and cz)
//   2..4 x, y, z  world position; y the ground height under the item
//   5 scale       uniform size factor
//   6 rotation    turn about the vertical, radians
//   7..9 tint     r, g, b colour multipliers, brightness jitter included
//   10 variant    per-kind variant, snow cover or moss value
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/world/world_gen.hpp"

namespace scene::scatter {

inline constexpr std::size_t kRecord = 11;
inline constexpr double kChunkSize = 64.0;

// Kind codes beyond the scatter kinds 0..10.
inline constexpr float kStoneCode = 11;  // a loose stone, drawn as a rock
inline constexpr float kFillCode = 12;   // a shrub of the cold-biome fill

// Fill shrubs carry ids kFillIdBase + 20 row + column (row and column
// 0..19). Their placement draws use the number 200000 + 20 row + column, but
// that range is the river stones' (200000..200440), whose keys the server
// uses; a chunk holding both would name two items with one key. The fill
// ids therefore start above every stone family (slope stones 100000..,
// river stones 200000.., boulders 300000..).
inline constexpr uint32_t kFillIdBase = 400000;
inline constexpr uint32_t kFillDrawBase = 200000;

// The item list of chunk (cx, cz) (whole numbers): the scatter items in the
// generator's order minus flowers, ferns and mushrooms under snow, then the
// loose stones as the generator gives them, then the fill shrubs row by
// row. Building pads move the items' heights (one snapshot of the pads per
// call). Never fails; an empty chunk gives an empty list.
std::vector<float> build_chunk(const world::WorldGen& world, double cx, double cz);

}  // namespace scene::scatter
