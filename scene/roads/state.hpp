// Reads the road snapshot out of the decoded replicated state: the root maps
// "settlements" (owner, x, z, level, colony, campsite), "buildings" (type,
// settlement, gx, gz, rot, angle, len, form), "tiles" (owner) and
// "relations" (status), each in entry order. Only entries whose value is a
// reference to a record are read; a missing root map contributes nothing, a
// missing or mistyped field reads as absent (empty text, 0, false), and a
// building whose "type" names no building kind is left out.
//
// Main thread only, like the decoder.
#pragma once

#include "netclient/schema.hpp"
#include "scene/roads/records.hpp"

namespace roads {

Snap read_snap(const schema::Decoder& state);

}  // namespace roads
