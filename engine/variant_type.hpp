// The engine's value types by the numbers of its interface.
#pragma once

#include <cstdint>
#include <string_view>

namespace engine {

enum class VariantType : int32_t {
  Nil = 0,
  Bool = 1,
  Int = 2,
  Float = 3,
  String = 4,
  Vector2 = 5,
  Vector2i = 6,
  Rect2 = 7,
  Vector3 = 9,
  Color = 20,
  StringName = 21,
  RID = 23,
  Object = 24,
  Dictionary = 27,
  Array = 28,
  PackedByteArray = 29,
  PackedInt32Array = 30,
  PackedInt64Array = 31,
  PackedFloat32Array = 32,
  PackedFloat64Array = 33,
  PackedStringArray = 34,
  PackedVector2Array = 35,
  PackedVector3Array = 36,
  PackedColorArray = 37,
  Max = 39,
};

// The types the library exchanges with the engine, in the engine's order.
inline constexpr VariantType kUsedTypes[] = {
    VariantType::Nil,          VariantType::Bool,         VariantType::Int,
    VariantType::Float,        VariantType::String,       VariantType::Vector2,
    VariantType::Vector2i,     VariantType::Rect2,        VariantType::Vector3,
    VariantType::Color,        VariantType::StringName,   VariantType::RID,
    VariantType::Object,       VariantType::Dictionary,   VariantType::Array,
    VariantType::PackedByteArray,    VariantType::PackedInt32Array,
    VariantType::PackedFloat32Array, VariantType::PackedFloat64Array,
    VariantType::PackedStringArray,  VariantType::PackedVector2Array,
    VariantType::PackedVector3Array, VariantType::PackedColorArray,
};

// The engine's name of a type ("Nil", "bool", "int", "float", "String", ...).
std::string_view type_name(VariantType t) noexcept;

inline constexpr bool is_packed(VariantType t) {
  return t >= VariantType::PackedByteArray && t <= VariantType::PackedColorArray;
}

}  // namespace engine
