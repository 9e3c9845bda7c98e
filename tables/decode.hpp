// The one generic decoder of the game data records. It walks the member
// tables of `tables/schema.hpp`, so every record accepts the object form and
// the array form and reports the unknown, duplicate, missing, invalid-length,
// invalid-type, invalid-value and trailing-characters errors from one place.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "tables/ordered_map.hpp"
#include "tables/records/world.hpp"
#include "tables/schema.hpp"

namespace tables {
namespace decoding {

// These traits let read_value pick a decoding rule at compile time: false in general, true for the
// one container each specialisation matches.
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<OrderedMap<T>> : std::true_type {};
// Also decides which record members may be left out, through optional_of.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The readers of plain values. Each returns false on failure with the message kept in the reader,
// so callers just pass the false on.
bool read_f64(json::Reader& r, double& out);
bool read_u32(json::Reader& r, uint32_t& out);
bool read_u16(json::Reader& r, uint16_t& out);
bool read_bool(json::Reader& r, bool& out);
bool read_text(json::Reader& r, std::string& out);
bool read_enum_entry(json::Reader& r, EnumEntry& out);

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string struct_expectation(std::string_view name);
std::string length_expectation(std::string_view name, size_t members);

// What a value of type T is expected to be, in type errors.
template <class T>
std::string expecting() {
  // An optional reports the type it holds, since that is what a present value must be. The last
  // branch takes whatever matched nothing above it.
  if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (IsVector<T>::value) return "a sequence";
  else if constexpr (IsMap<T>::value) return "a map";
  else if constexpr (IsOptional<T>::value) return expecting<typename T::value_type>();
  else if constexpr (schema::IsRecord<T>) return struct_expectation(schema::of<T>.name);
  else return "untagged enum EnumEntry";
}

// Declared ahead because the decoding is recursive: read_record calls read_member, which calls
// read_value, which calls read_record again for a nested record.
template <class T>
bool read_value(json::Reader& r, T& out);

template <class R, size_t... I>
constexpr auto keys_of(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(schema::of<R>.members).key...};
}

template <class R, size_t... I>
constexpr auto optional_of(std::index_sequence<I...>) {
  return std::array<bool, sizeof...(I)>{
      IsOptional<typename std::tuple_element_t<I, std::remove_cvref_t<decltype(schema::of<R>.members)>>::Type>::value...};
}

// The compile-time view of one record type. keys and optional share one index, the member's
// position in the schema, which is also its position in the array form.
template <class R>
struct Layout {
  static constexpr size_t size = std::remove_cvref_t<decltype(schema::of<R>)>::size;
  static constexpr auto keys = keys_of<R>(std::make_index_sequence<size>{});
  static constexpr auto optional = optional_of<R>(std::make_index_sequence<size>{});
};

// Decodes the value of member `index` of `out`.
template <class R, size_t... I>
bool read_member(json::Reader& r, R& out, size_t index, std::index_sequence<I...>) {
  bool ok = false;
  (void)((index == I ? (ok = read_value(r, out.*(std::get<I>(schema::of<R>.members).ptr)), true)
                     : false) ||
         ...);
  return ok;
}

// Accepts an object with its keys in any order or an array in schema order. Members are written
// into out as they are read, so after a failure out may be partly filled and should be dropped.
template <class R>
bool read_record(json::Reader& r, R& out) {
  using L = Layout<R>;
  constexpr auto seq = std::make_index_sequence<L::size>{};
  const json::Token t = r.peek();
  if (t == json::Token::Object) {
    if (!r.begin_object()) return false;
    std::bitset<L::size> seen;
    std::string_view key;
    for (bool first = true;;) {
      const json::Step s = r.next_key(first, key);
      if (s == json::Step::Error) return false;
      if (s == json::Step::End) break;
      size_t index = 0;
      while (index < L::size && L::keys[index] != key) ++index;
      // Checked before the value is read, so an unknown or repeated key is reported ahead of any
      // error in its value.
      if (index == L::size) return r.fail(unknown_field(key, L::keys));
      if (seen[index]) return r.fail("duplicate field `" + std::string(key) + "`");
      seen.set(index);
      if (!read_member(r, out, index, seq)) return false;
    }
    // Runs once the object has ended and names the first missing member in schema order, not in
    // text order. An optional member that was left out keeps whatever out held before.
    for (size_t i = 0; i < L::size; ++i)
      if (!seen[i] && !L::optional[i]) return r.fail("missing field `" + std::string(L::keys[i]) + "`");
    return true;
  }
  if (t == json::Token::Array) {
    if (!r.begin_array()) return false;
    bool first = true;
    bool ended = false;
    // With three members of which the last is optional, an array of two is accepted. An array of
    // one ends at i = 1, a required member, and fails with "invalid length 1". The reported number
    // is the index of the first required member without a value, so it can exceed the elements
    // present when optional ones lie between.
    for (size_t i = 0; i < L::size; ++i) {
      if (!ended) {
        const json::Step s = r.next_element(first);
        if (s == json::Step::Error) return false;
        ended = s == json::Step::End;
      }
      if (ended) {
        // An optional member missing at the end reads as none; a required
        // one ends the record.
        if (L::optional[i]) continue;
        return r.fail("invalid length " + std::to_string(i) + ", expected " +
                      length_expectation(schema::of<R>.name, L::size));
      }
      if (!read_member(r, out, i, seq)) return false;
    }
    // If the end was already met inside the loop, the array has been closed and must not be asked
    // for another element. Otherwise one more step is needed, both to consume the end and to
    // reject extra elements.
    if (!ended) {
      const json::Step s = r.next_element(first);
      if (s == json::Step::Error) return false;
      if (s == json::Step::Item) return r.fail("trailing characters");
    }
    return true;
  }
  return r.fail_type(struct_expectation(schema::of<R>.name));
}

// Picks the rule for T at compile time and recurses for optionals, vectors, maps and records.
template <class T>
bool read_value(json::Reader& r, T& out) {
  if constexpr (std::is_same_v<T, double>) {
    return read_f64(r, out);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return read_u32(r, out);
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return read_u16(r, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(r, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_text(r, out);
  } else if constexpr (std::is_same_v<T, EnumEntry>) {
    return read_enum_entry(r, out);
  } else if constexpr (IsOptional<T>::value) {
    if (r.peek() == json::Token::Null) {
      out.reset();
      return r.read_null();
    }
    // emplace builds the inner value first and decodes straight into it, so after a failure the
    // optional is set but may be incomplete.
    return read_value(r, out.emplace());
  } else if constexpr (IsVector<T>::value) {
    if (r.peek() != json::Token::Array) return r.fail_type("a sequence");
    if (!r.begin_array()) return false;
    // Old elements are dropped, so a decoded vector replaces the content; the map branch below
    // adds to what is there.
    out.clear();
    for (bool first = true;;) {
      const json::Step s = r.next_element(first);
      if (s == json::Step::Error) return false;
      if (s == json::Step::End) return true;
      // The element is appended before it is read, which spares a move but leaves a partial last
      // element on failure.
      out.emplace_back();
      if (!read_value(r, out.back())) return false;
    }
  } else if constexpr (IsMap<T>::value) {
    if (r.peek() != json::Token::Object) return r.fail_type("a map");
    if (!r.begin_object()) return false;
    std::string_view key;
    for (bool first = true;;) {
      const json::Step s = r.next_key(first, key);
      if (s == json::Step::Error) return false;
      if (s == json::Step::End) return true;
      std::string k(key);  // the key view dies with the next string read
      typename T::mapped_type value{};
      if (!read_value(r, value)) return false;
      // Stored only once its value has decoded. A repeated key reaches set again; unlike a record,
      // a map raises no duplicate error here.
      out.set(std::move(k), std::move(value));
    }
  } else {
    // A member type without a rule stops the build here instead of failing at run time.
    static_assert(schema::IsRecord<T>, "no decoding rule for this member type");
    return read_record(r, out);
  }
}

}  // namespace decoding

// The fatal-error text of a document that does not fit its records.
std::string misfit_message(std::string_view name, std::string_view error);

// Decodes `text` as one value of T; the error is the reader's message with
// its position.
template <class T>
std::expected<T, std::string> decode_text(std::string_view text) {
  json::Reader r(text);
  T out{};
  // finish runs only after the value has decoded, so the first error is the one returned. The
  // partly filled out is discarded with it.
  if (!decoding::read_value(r, out) || !r.finish()) return std::unexpected(r.error());
  return out;
}

// Decodes the document called `name`; the error is the full message
// ("tables/data/<name>.json doesn't fit its struct: ... at line L column C").
template <class T>
std::expected<T, std::string> decode(std::string_view name, std::string_view text) {
  // Keeps the reader's message with its position and puts the document's name in front of it.
  auto res = decode_text<T>(text);
  if (!res) return std::unexpected(misfit_message(name, res.error()));
  return res;
}

}  // namespace tables
