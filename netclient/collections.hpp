// The values of the replicated state and the two collections that hold
// them: the entries of a map, with the wire indexes the server names its
// keys by, and the items of an array. Both keep every operation a patch can
// ask for at constant or logarithmic cost (amortised), so that decoding a
// patch costs time in proportion to the patch, whatever the size of the
// collections it touches or the length of their keys.
//
// Readers see plain sequences: iteration in order, size, and (for arrays)
// indexing. Engine main thread only, like the decoder that owns them.
//
// Every operation either completes or, when memory runs out
// (std::bad_alloc), leaves the collection exactly as it was: what may fail
// is made first, aside, and then put in place by steps that cannot fail. A
// rebuild that only serves speed (a compaction, the reference index of an
// array) is skipped or dropped when its memory cannot be had, and the
// collection holds the same items without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"

namespace schema {

// Hashes of the keys that the server chooses (refIds, type ids, wire
// indexes, map key texts), keyed by random values drawn once per process:
// a hostile stream cannot pick keys that all land in one bucket of a hash
// table and so turn every lookup into a scan.
uint64_t draw_hash_key();  // 64 random bits
inline uint64_t hash_key() {
  static const uint64_t key = draw_hash_key();
  return key;
}
// For the standard tables (prime bucket counts): the id XORed with a random
// key. Ids that share a bucket can no longer be chosen ahead, while ids
// close together stay in buckets close together: the decoder's lookups
// follow runs of neighbouring refIds, and a hash that scatters them made a
// full state half again as slow to decode, from cache misses.
struct IdHash {
  size_t operator()(uint32_t id) const noexcept { return id ^ static_cast<uint32_t>(hash_key() >> 32); }
};
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept;
};

}  // namespace schema

#if defined(__GLIBCXX__)
// Keyed text hashes cost more than the library's own: have its tables keep
// each key's hash rather than compute it again when they grow.
template <>
struct std::__is_fast_hash<schema::TextHash> : std::false_type {};
#endif

namespace schema {

// A reference to another object of the state.
struct Ref {
  uint32_t id;
  friend bool operator==(const Ref&, const Ref&) = default;
};

// A value in the state: a JSON primitive or a reference.
using Val = std::variant<json::Value, Ref>;

inline const Ref* as_ref(const Val& v) noexcept { return std::get_if<Ref>(&v); }
inline const json::Value* as_prim(const Val& v) noexcept { return std::get_if<json::Value>(&v); }

// The entries of a replicated map in the order their keys were first set,
// and the wire indexes bound to their keys.
//
// Keys are held once per distinct text, with the number of wire indexes
// bound to them, so that an operation that names its key by index reaches
// the entry without hashing or comparing the text (a hostile key can be
// megabytes long). Removing an entry leaves a hole that a later compaction
// reclaims, so that removals from large maps stay cheap.
class MapEntries {
 public:
  using Pair = std::pair<std::string, Val>;

  class const_iterator {
   public:
    using value_type = Pair;
    using reference = const Pair&;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return owner_->items_[i_]; }
    const Pair* operator->() const { return &owner_->items_[i_]; }
    const_iterator& operator++() {
      ++i_;
      skip();
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    friend class MapEntries;
    const_iterator(const MapEntries* owner, size_t i) : owner_(owner), i_(i) { skip(); }
    void skip() {
      while (i_ < owner_->items_.size() && owner_->owner_of_[i_] == nullptr) ++i_;
    }
    const MapEntries* owner_ = nullptr;
    size_t i_ = 0;
  };

