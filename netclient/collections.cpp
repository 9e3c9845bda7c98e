#include "netclient/collections.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/random.hpp"
#include "common/siphash.hpp"

namespace schema {
namespace {

// For the power-of-two tables of RefIndex, where an XOR would keep the low
// bits' collisions: splitmix64's finaliser over the keyed id, a bijection
// that spreads every input bit.
size_t mixed(uint32_t id) noexcept {
  uint64_t x = id ^ hash_key();
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return static_cast<size_t>(x ^ (x >> 31));
}

}  // namespace

uint64_t draw_hash_key() { return common::random_word(); }

size_t TextHash::operator()(std::string_view text) const noexcept {
  // The second half of the SipHash key, drawn once like the first.
  static const uint64_t second = common::random_word();
  return static_cast<size_t>(common::siphash13({hash_key(), second}, text));
}

// ---- map entries ----
//
// Each change makes what it needs first (room for one more entry, the copy
// of a key text, a node of a table) and only then touches what readers
// see, with steps that cannot fail: moves of entries and of texts, pointer
// and count updates, erasures.

MapEntries::MapEntries(const MapEntries& other) : items_(other.items_), holes_(other.holes_), keys_(other.keys_) {
  // The copies' nodes are new: point the entries and indexes at them.
  owner_of_.assign(items_.size(), nullptr);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (other.owner_of_[i] != nullptr) owner_of_[i] = &*keys_.find(other.owner_of_[i]->first);
  }
  index_.reserve(other.index_.size());
  for (const auto& [index, node] : other.index_) index_.emplace(index, &*keys_.find(node->first));
}

MapEntries& MapEntries::operator=(const MapEntries& other) {
  if (this != &other) {
    MapEntries copy(other);
    *this = std::move(copy);
  }
  return *this;
}

const Val* MapEntries::find(const std::string& key) const {
  auto it = keys_.find(key);
  if (it == keys_.end() || it->second.pos == kNoEntry) return nullptr;
  return &items_[it->second.pos].second;
}

void MapEntries::set(const std::string& key, Val v) {
  KeyNode& node = *keys_.try_emplace(key).first;
  try {
    put(node, std::move(v));
  } catch (...) {
    forget_if_unused(node);
    throw;
  }
}

bool MapEntries::erase(const std::string& key) noexcept {
  auto it = keys_.find(key);
  if (it == keys_.end() || it->second.pos == kNoEntry) return false;
  drop_entry(*it);
  return true;
}

void MapEntries::clear() noexcept {
  items_.clear();
  owner_of_.clear();
  holes_ = 0;
  keys_.clear();
  index_.clear();
}

void MapEntries::bind(uint32_t index, std::string key) {
  Key k = ready(std::move(key));
  try {
    apply(index, k, false, std::nullopt);
  } catch (...) {
    cancel(k);
    throw;
  }
}

void MapEntries::unbind(uint32_t index) noexcept {
  auto it = index_.find(index);
  if (it == index_.end()) return;
  KeyNode* node = it->second;
  index_.erase(it);
  --node->second.bound;
  forget_if_unused(*node);
}

const std::string* MapEntries::key_of(uint32_t index) const {
  auto it = index_.find(index);
  return it == index_.end() ? nullptr : &it->second->first;
}

const Val* MapEntries::find_at(uint32_t index) const {
  auto it = index_.find(index);
  if (it == index_.end() || it->second->second.pos == kNoEntry) return nullptr;
  return &items_[it->second->second.pos].second;
}

void MapEntries::set_at(uint32_t index, Val v) {
  if (auto it = index_.find(index); it != index_.end()) put(*it->second, std::move(v));
}

void MapEntries::erase_at(uint32_t index) noexcept {
  auto it = index_.find(index);
  if (it != index_.end() && it->second->second.pos != kNoEntry) drop_entry(*it->second);
}

MapEntries::Key MapEntries::ready(std::string key) {
  Key k;
  k.node_ = &*keys_.try_emplace(std::move(key)).first;
  return k;
}

