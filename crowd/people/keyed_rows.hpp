// Rows kept by key in parallel arrays (a record per row and what is drawn
// of it), with a map from key to row: what the people and soldier feeds
// share. Internal to the crowd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace people {

// Drops every row whose entry was not seen in frame `frame`. A dropped row
// takes the last row in its place (the order of rows is not kept), and the
// index follows the moved key. `Entry` has `key` and `seen`; `index` maps
// each key to its row.
template <typename Entry, typename Item, typename Index>
void drop_unseen_rows(std::vector<Entry>& entries, std::vector<Item>& items, Index& index, uint64_t frame) {
  for (std::size_t i = 0; i < entries.size();) {
    if (entries[i].seen == frame) {
      ++i;
      continue;
    }
    index.erase(entries[i].key);
    const std::size_t last = entries.size() - 1;
    if (i != last) {
      entries[i] = std::move(entries[last]);
      items[i] = std::move(items[last]);
      index.find(entries[i].key)->second = static_cast<uint32_t>(i);
    }
    entries.pop_back();
    items.pop_back();
  }
}

}  // namespace people
