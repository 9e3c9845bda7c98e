// The waterfall curtains of one terrain bake window: finds the falls (groups
// of wet vertices whose water surface is steep, with at least 1.5 units
// between their highest and lowest water) and turns each into a curtain
// record, plus a byte mask of the vertices the curtains cover.
//
// Curtain stream: records back to back, no count in front. A record is a
// 12-float header (rows R, columns 7, foot x, bottom level, foot z, top
// level, half width, dir x, dir z, lip x, lip z, drop) followed by R x 7
// vertices of 6 floats (x, y, z, across offset t, fall, length v), world
// positions; 12 + 42 R floats in all. Records come in the row-major order of
// each fall's first vertex.
//
// Mask: n * n bytes; 0 where no curtain passes, else rising with the curtain
// length from 0.3 to 1.5 units down the curtain; where curtains overlap the
// larger value stays.
//
// Single precision throughout. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

#include "scene/land/curtain.hpp"

namespace scene::falls {

struct Curtains {
  std::vector<float> stream;
  std::vector<uint8_t> mask;  // n * n, empty for n = 0
};

// Steep water: candidates are wet vertices whose water tip is at least 0.45.
inline constexpr float kSteep = 0.45f;

// The curtains of the window (x0, z0) with spacing step. Every grid holds
// n * n values (a mismatch gives empty results); tip is the bake's water
// tip grid. Once `stop` is requested (looked at once a row and once a fall)
// it gives up with empty results.
Curtains curtains(std::span<const float> heights, std::span<const float> water,
                  std::span<const float> sheet, std::span<const uint8_t> wet,
                  std::span<const float> tip, std::size_t n, double step, double x0, double z0,
                  std::stop_token stop = {});

// The fall line of one group of vertices (`component`, vertex indices in
// visit order): the centre of each 0.6-unit band of depth below `top`, from
// the highest water to the lowest, as (column, row) in cell units. Bands
// without a vertex are skipped.
std::vector<V2> trace(std::span<const std::size_t> component, std::span<const float> water, float top,
                      std::size_t n);

}  // namespace scene::falls
