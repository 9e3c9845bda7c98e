// The territory map's base image drawn by the map tool: the shaded relief
// picture of the whole world with its trees, as the game's map screen shows
// it under the hexes, written as a PNG beside the world map.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "sim/world/world_gen.hpp"
#include "tools/worldmap/output.hpp"

namespace worldmap {

// Takes the option "--base=PX" out of argv wherever it stands (argc shrinks,
// the other arguments keep their order). None when it is absent; an error
// text when PX is not a whole number from 64 to 4096.
std::expected<std::optional<uint32_t>, std::string> take_base_option(int& argc, char** argv);

// Draws the base image of `px` pixels a side with the biome colours of the
// world document on `threads` workers and writes it as a PNG to `output`,
// checked before any work. Prints the
// time it took. An error text on failure, empty on success.
std::string draw_base(std::shared_ptr<const world::WorldGen> gen, uint32_t px, const Output& output,
                      unsigned threads);

}  // namespace worldmap
