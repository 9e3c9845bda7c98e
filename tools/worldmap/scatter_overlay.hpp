// The scatter window of the map tool: a close-up picture of one square of
// the world with its scattered objects (trees, bushes, rocks, reeds, ...)
// drawn as discs over the ground, to see where the placement puts them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "sim/world/scatter.hpp"
#include "sim/world/world_gen.hpp"
#include "tools/worldmap/output.hpp"

namespace worldmap {

// A square of the world: corner (x, z) and side, in world units.
struct ScatterWindow {
  double x = 0;
  double z = 0;
  double side = 0;
};

inline constexpr double kMaxWindowSide = 2048.0;  // 32 × 32 chunks

// Takes the option "--scatter=X,Z,SIDE" out of argv wherever it stands
// (argc shrinks, the other arguments keep their order). None when it is
// absent; an error text when it is malformed or SIDE is not in 16..2048.
std::expected<std::optional<ScatterWindow>, std::string> take_scatter_option(int& argc, char** argv);

// Draws the window (ground colours by biome, water in blue, objects as
// discs coloured by kind) into a PNG of `pixels` per side, computing the
// chunks on `threads` threads. Prints the number of objects of each kind
// with its colour (scatter_key). The picture goes to `output`, checked
// before any work. An error text on failure, empty on success.
std::string draw_scatter(const world::WorldGen& gen, const ScatterWindow& window, const Output& output,
                         uint32_t pixels, unsigned threads, const std::array<uint32_t, 11>& ground);

// The colour key of the picture: one line per kind present, with its
// colour as #rrggbb and its count, and with `swatches` a patch of the
// colour for a terminal.
std::string scatter_key(const std::array<size_t, world::ScatterKind::kCount>& count, bool swatches);

}  // namespace worldmap
