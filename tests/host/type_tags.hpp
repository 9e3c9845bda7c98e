// The engine's value type tags under short names, for the test host and for
// the tests that call it through the getter.
#pragma once

#include "engine/gdextension.hpp"

namespace host::tags {

using Type = engine::gde::GDExtensionVariantType;

// The type of an empty Variant, and what a refused construction leaves behind.
inline constexpr Type kNil = engine::gde::GDEXTENSION_VARIANT_TYPE_NIL;
// The payload is a uint8_t, not a C++ bool.
inline constexpr Type kBool = engine::gde::GDEXTENSION_VARIANT_TYPE_BOOL;
inline constexpr Type kInt = engine::gde::GDEXTENSION_VARIANT_TYPE_INT;
inline constexpr Type kFloat = engine::gde::GDEXTENSION_VARIANT_TYPE_FLOAT;
// A tag apart from kStringName: the two convert into each other, yet a String and a name with the
// same text are not equal.
inline constexpr Type kString = engine::gde::GDEXTENSION_VARIANT_TYPE_STRING;
inline constexpr Type kVector2 = engine::gde::GDEXTENSION_VARIANT_TYPE_VECTOR2;
inline constexpr Type kVector2i = engine::gde::GDEXTENSION_VARIANT_TYPE_VECTOR2I;
inline constexpr Type kRect2 = engine::gde::GDEXTENSION_VARIANT_TYPE_RECT2;
inline constexpr Type kVector3 = engine::gde::GDEXTENSION_VARIANT_TYPE_VECTOR3;
// The host does not serve this type; the tests use it to see a refusal.
inline constexpr Type kTransform3D = engine::gde::GDEXTENSION_VARIANT_TYPE_TRANSFORM3D;
inline constexpr Type kColor = engine::gde::GDEXTENSION_VARIANT_TYPE_COLOR;
inline constexpr Type kStringName = engine::gde::GDEXTENSION_VARIANT_TYPE_STRING_NAME;
inline constexpr Type kRid = engine::gde::GDEXTENSION_VARIANT_TYPE_RID;
// An Object Variant without an object keeps this tag, though its text is the same as nil's.
inline constexpr Type kObject = engine::gde::GDEXTENSION_VARIANT_TYPE_OBJECT;
inline constexpr Type kDictionary = engine::gde::GDEXTENSION_VARIANT_TYPE_DICTIONARY;
inline constexpr Type kArray = engine::gde::GDEXTENSION_VARIANT_TYPE_ARRAY;
// is_packed tests the range from here to kPackedColor, so it relies on the engine numbering these
// nine tags without a gap. The engine's PackedVector4Array comes after kPackedColor and is outside
// that range.
inline constexpr Type kPackedByte = engine::gde::GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY;
inline constexpr Type kPackedInt32 = engine::gde::GDEXTENSION_VARIANT_TYPE_PACKED_INT32_ARRAY;
inline constexpr Type kPackedInt64 = engine::gde::GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY;
inline constexpr Type kPackedFloat32 = engine::gde::GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY;
inline constexpr Type kPackedFloat64 = engine::gde::GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT64_ARRAY;
inline constexpr Type kPackedString = engine::gde::GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY;
inline constexpr Type kPackedVector2 = engine::gde::GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR2_ARRAY;
inline constexpr Type kPackedVector3 = engine::gde::GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR3_ARRAY;
inline constexpr Type kPackedColor = engine::gde::GDEXTENSION_VARIANT_TYPE_PACKED_COLOR_ARRAY;

}  // namespace host::tags
