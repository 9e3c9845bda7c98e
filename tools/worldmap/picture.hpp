// The world map picture: biome ground colours shaded by slope, and water
// tinted by depth. Pure functions over a sampled world grid.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/world/grid.hpp"

namespace worldmap {

// RGB bytes, row-major, 3 per pixel, for an n x n grid. `ground` holds the
// 0xRRGGBB ground colour of each biome id.
std::vector<uint8_t> paint(const std::vector<world::WorldCell>& cells, uint32_t n,
                           const std::array<uint32_t, 11>& ground);

// Writes an 8-bit RGB PNG; an error text on failure, empty on success.
std::string write_png(const std::string& path, uint32_t n, const std::vector<uint8_t>& rgb);

}  // namespace worldmap
