// JSON values as engine values, for the replicated state and the game data
// documents handed to the scripts: null is nil, booleans bool, integers int
// (an unsigned one above the int range becomes the nearest float), other
// numbers float, texts String, arrays Array and objects Dictionary with
// String keys in the object's order. Integers stay integers: a document's
// 100 arrives as int, its 3.2 as float.
//
// Converted without recursion, so the depth of a value costs no stack.
// Main thread only, like every engine value.
#pragma once

#include "engine/variant.hpp"
#include "json/value.hpp"

namespace extension {

engine::Variant json_to_variant(const json::Value& v);

}  // namespace extension