void MapEntries::cancel(Key& key) noexcept {
  if (key.node_ != nullptr) forget_if_unused(*key.node_);
  key.node_ = nullptr;
}

const Val* MapEntries::find(const Key& key) const noexcept {
  if (key.node_ == nullptr || key.node_->second.pos == kNoEntry) return nullptr;
  return &items_[key.node_->second.pos].second;
}

void MapEntries::apply(uint32_t index, Key& key, bool remove, std::optional<Val>&& v) {
  KeyNode* node = key.node_;
  auto at = index_.find(index);
  if (node == nullptr) {
    if (at == index_.end()) return;  // no key: the value has nowhere to go
    node = at->second;
  }
  // What may fail, before anything changes: room for a new last entry and
  // its copy of the key text (a key that had an entry gives its own text
  // up to the new one), then the binding of a new index.
  const bool last = v && (remove || node->second.pos == kNoEntry);
  Pair fresh;
  if (last) {
    room_for_one();
    if (node->second.pos == kNoEntry) fresh.first = node->first;
  }
  KeyNode* unbound = nullptr;  // a key that loses the index
  if (remove) {
    // Bound and forgotten in one operation: the index ends up naming nothing.
    if (at != index_.end()) {
      unbound = at->second;
      index_.erase(at);
      --unbound->second.bound;
    }
  } else if (key.node_ != nullptr) {
    if (at == index_.end()) {
      index_.emplace(index, node);  // the last step that may fail
      ++node->second.bound;
    } else if (at->second != node) {
      unbound = at->second;
      at->second = node;
      ++node->second.bound;
      --unbound->second.bound;
    }
  }
  // Nothing below allocates.
  key.node_ = nullptr;
  if (last) {
    if (node->second.pos != kNoEntry) fresh.first = take_entry(*node).first;
    fresh.second = std::move(*v);
    place_last(std::move(fresh), *node);
  } else if (remove) {
    if (node->second.pos != kNoEntry) take_entry(*node);
  } else if (v) {
    items_[node->second.pos].second = std::move(*v);
  }
  if (unbound != nullptr && unbound != node) forget_if_unused(*unbound);
  forget_if_unused(*node);
  compact_if_sparse();
}

// Room in both vectors for one more entry, growing them by half again or
// more: the insertion after it cannot fail.
void MapEntries::room_for_one() {
  if (items_.size() >= kNoEntry - 1) compact();
  if (items_.size() == items_.capacity()) items_.reserve(std::max<size_t>(8, items_.size() + items_.size() / 2 + 1));
  if (owner_of_.size() == owner_of_.capacity()) {
    owner_of_.reserve(std::max<size_t>(8, owner_of_.size() + owner_of_.size() / 2 + 1));
  }
}

void MapEntries::put(KeyNode& node, Val&& v) {
  if (node.second.pos != kNoEntry) {
    items_[node.second.pos].second = std::move(v);
    return;
  }
  room_for_one();
  Pair fresh(node.first, Val());
  fresh.second = std::move(v);
  place_last(std::move(fresh), node);
}

// Appends an entry into room made before.
void MapEntries::place_last(Pair&& pair, KeyNode& node) noexcept {
  node.second.pos = static_cast<uint32_t>(items_.size());
  items_.push_back(std::move(pair));
  owner_of_.push_back(&node);
}

// Takes a key's entry out of its place, leaving a hole.
MapEntries::Pair MapEntries::take_entry(KeyNode& node) noexcept {
  const uint32_t p = node.second.pos;
  owner_of_[p] = nullptr;
  Pair out = std::move(items_[p]);
  Pair().swap(items_[p]);  // the hole holds nothing
  ++holes_;
  node.second.pos = kNoEntry;
  return out;
}

void MapEntries::drop_entry(KeyNode& node) noexcept {
  take_entry(node);  // frees the key copy and the value now
  forget_if_unused(node);
  compact_if_sparse();
}

