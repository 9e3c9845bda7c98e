// Signatures of replicated subtrees: a 64-bit number that the scripts compare
// to tell cheaply whether the value under a path changed. Equal subtrees give
// equal signatures in every call, session and run (SipHash-1-3 under the
// all-zero key over a fixed byte form of the subtree); a number stored as an
// integer and the same number stored as a float sign alike; the same entries
// in another order sign differently.
//
// The subtree is walked without recursion and within the decoder's JSON view
// limits (depth and values, schema::Decoder), so that shared references
// cannot make the walk explode; a reference back to an object on the current
// path (a cycle) feeds what an absent object feeds. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/siphash.hpp"
#include "json/value.hpp"
#include "netclient/schema.hpp"

namespace state {

using Hasher = common::SipHasher13;

// Feeds one primitive: null 00; a boolean 00 or 01; a number as the eight
// little-endian bytes of its 64-bit float (integers converted to the nearest
// double); a text its UTF-8 bytes and FF; an array or object its compact
// JSON text and FF.
void hash_prim(const json::Value& v, Hasher& h);

// Feeds the object under `ref_id` and everything it references: an absent
// object 00; a structure each slot in field order (unset 01); an array its
// item count (8 bytes, little-endian) and its set items; a map its entry
// count and, per entry, the key's bytes, FF and the value. False when the
// subtree is deeper or larger than the JSON view allows (`max_values` lowers
// the value limit for tests); what was fed is then incomplete.
bool hash_ref(const schema::Decoder& d, uint32_t ref_id, Hasher& h,
              uint64_t max_values = schema::Decoder::kMaxViewValues);

// The signature of the value under `path` (see state::walk): the digest
// shifted right by one with the lowest bit set, so odd and positive. 0
// without a decoder or when the path leads nowhere. A subtree past the view
// limits signs as null, as `state::value` renders it, and the failure is
// recorded in the decoder like the view's.
int64_t signature(const schema::Decoder* d, std::string_view session_id, std::string_view path,
                  uint64_t max_values = schema::Decoder::kMaxViewValues);

}  // namespace state
