/*
 * Turns loosely typed script values into typed spans and views for the intakes. A caller first
 * looks up its keys with find(), then passes each pointer, which may be null, to the reader for
 * the type it wants. Array readers share one path that points straight into the value when the
 * type already fits and otherwise fills a holder supplied by the caller. What they return
 * therefore lives only as long as the dictionary and those holders stay unchanged.
 */
#include "extension/crowd_read.hpp"

#include <algorithm>

namespace extension::crowd_read {

namespace {

// Maps a packed type to its Variant tag. A type newly used with as_packed needs its own
// specialisation, or Nil would be asked for as the target.
template <typename P>
constexpr engine::VariantType kPackedType = engine::VariantType::Nil;
template <>
constexpr engine::VariantType kPackedType<engine::PackedInt32Array> = engine::VariantType::PackedInt32Array;
template <>
constexpr engine::VariantType kPackedType<engine::PackedFloat32Array> = engine::VariantType::PackedFloat32Array;
template <>
constexpr engine::VariantType kPackedType<engine::PackedStringArray> = engine::VariantType::PackedStringArray;

// The value as a P: itself, or converted into `converted` (directly from an
// Array, through an Array from another packed type). Null when it does not
// convert.
template <typename P>
const P* as_packed(const engine::Variant* v, P& converted) {
  if (v == nullptr) return nullptr;
  // The common case copies nothing: the result points into the Variant and `converted` stays
  // untouched.
  if (const P* p = v->get_if<P>()) return p;
  engine::Variant out;
  if (v->type() == engine::VariantType::Array) {
    if (!v->convert_strict(kPackedType<P>, out)) return nullptr;
  } else if (engine::is_packed(v->type())) {
    engine::Variant array;
    if (!v->convert_strict(engine::VariantType::Array, array) || !array.convert_strict(kPackedType<P>, out))
      return nullptr;
  } else {
    return nullptr;
  }
  // Moves the elements to the caller's holder, because `out` ends with this function and the
  // returned pointer must outlast it.
  converted = *out.get_if<P>();
  return &converted;
}

}  // namespace

void find(const engine::Dictionary& frame, std::span<const std::string_view> names,
          std::span<const engine::Variant*> out) {
  // Clears every output first, so entries beyond the list of names are null too.
  std::fill(out.begin(), out.end(), nullptr);
  const std::size_t wanted = std::min(names.size(), out.size());
  for (std::size_t k = 0; k < wanted; ++k) out[k] = frame.find(engine::Variant(engine::String(names[k])));
}

// No number conversion takes place: a float 3.0 reads as 0, just like a missing value.
int64_t integer(const engine::Variant* v) {
  const int64_t* p = v ? v->get_if<int64_t>() : nullptr;
  return p ? *p : 0;
}

// The view points into `out`, which must stay unchanged while the view is in use. Clearing it on a
// missing value keeps the previous call's text from showing through.
std::string_view text(const engine::Variant* v, std::string& out) {
  const engine::String* p = v ? v->get_if<engine::String>() : nullptr;
  if (p)
    p->utf8_into(out);
  else
    out.clear();
  return out;
}

std::optional<bool> boolean(const engine::Variant* v) {
  const bool* p = v ? v->get_if<bool>() : nullptr;
  return p ? std::optional<bool>(*p) : std::nullopt;
}

std::span<const int32_t> ints(const engine::Variant* v, engine::PackedInt32Array& converted) {
  const engine::PackedInt32Array* p = as_packed(v, converted);
  return p ? p->span() : std::span<const int32_t>();
}

std::span<const float> floats(const engine::Variant* v, engine::PackedFloat32Array& converted) {
  const engine::PackedFloat32Array* p = as_packed(v, converted);
  return p ? p->span() : std::span<const float>();
}

std::span<const engine::String> texts(const engine::Variant* v, engine::PackedStringArray& converted) {
  const engine::PackedStringArray* p = as_packed(v, converted);
  return p ? p->span() : std::span<const engine::String>();
}

std::span<const std::string_view> text_views(const engine::Variant* v, engine::PackedStringArray& converted,
                                             std::vector<std::string>& store, std::vector<std::string_view>& views) {
  const std::span<const engine::String> list = texts(v, converted);
  // Grown before any view is taken, because a resize in the loop could move the strings and leave
  // earlier views dangling. It never shrinks: after 50 texts, a list of 30 leaves 20 old strings
  // behind, and no view covers them.
  if (store.size() < list.size()) store.resize(list.size());
  views.clear();
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].utf8_into(store[i]);
    views.push_back(store[i]);
  }
  return views;
}

}  // namespace extension::crowd_read