// Forgets a key that has neither an entry nor a wire index.
void MapEntries::forget_if_unused(KeyNode& node) noexcept {
  if (node.second.bound == 0 && node.second.pos == kNoEntry) keys_.erase(keys_.find(node.first));
}

// Holes are reclaimed once they outnumber the entries.
void MapEntries::compact_if_sparse() noexcept {
  if (holes_ > 32 && holes_ > size()) compact();
}

// In place: entries move down over the holes, and the vectors only shrink.
void MapEntries::compact() noexcept {
  size_t out = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (owner_of_[i] == nullptr) continue;
    if (out != i) {
      items_[out] = std::move(items_[i]);
      owner_of_[out] = owner_of_[i];
    }
    owner_of_[out]->second.pos = static_cast<uint32_t>(out);
    ++out;
  }
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(out), items_.end());
  owner_of_.erase(owner_of_.begin() + static_cast<std::ptrdiff_t>(out), owner_of_.end());
  holes_ = 0;
}

// ---- reference index ----

size_t RefIndex::find(uint32_t id) const noexcept {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  for (size_t i = mixed(id) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.state == kEmpty) return kNone;
    if (s.id == id && (s.state == kOne || s.state == kSeveral)) return i;
  }
}

// The new table is filled aside and swapped in.
void RefIndex::rehash(size_t capacity) {
  std::vector<Slot> fresh(capacity);
  size_t used = 0;
  const size_t mask = capacity - 1;
  for (const Slot& s : slots_) {
    if (s.state != kOne && s.state != kSeveral) continue;
    size_t i = mixed(s.id) & mask;
    while (fresh[i].state != kEmpty) i = (i + 1) & mask;
    fresh[i] = s;
    ++used;
  }
  slots_.swap(fresh);
  used_ = used;
}

void RefIndex::reserve(size_t n) {
  if ((used_ + n) * 2 > slots_.size()) rehash(std::max<size_t>(16, std::bit_ceil((used_ + n) * 2 + 1)));
}

void RefIndex::add(uint32_t id, size_t cell) {
  if (size_t i = find(id); i != kNone) {
    Slot& s = slots_[i];
    if (s.state == kOne) {
      std::set<size_t> both{s.cell, cell};
      several_.emplace(id, std::move(both));
      s.state = kSeveral;
    } else {
      several_.find(id)->second.insert(cell);
    }
    return;
  }
  if ((used_ + 1) * 2 > slots_.size()) {
    // Room for the entries held (removed slots are dropped), a quarter full
    // once the table has doubled.
    size_t live = 0;
    for (const Slot& s : slots_) live += s.state == kOne || s.state == kSeveral;
    rehash(std::max<size_t>(16, std::bit_ceil(live * 4)));
  }
  const size_t mask = slots_.size() - 1;
  size_t i = mixed(id) & mask;
  while (slots_[i].state == kOne || slots_[i].state == kSeveral) i = (i + 1) & mask;
  if (slots_[i].state == kEmpty) ++used_;
  slots_[i] = Slot{id, kOne, cell};
}

void RefIndex::remove(uint32_t id, size_t cell) noexcept {
  const size_t i = find(id);
  if (i == kNone) return;
  Slot& s = slots_[i];
  if (s.state == kOne) {
    if (s.cell == cell) s.state = kRemoved;
    return;
  }
  auto it = several_.find(id);
  it->second.erase(cell);
  if (it->second.size() == 1) {
    s.state = kOne;
    s.cell = *it->second.begin();
    several_.erase(it);
  }
}

std::optional<size_t> RefIndex::lowest(uint32_t id) const {
  const size_t i = find(id);
  if (i == kNone) return std::nullopt;
  if (slots_[i].state == kOne) return slots_[i].cell;
  return *several_.at(id).begin();
}

std::optional<size_t> RefIndex::highest(uint32_t id) const {
  const size_t i = find(id);
  if (i == kNone) return std::nullopt;
  if (slots_[i].state == kOne) return slots_[i].cell;
  return *several_.at(id).rbegin();
}

