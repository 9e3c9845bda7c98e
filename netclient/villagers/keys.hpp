// The texts that name a villager across the network and the crowd: "vil:"
// keys of the drawn villagers and "cit:" keys of the network bodies that
// mirror them (twins), both a prefix, a settlement id, a last ':' and an
// index; and the table of twins found in one frame's body list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "netclient/views/world.hpp"
#include "sim/villagers/place.hpp"

namespace villagers_net {

inline constexpr std::string_view kVillagerPrefix = "vil:";
inline constexpr std::string_view kTwinPrefix = "cit:";

// A settlement id and a villager index.
struct Indexed {
  std::string_view settlement;
  uint64_t index = 0;
  friend bool operator==(const Indexed&, const Indexed&) = default;
};

// Splits `key` into `prefix`, a settlement id (which may itself hold ':')
// and, after the last ':', an unsigned decimal index: digits only after an
// optional single '+', at least one, within 64 bits. None for anything
// else. The id borrows from `key`.
std::optional<Indexed> parse_indexed(std::string_view key, std::string_view prefix) noexcept;

// The twins of one frame's body list, by (settlement, index). Reused frame
// after frame so that its buckets are not reallocated.
class Twins {
 public:
  // Replaces the table: each body whose key parses as a "cit:" key, in list
  // order, a later body replacing an earlier one of the same villager. A
  // twin stands at the body's position and is dead when the body's flag
  // bit 0 is set.
  void build(std::span<const zelk::Body> bodies);
  std::optional<villagers::Twin> find(std::string_view settlement, uint64_t index) const;
  size_t size() const noexcept { return map_.size(); }

 private:
  struct Key {
    std::string settlement;
    uint64_t index = 0;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(const Key& k) const noexcept { return (*this)(Indexed{k.settlement, k.index}); }
    size_t operator()(const Indexed& k) const noexcept {
      return std::hash<std::string_view>{}(k.settlement) ^ (k.index * 0x9E3779B97F4A7C15ull);
    }
  };
  struct Eq {
    using is_transparent = void;
    static Indexed view(const Key& k) noexcept { return {k.settlement, k.index}; }
    static Indexed view(const Indexed& k) noexcept { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return view(a) == view(b);
    }
  };
  std::unordered_map<Key, villagers::Twin, Hash, Eq> map_;
};

}  // namespace villagers_net
