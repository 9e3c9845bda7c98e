// The plain records that the settlement tools read, taken from the
// replicated state: the own player's user id, realm and settlement, the
// territory tiles, the settlements and the buildings, and the root's growth
// factor. Entries whose value is not a structure are skipped; absent or
// mistyped fields read as empty texts or none.
//
// Pure functions of the decoded state, read anew for every call; main thread
// only, like the decoder.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "netclient/schema.hpp"
#include "sim/settle_view/view.hpp"

namespace settle::net {

// Everything a settlement view reads; none when the root has no "players"
// map or that map holds no structure under the session id.
std::optional<Snapshot> read_snapshot(const schema::Decoder& d, std::string_view session_id);

// The own player's record alone (none as above).
std::optional<Own> read_own(const schema::Decoder& d, std::string_view session_id);

// The entries of the root maps "tiles", "settlements" and "buildings", in
// entry order (empty without the map).
std::vector<TileRec> read_tiles(const schema::Decoder& d);
std::vector<SettlementRec> read_settlements(const schema::Decoder& d);
std::vector<BuildingRec> read_buildings(const schema::Decoder& d);

}  // namespace settle::net
