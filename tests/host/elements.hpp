// Packed array elements as Variants: the Variant type of each element type,
// and the strict conversions between the two.
#pragma once

#include <type_traits>

#include "tests/host/variant.hpp"

namespace host::detail {

// int for the integer elements, float for the real ones, else the element's own type.
template <typename T>
inline constexpr Type element_variant_type = std::is_integral_v<T>         ? kInt
                                             : std::is_floating_point_v<T> ? kFloat
                                                                           : type_of<T>;

template <typename T>
Variant element_to_variant(const T& e) {
  if constexpr (std::is_integral_v<T>)
    return Variant(static_cast<int64_t>(e));
  else if constexpr (std::is_floating_point_v<T>)
    return Variant(static_cast<double>(e));
  else
    return Variant(e);
}

// Converts v strictly to the element type; integers keep their low bits and
// reals round to the element's width, as the engine stores them.
template <typename T>
bool element_from_variant(const Variant& v, T& out) {
  Variant c;
  if (!convert(v, element_variant_type<T>, c)) return false;
  if constexpr (std::is_integral_v<T>)
    out = static_cast<T>(c.as<int64_t>());
  else if constexpr (std::is_floating_point_v<T>)
    out = static_cast<T>(c.as<double>());
  else
    out = c.as<T>();
  return true;
}

}  // namespace host::detail
