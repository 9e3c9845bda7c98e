// The generic writer of the game data records: walks the same member tables
// as the decoder and turns a decoded record back into a JSON value (record
// members in declared order, absent optional members left out, maps and
// lists in order). Used by tests and tools to compare decoded data with
// other readings of the documents.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "json/value.hpp"
#include "tables/decode.hpp"
#include "tables/schema.hpp"

namespace tables {

template <class T>
json::Value to_value(const T& v);

namespace writing {

template <class R, size_t... I>
json::Object record_to_object(const R& rec, std::index_sequence<I...>) {
  json::Object out;
  const auto put = [&](const auto& m) {
    const auto& field = rec.*(m.ptr);
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (decoding::IsOptional<F>::value) {
      if (field) out.insert_or_assign(std::string(m.key), to_value(*field));
    } else {
      out.insert_or_assign(std::string(m.key), to_value(field));
    }
  };
  (put(std::get<I>(schema::of<R>.members)), ...);
  return out;
}

}  // namespace writing

template <class T>
json::Value to_value(const T& v) {
  if constexpr (std::is_same_v<T, double>) {
    return json::Value(v);
  } else if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, uint16_t>) {
    return json::Value(static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return json::Value(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json::Value(v);
  } else if constexpr (std::is_same_v<T, EnumEntry>) {
    if (const auto n = v.number()) return json::Value(static_cast<uint64_t>(*n));
    return json::Value(*v.text());
  } else if constexpr (decoding::IsOptional<T>::value) {
    return v ? to_value(*v) : json::Value();
  } else if constexpr (decoding::IsVector<T>::value) {
    json::Array out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(to_value(item));
    return json::Value(std::move(out));
  } else if constexpr (decoding::IsMap<T>::value) {
    json::Object out;
    for (const auto& [key, item] : v) out.insert_or_assign(key, to_value(item));
    return json::Value(std::move(out));
  } else {
    static_assert(schema::IsRecord<T>, "no writing rule for this member type");
    using L = decoding::Layout<T>;
    return json::Value(writing::record_to_object(v, std::make_index_sequence<L::size>{}));
  }
}

}  // namespace tables