  MapEntries() = default;
  MapEntries(const MapEntries& other);
  MapEntries& operator=(const MapEntries& other);
  MapEntries(MapEntries&&) noexcept = default;
  MapEntries& operator=(MapEntries&&) noexcept = default;

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, items_.size()}; }
  size_t size() const { return items_.size() - holes_; }
  bool empty() const { return size() == 0; }

  // By key text (hashes the text).
  const Val* find(const std::string& key) const;
  // Sets the value of a key; a known key keeps its place, a new one goes last.
  void set(const std::string& key, Val v);
  // Removes a key's entry; false when it had none.
  bool erase(const std::string& key) noexcept;
  // Removes every entry and every wire index.
  void clear() noexcept;

  // By wire index, in constant time.
  // Binds a wire index to a key text, replacing the key it named before.
  void bind(uint32_t index, std::string key);
  // Forgets a wire index (its key's entry stays).
  void unbind(uint32_t index) noexcept;
  // The key text a wire index names, or null.
  const std::string* key_of(uint32_t index) const;
  // The entry of the key a wire index names; null when the index names no
  // key or the key has no entry.
  const Val* find_at(uint32_t index) const;
  // Sets the entry of the key a wire index names (nothing when it names none).
  void set_at(uint32_t index, Val v);
  // Removes the entry of the key a wire index names, keeping the index.
  void erase_at(uint32_t index) noexcept;

 private:
  static constexpr uint32_t kNoEntry = UINT32_MAX;
  struct KeyState {
    uint32_t pos = kNoEntry;  // position in items_
    uint32_t bound = 0;       // wire indexes naming the key
  };
  using Keys = std::unordered_map<std::string, KeyState, TextHash, std::equal_to<>>;
  using KeyNode = Keys::value_type;

 public:
  // A key text made ready for one operation that may bind it: its text is
  // hashed once, here. Until the operation binds it or gives it an entry,
  // a new key is seen by nothing; `cancel` forgets it again.
  class Key {
   public:
    explicit operator bool() const noexcept { return node_ != nullptr; }

   private:
    friend class MapEntries;
    KeyNode* node_ = nullptr;
  };
  Key ready(std::string key);
  void cancel(Key& key) noexcept;
  // The entry of a readied key, or null.
  const Val* find(const Key& key) const noexcept;
  // One map operation of a patch, as a single step: binds `index` to `key`
  // when one is given (else the key is the one `index` names, if any);
  // then, with `remove`, removes that key's entry and forgets `index`; then
  // sets the key's entry to `v` when there is one: in its place, or last
  // for a key with no entry (after a removal too). Nothing happens when no
  // key is known. The key is used up (left empty) when the step completes;
  // `v` is moved from only then.
  void apply(uint32_t index, Key& key, bool remove, std::optional<Val>&& v);

 private:
  void room_for_one();
  void put(KeyNode& node, Val&& v);
  void place_last(Pair&& pair, KeyNode& node) noexcept;
  Pair take_entry(KeyNode& node) noexcept;
  void drop_entry(KeyNode& node) noexcept;
  void forget_if_unused(KeyNode& node) noexcept;
  void compact_if_sparse() noexcept;
  void compact() noexcept;

  // In entry order; a removed entry leaves a hole (null owner).
  std::vector<Pair> items_;
  std::vector<KeyNode*> owner_of_;
  size_t holes_ = 0;
  // Every key that has an entry or a wire index, and for the length of one
  // operation a key readied for it (element addresses are stable: the
  // table is node-based).
  Keys keys_;
  std::unordered_map<uint32_t, KeyNode*, IdHash> index_;
};

// The cells of an array run that hold a reference, by refId: a flat table
// for the refIds held by one cell (the usual case: no allocation per cell),
// an ordered set of cells for those held by several.
class RefIndex {
 public:
  // Room for n refIds without growing.
  void reserve(size_t n);
  void add(uint32_t id, size_t cell);
  void remove(uint32_t id, size_t cell) noexcept;
  // The lowest and the highest cell holding a reference to `id`.
  std::optional<size_t> lowest(uint32_t id) const;
  std::optional<size_t> highest(uint32_t id) const;

 private:
  enum : uint8_t { kEmpty, kOne, kSeveral, kRemoved };
  struct Slot {
    uint32_t id = 0;
    uint8_t state = kEmpty;
    size_t cell = 0;  // kOne: the cell
  };
  static constexpr size_t kNone = SIZE_MAX;
  size_t find(uint32_t id) const noexcept;
  void rehash(size_t capacity);

  std::vector<Slot> slots_;  // open addressing, a power of two, at most half used
  size_t used_ = 0;          // slots not kEmpty
  std::unordered_map<uint32_t, std::set<size_t>, IdHash> several_;
};

