// What the session derives from the replicated buildings: the hashes that
// tell it when the building list or the list of padded buildings changed
// (so that solids and pads are rebuilt only then), and the warm spots of
// the settlements on the current world's ground.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "netclient/schema.hpp"
#include "sim/walker/scene.hpp"
#include "sim/walker/solids.hpp"

namespace world {
class WorldGen;
}

namespace session {

// FNV-1a style hash of one building over nine 64-bit words: the bit
// patterns of its kind number (as a double), gx, gz, rot, angle, len, y,
// pad and its level (as a double). The form is not part of it.
uint64_t building_hash(const walker::Building& b) noexcept;

// The hash of a whole building list, folded in list order from the number
// of buildings: equal lists give equal hashes, an empty list gives 0.
uint64_t buildings_hash(std::span<const walker::Building> list) noexcept;

// The same over the buildings whose pad is not exactly 0, folded from 0.
uint64_t pads_hash(std::span<const walker::Building> list) noexcept;

// The warm spots of the replicated settlements on `world`'s ground:
// campfires, burning buildings and the hearths of longhouses of settlements
// of level 2 or more (zelk::warm_fires).
std::vector<walker::Fire> warm_fires(const schema::Decoder& d, const world::WorldGen& world);

}  // namespace session
