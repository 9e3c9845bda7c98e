// The replicated state, the game data documents, realm colours, the
// building export and the session statistics as engine values: the
// conversions behind ZelkNet's state, table, ruler_color, set_teams,
// set_sides, buildings and stats. Free functions over the engine-free cores
// (netclient/state): a null decoder stands for "no session or no decoder
// yet" and gives the neutral value. Main thread only.
#pragma once

#include <string_view>

#include "engine/math_types.hpp"
#include "engine/packed.hpp"
#include "engine/variant.hpp"
#include "netclient/schema.hpp"
#include "netclient/state/stats.hpp"
#include "netclient/views/rulers.hpp"

namespace extension {

// The value under a slash path (state::walk) as an engine value; nil without
// a decoder, where the path leads nowhere, or for a subtree past the JSON
// view's limits.
engine::Variant state_value(const schema::Decoder* d, std::string_view session_id, std::string_view path);

// The game data document called `name` (exactly, with case) as an engine
// value, fresh on every call; nil for any other name.
engine::Variant table_value(std::string_view name);

// A realm's palette colour with alpha 1; transparent (0, 0, 0, 0) when it
// has none.
engine::Color ruler_color(const zelk::Rulers& rulers, std::string_view id);

// The scripts' side tables, for zelk::Rulers::set_fixed.
zelk::Rulers::Fixed teams_table(const engine::PackedStringArray& red, const engine::PackedStringArray& blue);
zelk::Rulers::Fixed sides_table(const engine::PackedStringArray& owners, const engine::PackedInt32Array& colours);

// The building export as a Dictionary of parallel packed arrays ("count",
// "keys", "types", "settlements", "xforms", "cells", "walls", "hp",
// "levels", "banners", "rects", "barred", "old"); empty without a decoder
// or when the root has no "buildings" map.
engine::Dictionary buildings_value(const schema::Decoder* d, const zelk::Rulers& rulers);

// The statistics Dictionary, keys in the panel's order; the movement and
// decoder groups only when present.
engine::Dictionary stats_value(const state::Stats& s);

}  // namespace extension