// The items of a replicated array, set or unset, in order.
//
// Held as two runs of cells, the first read backwards: reversing the array
// swaps the runs. An item removed by reference leaves a tombstone counted
// in a Fenwick tree, so that the position of an item is found in
// logarithmic time; tombstones are reclaimed once they outnumber the items.
// The cells of each reference are indexed (built on the first lookup by
// reference), so that the first item referring to an object is found
// without a scan.
class ArrayItems {
 public:
  using Item = std::optional<Val>;

 private:
  struct Run {
    // Tombstones and the reference index, allocated once needed: most
    // arrays never have either, and an object's size is that of its
    // largest kind.
    struct Extra {
      std::vector<uint8_t> gone;
      std::vector<size_t> tree;  // Fenwick tree over `gone`; node k at k - 1
      size_t removed = 0;
      RefIndex where;  // while indexed
    };
    std::vector<Item> cells;
    std::unique_ptr<Extra> extra;

    Run() = default;
    Run(const Run& other) : cells(other.cells), extra(other.extra ? std::make_unique<Extra>(*other.extra) : nullptr) {}
    Run& operator=(const Run& other) {
      if (this != &other) *this = Run(other);
      return *this;
    }
    Run(Run&&) noexcept = default;
    Run& operator=(Run&&) noexcept = default;

    Extra& x() {
      if (!extra) extra = std::make_unique<Extra>();
      return *extra;
    }
    size_t removed() const noexcept { return extra ? extra->removed : 0; }
    size_t live() const noexcept { return cells.size() - removed(); }
    bool is_gone(size_t p) const noexcept { return removed() != 0 && extra->gone[p] != 0; }
    size_t gone_before(size_t p) const noexcept;
    size_t select(size_t k) const noexcept;
    void append_unset(size_t n);
    // `indexed`: the run's `where` is kept and must follow.
    void remove(size_t p, bool indexed);
    void compact(bool indexed) noexcept;
    void index_into(RefIndex& where) const;
  };

 public:
  class const_iterator {
   public:
    using value_type = Item;
    using reference = const Item&;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return front_ ? owner_->front_.cells[p_ - 1] : owner_->back_.cells[p_]; }
    const Item* operator->() const { return &**this; }
    const_iterator& operator++() {
      if (front_) --p_;
      else ++p_;
      settle();
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.front_ == b.front_ && a.p_ == b.p_;
    }

   private:
    friend class ArrayItems;
    const_iterator(const ArrayItems* owner, bool front, size_t p) : owner_(owner), front_(front), p_(p) { settle(); }
    void settle();
    const ArrayItems* owner_ = nullptr;
    bool front_ = false;  // in the first run, at cell p_ - 1; else the second, at cell p_
    size_t p_ = 0;
  };

  size_t size() const noexcept { return front_.live() + back_.live(); }
  bool empty() const noexcept { return size() == 0; }
  // The item at an index below size(), in logarithmic time.
  const Item& operator[](size_t i) const;
  const_iterator begin() const { return {this, true, front_.cells.size()}; }
  const_iterator end() const { return {this, false, back_.cells.size()}; }

  // Sets the item at an index below size(). Never fails: when the
  // reference index cannot follow for want of memory, it is dropped.
  void set(size_t i, Item v);
  // Appends unset items up to `n` items in all (nothing when n <= size()).
  void grow(size_t n);
  void reverse() noexcept;
  void clear() noexcept;
  // The index of the first item that is a reference to `id`. Never fails:
  // without memory for the index, the items are scanned.
  std::optional<size_t> find_ref(uint32_t id);
  // Removes the first item that is a reference to `id`; later items move
  // down by one. False when no item refers to it.
  bool erase_ref(uint32_t id);

 private:
  std::pair<const Run*, size_t> locate(size_t i) const;
  std::optional<std::pair<Run*, size_t>> first_ref(uint32_t id);
  std::optional<std::pair<Run*, size_t>> scan_ref(uint32_t id) noexcept;
  void drop_index() noexcept;

  Run front_;  // read from its last cell to its first
  Run back_;
  bool indexed_ = false;  // both runs' `where` is kept
};

}  // namespace schema
