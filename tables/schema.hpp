// Member tables of the game data records. Each record type is a plain struct
// whose members are named as the JSON keys; beside it stands one member table
// (`schema<R>`) that lists the keys in declared order with a pointer to each
// member. The decoder, the writer and the tests walk these tables, so the kind
// of every member comes from its C++ type:
//   double            any JSON number
//   uint32_t/uint16_t an integer token within range
//   bool, std::string a JSON boolean / string
//   std::vector<T>    a JSON array of T
//   OrderedMap<T>     a JSON object of T, in document order
//   std::optional<T>  T, or absent / null
//   a record          a JSON object, or an array of its members in order
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace tables::schema {

template <class R, class M>
struct Member {
  using Record = R;
  using Type = M;
  std::string_view key;
  M R::*ptr;
};

template <class R, class... Ms>
struct Record {
  using Type = R;
  static constexpr size_t size = sizeof...(Ms);
  std::string_view name;  // the type name used in error texts
  std::tuple<Member<R, Ms>...> members;
};

template <class R, class M>
constexpr Member<R, M> member(std::string_view key, M R::*ptr) {
  return {key, ptr};
}

template <class R, class... Ms>
constexpr Record<R, Ms...> record(std::string_view name, Member<R, Ms>... members) {
  return {name, {members...}};
}

// A member whose key is its own name (record members bear the JSON keys).
#define TABLES_MEMBER(R, key) ::tables::schema::member(#key, &R::key)

// Specialised for every record type; the primary template marks "not a
// record".
template <class R>
inline constexpr std::nullptr_t of = nullptr;

template <class R>
concept IsRecord = !std::is_same_v<std::remove_cv_t<decltype(of<R>)>, std::nullptr_t>;

}  // namespace tables::schema
