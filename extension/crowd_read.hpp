// Reading the frames that the scripts hand to ZelkCrowd's intakes: the
// values under known text keys of a Dictionary, found in one pass without
// copying, and read as the intakes want them. An int, String or bool must
// be exactly of that type; an array may be any array type that the
// engine's Variant conversion turns into the packed type wanted (an Array
// or another packed array whose elements convert). Anything else reads as
// missing. Internal to the ZelkCrowd sources; main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/packed.hpp"
#include "engine/variant.hpp"

namespace extension::crowd_read {

// out[k] becomes the value under the String key names[k], or null; the
// pointers are valid while the dictionary is unchanged.
void find(const engine::Dictionary& frame, std::span<const std::string_view> names,
          std::span<const engine::Variant*> out);

// The int, or 0.
int64_t integer(const engine::Variant* v);
// The String's text, or empty, held in `out`.
std::string_view text(const engine::Variant* v, std::string& out);
// The bool, or none.
std::optional<bool> boolean(const engine::Variant* v);

// The array's elements; when the value has another array type it is
// converted into `converted`, which holds the elements until it is cleared.
// Empty for a missing value or one that does not convert.
std::span<const int32_t> ints(const engine::Variant* v, engine::PackedInt32Array& converted);
std::span<const float> floats(const engine::Variant* v, engine::PackedFloat32Array& converted);
// The texts, or empty for none; the Strings stay in the value's (or
// `converted`'s) storage.
std::span<const engine::String> texts(const engine::Variant* v, engine::PackedStringArray& converted);
// The texts as UTF-8 into `store` (whose strings keep their storage from
// call to call) and views of them into `views`.
std::span<const std::string_view> text_views(const engine::Variant* v, engine::PackedStringArray& converted,
                                             std::vector<std::string>& store, std::vector<std::string_view>& views);

}  // namespace extension::crowd_read
