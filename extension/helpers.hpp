// Engine value helpers shared by the engine-facing modules: `put` stores a
// typed value under a text key of a Dictionary (keys appear in call order),
// `packed` and `packed_texts` copy plain values into packed arrays, and
// `surface` turns a grid of terrain patch cells into one mesh in the
// engine's mesh-array layout. Main thread only, like every engine value.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/variant.hpp"

namespace extension {

// ---- put ----
// The key is always stored as a String (never a StringName); an existing key
// keeps its position and takes the new value.

void put(engine::Dictionary& d, std::string_view key, engine::Variant value);

inline void put(engine::Dictionary& d, std::string_view key, engine::Dictionary v) {
  put(d, key, engine::Variant(std::move(v)));
}
inline void put(engine::Dictionary& d, std::string_view key, engine::Array v) {
  put(d, key, engine::Variant(std::move(v)));
}
template <typename T>
inline void put(engine::Dictionary& d, std::string_view key, engine::PackedArray<T> v) {
  put(d, key, engine::Variant(std::move(v)));
}
inline void put(engine::Dictionary& d, std::string_view key, engine::Rect2 v) {
  put(d, key, engine::Variant(v));
}
inline void put(engine::Dictionary& d, std::string_view key, engine::String v) {
  put(d, key, engine::Variant(std::move(v)));
}
inline void put(engine::Dictionary& d, std::string_view key, const std::string& v) {
  put(d, key, engine::Variant(engine::String(std::string_view(v))));
}
inline void put(engine::Dictionary& d, std::string_view key, std::string_view v) {
  put(d, key, engine::Variant(engine::String(v)));
}
inline void put(engine::Dictionary& d, std::string_view key, const char* v) {
  put(d, key, engine::Variant(engine::String(v)));
}
inline void put(engine::Dictionary& d, std::string_view key, bool v) {
  put(d, key, engine::Variant(v));
}
inline void put(engine::Dictionary& d, std::string_view key, double v) {
  put(d, key, engine::Variant(v));
}
// A 32-bit float is widened exactly: 0.1f is stored as 0.10000000149011612.
inline void put(engine::Dictionary& d, std::string_view key, float v) {
  put(d, key, engine::Variant(static_cast<double>(v)));
}
template <std::integral I>
  requires(!std::same_as<I, bool>)
inline void put(engine::Dictionary& d, std::string_view key, I v) {
  put(d, key, engine::Variant(static_cast<int64_t>(v)));
}

// ---- packed arrays ----

// A copy of plain values as a packed array (an empty one allocates nothing).
template <typename T>
engine::PackedArray<T> packed(std::span<const T> values) {
  return engine::PackedArray<T>(std::vector<T>(values.begin(), values.end()));
}

// The texts as Strings, in order.
engine::PackedStringArray packed_texts(std::span<const std::string> texts);

// ---- surface ----

// One vertex of a terrain patch.
struct PatchCell {
  float ground = 0;     // terrain height
  float water = 0;      // water surface level (0 where dry)
  uint32_t colour = 0;  // ground colour 0xRRGGBB
};

// Slots of the engine's mesh array.
inline constexpr int kMeshArraySlots = 13;
inline constexpr int kMeshVertex = 0;
inline constexpr int kMeshNormal = 1;
inline constexpr int kMeshColor = 3;
inline constexpr int kMeshIndex = 12;

// The ground (water = false) or water mesh of an n by n patch whose vertex
// (0, 0) stands at (x0, z0) with `step` world units between neighbours.
// Needs exactly n*n cells and n >= 2; anything else gives an empty Array.
engine::Array surface(const std::vector<PatchCell>& cells, std::size_t n, bool water, double x0,
                      double z0, double step);

}  // namespace extension
