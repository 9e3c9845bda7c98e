// An insertion-ordered text map for the game data: lookups are hash lookups,
// iteration follows the order in which keys first appeared in the document.
// Read-only once the data is built; safe to read from any number of threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

namespace tables {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class T>
class OrderedMap {
 public:
  using mapped_type = T;
  using Entry = std::pair<std::string, T>;
  using Map = tsl::ordered_map<std::string, T, TextHash, std::equal_to<>, std::allocator<Entry>,
                               std::vector<Entry>>;
  using const_iterator = typename Map::const_iterator;

  // The value stored under `key`, or nullptr when the key is absent.
  const T* find(std::string_view key) const noexcept {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  const_iterator begin() const noexcept { return map_.begin(); }
  const_iterator end() const noexcept { return map_.end(); }
  // The entry at position `i` in document order (i < size()).
  const Entry& nth(size_t i) const noexcept { return *(map_.begin() + static_cast<std::ptrdiff_t>(i)); }

  // A repeated key keeps the place where it first appeared and takes the new
  // value.
  void set(std::string key, T value) { map_.insert_or_assign(std::move(key), std::move(value)); }
  void reserve(size_t n) { map_.reserve(n); }

  // Equal when both hold the same entries in the same order.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    if (a.size() != b.size()) return false;
    auto ib = b.begin();
    for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib)
      if (!(ia->first == ib->first) || !(ia->second == ib->second)) return false;
    return true;
  }

 private:
  Map map_;
};

}  // namespace tables
