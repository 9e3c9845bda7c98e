/*
 * Splits keys made of a prefix, a settlement, a colon and a number, and indexes bodies by the last
 * two. Each build starts from an empty map, and lookups answer from the latest build.
 */
#include "netclient/villagers/keys.hpp"

#include <limits>

namespace villagers_net {

std::optional<Indexed> parse_indexed(std::string_view key, std::string_view prefix) noexcept {
  if (!key.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = key.substr(prefix.size());
  // Splitting at the last colon lets a settlement contain colons: after the prefix, "a:b:7" gives
  // "a:b" and 7.
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = rest.substr(colon + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t index = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the index can't wrap: after 1844674407370955161 a 5 still fits,
    // a 6 is refused.
    if (index > (kMax - digit) / 10) return std::nullopt;
    index = index * 10 + digit;
  }
  return Indexed{rest.substr(0, colon), index};
}

void Twins::build(std::span<const zelk::Body> bodies) {
  map_.clear();
  for (const zelk::Body& b : bodies) {
    const auto k = parse_indexed(b.key, kTwinPrefix);
    if (!k) continue;
    const villagers::Twin twin{static_cast<double>(b.x), static_cast<double>(b.z), (b.flags & 1u) != 0};
    // Keys ending in "7", "07" or "+7" parse alike, and the later body wins.
    const auto it = map_.find(*k);
    if (it != map_.end()) it->second = twin;
    else map_.emplace(Key{std::string(k->settlement), k->index}, twin);
  }
}

std::optional<villagers::Twin> Twins::find(std::string_view settlement, uint64_t index) const {
  const auto it = map_.find(Indexed{settlement, index});
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

}  // namespace villagers_net
