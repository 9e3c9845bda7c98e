// The heap storage behind Dictionary and Array handles.
#pragma once

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tests/host/variant.hpp"

namespace host::detail {

// Entries in insertion order, each at a stable address (a pointer to a value
// stays valid while other entries come and go), found through a hash index.
struct Dictionary::Node {
  using Entry = std::pair<Variant, Variant>;
  int64_t refs = 1;
  std::vector<std::unique_ptr<Entry>> entries;
  std::unordered_multimap<uint64_t, std::size_t> index;  // key hash -> position

  Variant* find(const Variant& key);
  // The value under key, inserted as nil at the end when absent.
  Variant& at(const Variant& key);
  bool erase(const Variant& key);
  void clear();
};

struct Array::Node {
  int64_t refs = 1;
  std::vector<Variant> items;
};

// A shallow copy in a new container.
Dictionary duplicate(const Dictionary& d);
Array duplicate(const Array& a);

}  // namespace host::detail