// ---- array items ----

size_t ArrayItems::Run::gone_before(size_t p) const noexcept {
  if (removed() == 0) return 0;
  size_t s = 0;
  for (size_t k = p; k > 0; k &= k - 1) s += extra->tree[k - 1];
  return s;
}

// The cell of the k-th (0-based) item that is not a tombstone.
size_t ArrayItems::Run::select(size_t k) const noexcept {
  if (removed() == 0) return k;
  const auto& tree = extra->tree;
  const size_t n = tree.size();
  size_t pos = 0, rest = k + 1;
  for (size_t step = std::bit_floor(n); step > 0; step >>= 1) {
    const size_t next = pos + step;
    if (next > n) continue;
    const size_t live_cells = step - tree[next - 1];
    if (live_cells < rest) {
      pos = next;
      rest -= live_cells;
    }
  }
  return pos;
}

// Appends n unset cells. The tombstone tables, when the run has them, get
// their room first, so that they follow the cells without failing.
void ArrayItems::Run::append_unset(size_t n) {
  if (removed() == 0) {
    cells.resize(cells.size() + n);
    return;
  }
  auto& gone = extra->gone;
  auto& tree = extra->tree;
  const size_t want = gone.size() + n;
  if (gone.capacity() < want) gone.reserve(std::max(want, 2 * gone.capacity()));
  if (tree.capacity() < want) tree.reserve(std::max(want, 2 * tree.capacity()));
  cells.resize(cells.size() + n);
  // Extend the tree node by node: node k covers (k - lowbit(k), k].
  for (size_t i = 0; i < n; ++i) {
    gone.push_back(0);
    const size_t k = tree.size() + 1;
    tree.push_back(0);
    tree.back() = gone_before(k - 1) - gone_before(k - (k & (~k + 1)));
  }
}

// Makes cell p a tombstone.
void ArrayItems::Run::remove(size_t p, bool indexed) {
  Extra& e = x();
  if (e.removed == 0) {
    // The first tombstone: start counting them, in tables made aside.
    std::vector<uint8_t> gone(cells.size(), 0);
    std::vector<size_t> tree(cells.size(), 0);
    e.gone.swap(gone);
    e.tree.swap(tree);
  }
  if (indexed && cells[p]) {
    if (const Ref* r = as_ref(*cells[p])) e.where.remove(r->id, p);
  }
  cells[p].reset();
  e.gone[p] = 1;
  ++e.removed;
  for (size_t k = p + 1; k <= e.tree.size(); k += k & (~k + 1)) ++e.tree[k - 1];
  if (e.removed > 32 && e.removed > live()) compact(indexed);
}

