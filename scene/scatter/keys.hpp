// Item keys and the depleted set. An item key is the world's scatter key
// "cx,cz,id" (JavaScript number text, so "-3,12,41"); a fruit tree that was
// cut also has its key followed by "#chop" in the set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "sim/world/scatter_cache.hpp"

namespace scene::scatter {

inline constexpr std::string_view kChopMark = "#chop";

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using KeySet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;

// Writes the item key of item `id` of chunk (cx, cz) into `out` (replacing
// its contents): callers reuse one buffer per scan.
inline void item_key(std::string& out, int32_t cx, int32_t cz, double id) {
  out.clear();
  world::scatter::append_scatter_key(out, cx, cz, id);
}

// The names of piece kinds 0..15; the first eleven are the scatter kinds.
inline constexpr std::string_view kKindNames[16] = {
    "broadleaf", "pine",  "bush",  "rock",    "pebble", "flower", "fern",   "reed",
    "cactus",    "mushroom", "fruit", "stump", "berries", "fruits", "trees", "heath"};

}  // namespace scene::scatter
