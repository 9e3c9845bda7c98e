// Rows kept by key in parallel arrays (a record per row and what is drawn
// of it), with a map from key to row, and the queue of delayed events for
// those keys: what the people and soldier feeds share. Internal to the
// crowd.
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

// An ordered queue of delayed events that keeps its slots (and their key
// buffers) for reuse, so that a steady stream of events does not allocate.
template <class T>
class EventQueue {
 public:
  std::size_t size() const { return live_; }
  // A slot at the back, holding whatever an earlier event left in it: the
  // caller sets every field.
  T& push() {
    if (live_ == slots_.size()) slots_.emplace_back();
    return slots_[live_++];
  }
  // Calls `due(item)` on every item in queue order; an item for which it
  // answers true leaves the queue, and `apply(item)` runs on it at once.
  // The others keep their order.
  template <class Due, class Apply>
  void drain(Due&& due, Apply&& apply) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < live_; ++i) {
      if (due(slots_[i])) {
        apply(slots_[i]);
      } else {
        // Swap rather than move, so that every slot keeps a key buffer.
        if (kept != i) std::swap(slots_[kept], slots_[i]);
        ++kept;
      }
    }
    live_ = kept;
  }

 private:
  std::vector<T> slots_;
  std::size_t live_ = 0;
};

}  // namespace people
