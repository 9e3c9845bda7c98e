// Slash paths into the replicated state: "players/@me/x" names the field x
// of the local player's entry of the root map "players". Each segment is a
// field name of a structure, an entry key of a map (exact text) or a
// decimal index of an array; empty segments are skipped, so "", "/" and
// "//" all name the root, and "@me" stands for the session id.
//
// Reads only; main thread only, like the decoder. The results borrow from
// the decoder and are used before the next decode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "netclient/schema.hpp"

namespace state {

// Where a path leads: an object of the state (by refId) or a primitive value
// held in a slot.
using Found = std::variant<schema::Ref, const json::Value*>;

// An array index segment: an optional "+", then one or more digits 0 to 9
// whose value fits an unsigned 64-bit integer ("01" and "+1" are 1); none
// for anything else ("-1", "1a", "+", "", 2^64).
std::optional<uint64_t> parse_index(std::string_view segment) noexcept;

// Walks `path` from the root. None when a segment names nothing (an unknown
// field, an unset slot, a missing key or index, an unknown refId) or when a
// further segment follows a primitive.
std::optional<Found> walk(const schema::Decoder& d, std::string_view session_id, std::string_view path);

// The value under `path` as JSON: the subtree of an object (rendered with
// the decoder's JSON view, and so within its depth and size limits: a view
// past them is null) or a copy of a primitive. None where the walk is.
std::optional<json::Value> value(const schema::Decoder& d, std::string_view session_id, std::string_view path);

// State messages (full states and patches, failed ones included) handed to
// the decoder; 0 without one.
uint64_t patches(const schema::Decoder* d) noexcept;

// The root's "rules" text; empty without a decoder or when it is absent or
// not a text.
std::string rules(const schema::Decoder* d);

}  // namespace state
