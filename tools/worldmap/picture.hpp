// The world map picture: biome ground colours shaded by slope, sea tinted
// by depth, rivers and lakes in fresh-water blue, and waterfalls as white
// spray. Pure functions over a sampled world grid.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/world/world_gen.hpp"

namespace worldmap {

class Progress;
struct Output;

// One pixel's sample of the world.
struct MapCell {
  float height = 0;
  float water = 0;  // water surface level, 0 where none
  float river = 0;  // channel presence 0..1
  float falls = 0;  // waterfall strength 0..1
  uint8_t biome = 0;
};

// The threads that sampling an n x n grid asked for `threads` uses: rows are
// the unit of work, so at most n (0 asks for one per usable processor).
unsigned sample_threads(unsigned threads, uint32_t n);

// Samples an n x n grid over the world (row-major, rows along z) on
// sample_threads(threads, n) threads, or on as many of them as the system
// gives (down to the calling thread alone); the grid is the same for any
// count. Waterfalls are sampled from level 5 on. Each row done advances
// `progress`, when given, by one. `ran`, when given, receives how many
// threads sampled.
std::vector<MapCell> sample(const world::WorldGen& gen, uint32_t n, unsigned threads,
                            Progress* progress = nullptr, unsigned* ran = nullptr);

// RGB bytes, row-major, 3 per pixel, for an n x n grid, into `rgb`, made
// beforehand (as before a pool, so that the picture asks for no memory
// after it) and of n x n x 3 bytes or more. `ground` holds the 0xRRGGBB
// ground colour of each biome id.
void paint(const std::vector<MapCell>& cells, uint32_t n, const std::array<uint32_t, 11>& ground,
           std::vector<uint8_t>& rgb);

// Writes an 8-bit RGB PNG to `output` (checked before any work) as a
// PendingFile; an error text on failure, empty on success. A file is
// complete or untouched: it is written under a temporary name in its
// folder (the one its links led to when it was checked, held since) and
// renamed over it, so a failure or a terminating signal leaves the old file
// and no partial one. A device or FIFO, or the tool's own descriptor, is
// written into in place; while a FIFO waits for a reader, `progress`, when
// given, shows that it does; a reader that has gone fails the write
// ("Broken pipe"). Each row written advances `progress` by one.
std::string write_png(const Output& output, uint32_t n, const std::vector<uint8_t>& rgb,
                      Progress* progress = nullptr);

// The path of a picture drawn beside the world map: ("world.png", "scatter")
// -> "world-scatter.png"; a map name without ".png" gets "-scatter.png",
// and so does one whose file name is ".png" alone ("./.png" ->
// "./.png-scatter.png").
std::string beside_map(const std::string& map_path, std::string_view tag);

}  // namespace worldmap