// Drops the tombstones. The kept cells and their index are made aside;
// without memory for them the run simply stays as it is.
void ArrayItems::Run::compact(bool indexed) noexcept {
  if (removed() == 0) return;
  Extra& e = *extra;
  std::vector<Item> kept;
  RefIndex where;
  try {
    kept.reserve(live());
    if (indexed) {
      where.reserve(live());
      size_t out = 0;
      for (size_t p = 0; p < cells.size(); ++p) {
        if (e.gone[p]) continue;
        if (cells[p]) {
          if (const Ref* r = as_ref(*cells[p])) where.add(r->id, out);
        }
        ++out;
      }
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  for (size_t p = 0; p < cells.size(); ++p) {
    if (!e.gone[p]) kept.push_back(std::move(cells[p]));
  }
  cells.swap(kept);
  std::vector<uint8_t>().swap(e.gone);
  std::vector<size_t>().swap(e.tree);
  e.removed = 0;
  e.where = std::move(where);
}

// The reference index of the run's cells, built into `where`.
void ArrayItems::Run::index_into(RefIndex& where) const {
  where.reserve(live());
  for (size_t p = 0; p < cells.size(); ++p) {
    if (cells[p]) {
      if (const Ref* r = as_ref(*cells[p])) where.add(r->id, p);
    }
  }
}

void ArrayItems::const_iterator::settle() {
  if (front_) {
    while (p_ > 0 && owner_->front_.is_gone(p_ - 1)) --p_;
    if (p_ > 0) return;
    front_ = false;
    p_ = 0;
  }
  while (p_ < owner_->back_.cells.size() && owner_->back_.is_gone(p_)) ++p_;
}

std::pair<const ArrayItems::Run*, size_t> ArrayItems::locate(size_t i) const {
  const size_t first = front_.live();
  if (i < first) return {&front_, front_.select(first - 1 - i)};
  return {&back_, back_.select(i - first)};
}

const ArrayItems::Item& ArrayItems::operator[](size_t i) const {
  auto [run, p] = locate(i);
  return run->cells[p];
}

void ArrayItems::set(size_t i, Item v) {
  auto [crun, p] = locate(i);
  Run& run = crun == &front_ ? front_ : back_;
  Item& cell = run.cells[p];
  if (indexed_) {
    const Ref* was = cell ? as_ref(*cell) : nullptr;
    const Ref* now = v ? as_ref(*v) : nullptr;
    if (!(was && now && was->id == now->id)) {
      auto& where = run.extra->where;
      try {
        if (now) where.add(now->id, p);
        if (was) where.remove(was->id, p);
      } catch (const std::bad_alloc&) {
        // The index cannot follow: do without it until the next lookup.
        drop_index();
      }
    }
  }
  cell = std::move(v);
}

void ArrayItems::grow(size_t n) {
  if (n > size()) back_.append_unset(n - size());
}

void ArrayItems::reverse() noexcept { std::swap(front_, back_); }

void ArrayItems::clear() noexcept {
  front_ = Run();
  back_ = Run();
  indexed_ = false;
}

void ArrayItems::drop_index() noexcept {
  if (front_.extra) front_.extra->where = RefIndex();
  if (back_.extra) back_.extra->where = RefIndex();
  indexed_ = false;
}

// The run and cell of the first item referring to `id`: in the first run
// (read backwards) its last such cell, else the second run's first. The
// index is built on the first lookup and kept from then on; when it cannot
// be built for want of memory, the items are scanned instead.
std::optional<std::pair<ArrayItems::Run*, size_t>> ArrayItems::first_ref(uint32_t id) {
  if (!indexed_) {
    try {
      RefIndex front, back;
      front_.index_into(front);
      back_.index_into(back);
      front_.x();
      back_.x();
      front_.extra->where = std::move(front);
      back_.extra->where = std::move(back);
      indexed_ = true;
    } catch (const std::bad_alloc&) {
      return scan_ref(id);
    }
  }
  if (auto p = front_.extra->where.highest(id)) return std::pair{&front_, *p};
  if (auto p = back_.extra->where.lowest(id)) return std::pair{&back_, *p};
  return std::nullopt;
}

std::optional<std::pair<ArrayItems::Run*, size_t>> ArrayItems::scan_ref(uint32_t id) noexcept {
  auto holds = [id](const Run& run, size_t p) {
    if (run.is_gone(p) || !run.cells[p]) return false;
    const Ref* r = as_ref(*run.cells[p]);
    return r != nullptr && r->id == id;
  };
  for (size_t p = front_.cells.size(); p-- > 0;) {
    if (holds(front_, p)) return std::pair{&front_, p};
  }
  for (size_t p = 0; p < back_.cells.size(); ++p) {
    if (holds(back_, p)) return std::pair{&back_, p};
  }
  return std::nullopt;
}

std::optional<size_t> ArrayItems::find_ref(uint32_t id) {
  auto found = first_ref(id);
  if (!found) return std::nullopt;
  auto [run, p] = *found;
  const size_t rank = p - run->gone_before(p);
  return run == &front_ ? front_.live() - 1 - rank : front_.live() + rank;
}

bool ArrayItems::erase_ref(uint32_t id) {
  auto found = first_ref(id);
  if (!found) return false;
  found->first->remove(found->second, indexed_);
  return true;
}

}  // namespace schema
