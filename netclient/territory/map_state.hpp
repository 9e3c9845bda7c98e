// Reads the territory map's inputs from the replicated state: the own realm
// (from the own player's record), the territory tiles, the settlements, the
// realm relations and the battles, as the plain records of
// `territory::MapState`. A missing or mistyped root field reads as an empty
// collection; only entries whose value refers to a structure are kept;
// absent or mistyped fields take the records' defaults. Main thread only,
// like the decoder.
#pragma once

#include <string_view>

#include "netclient/schema.hpp"
#include "sim/territory/state.hpp"

namespace zelk {

// The map state of a decoded state, for the own player keyed `session_id` in
// the "players" map.
territory::MapState read_map_state(const schema::Decoder& d, std::string_view session_id);

}  // namespace zelk
