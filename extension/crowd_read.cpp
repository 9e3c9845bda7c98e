#include "extension/crowd_read.hpp"

#include <algorithm>

namespace extension::crowd_read {

namespace {

template <typename P>
constexpr engine::VariantType kPackedType = engine::VariantType::Nil;
template <>
constexpr engine::VariantType kPackedType<engine::PackedInt32Array> = engine::VariantType::PackedInt32Array;
template <>
constexpr engine::VariantType kPackedType<engine::PackedFloat32Array> = engine::VariantType::PackedFloat32Array;
template <>
constexpr engine::VariantType kPackedType<engine::PackedStringArray> = engine::VariantType::PackedStringArray;

bool is_packed(engine::VariantType t) {
  return t >= engine::VariantType::PackedByteArray && t <= engine::VariantType::PackedColorArray;
}

// The value as a P: itself, or converted into `converted` (directly from an
// Array, through an Array from another packed type). Null when it does not
// convert.
template <typename P>
const P* as_packed(const engine::Variant* v, P& converted) {
  if (v == nullptr) return nullptr;
  if (const P* p = v->get_if<P>()) return p;
  engine::Variant out;
  if (v->type() == engine::VariantType::Array) {
    if (!v->convert_strict(kPackedType<P>, out)) return nullptr;
  } else if (is_packed(v->type())) {
    engine::Variant array;
    if (!v->convert_strict(engine::VariantType::Array, array) || !array.convert_strict(kPackedType<P>, out))
      return nullptr;
  } else {
    return nullptr;
  }
  converted = *out.get_if<P>();
  return &converted;
}

}  // namespace

void find(const engine::Dictionary& frame, std::span<const std::string_view> names,
          std::span<const engine::Variant*> out) {
  std::fill(out.begin(), out.end(), nullptr);
  const std::size_t wanted = std::min(names.size(), out.size());
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const engine::String* key = frame.key_at(i).get_if<engine::String>();
    if (key == nullptr) continue;
    const std::string_view name = key->utf8();
    for (std::size_t k = 0; k < wanted; ++k) {
      if (names[k] == name) {
        out[k] = &frame.value_at(i);
        break;
      }
    }
  }
}

int64_t integer(const engine::Variant* v) {
  const int64_t* p = v ? v->get_if<int64_t>() : nullptr;
  return p ? *p : 0;
}

std::string_view text(const engine::Variant* v) {
  const engine::String* p = v ? v->get_if<engine::String>() : nullptr;
  return p ? std::string_view(p->utf8()) : std::string_view();
}

std::optional<bool> boolean(const engine::Variant* v) {
  const bool* p = v ? v->get_if<bool>() : nullptr;
  return p ? std::optional<bool>(*p) : std::nullopt;
}

std::span<const int32_t> ints(const engine::Variant* v, engine::PackedInt32Array& converted) {
  const engine::PackedInt32Array* p = as_packed(v, converted);
  return p ? std::span<const int32_t>(p->ptr(), p->size()) : std::span<const int32_t>();
}

std::span<const float> floats(const engine::Variant* v, engine::PackedFloat32Array& converted) {
  const engine::PackedFloat32Array* p = as_packed(v, converted);
  return p ? std::span<const float>(p->ptr(), p->size()) : std::span<const float>();
}

const engine::PackedStringArray* texts(const engine::Variant* v, engine::PackedStringArray& converted) {
  return as_packed(v, converted);
}

}  // namespace extension::crowd_read
