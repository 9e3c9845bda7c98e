// Realm rulers: a stable index into the 12-colour ruler palette for every
// realm id, so that banners, body colours and map colours of one realm agree
// everywhere. Indices set by the scripts win; then every owner of a
// replicated settlement takes its place in the sorted list of owners seen so
// far; any other numeric id gets a colour computed from its number.
//
// Lives as long as the engine object that holds it (a new session keeps it).
// Main thread only.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "netclient/schema.hpp"
#include "tables/ordered_map.hpp"

namespace zelk {

// A realm id read as a number: Unicode white space trimmed from both ends,
// then an optional sign and either decimal digits with an optional fraction
// and exponent, or "inf", "infinity" or "nan" in any case. Hexadecimal and
// other forms are no numbers. "-nan" is a not-a-number with its sign set.
std::optional<double> parse_id(std::string_view text);

// The order of realm ids: two ids that both read as different numbers
// compare by value (IEEE total order, so "2" < "10"); otherwise the texts
// compare byte by byte, a prefix first ("1" < "1.0", "10" < "x").
std::weak_ordering by_id(std::string_view a, std::string_view b);

class Rulers {
 public:
  static constexpr uint32_t kPalette = 12;
  using Fixed = std::unordered_map<std::string, uint32_t, tables::TextHash, std::equal_to<>>;

  // Learns the owners of the replicated settlements ("settlements" entries,
  // their "owner" text). Call every frame while a state is decoded.
  void update(const schema::Decoder& d);

  // The palette index (0 to 11) of a realm id, or none: the scripts' index
  // first (wrapped to the palette), then the id's place among the owners,
  // then a colour computed from the id's number; none for an empty id or one
  // that is no number.
  std::optional<uint32_t> colour(std::string_view id) const;

  // Replaces the scripts' indices as a whole.
  void set_fixed(Fixed fixed) { fixed_ = std::move(fixed); }
  const Fixed& fixed() const noexcept { return fixed_; }
  // Every owner seen so far, sorted with `by_id`; never shrinks.
  const std::vector<std::string>& order() const noexcept { return order_; }

 private:
  std::vector<std::string> order_;
  std::unordered_map<std::string, uint32_t, tables::TextHash, std::equal_to<>> place_;  // owner -> place in order_
  Fixed fixed_;
};

}  // namespace zelk
