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

MapEntries& MapEntries::operator=(const MapEntries& other) {
  if (this == &other) return *this;
  items_ = other.items_;
  holes_ = other.holes_;
  keys_ = other.keys_;
  // The copies' nodes are new: point the entries and indexes at them.
  owner_of_.assign(items_.size(), nullptr);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (other.owner_of_[i] != nullptr) owner_of_[i] = &*keys_.find(other.owner_of_[i]->first);
  }
  index_.clear();
  for (const auto& [index, node] : other.index_) index_.emplace(index, &*keys_.find(node->first));
  return *this;
}

const Val* MapEntries::find(const std::string& key) const {
  auto it = keys_.find(key);
  if (it == keys_.end() || it->second.pos == kNoEntry) return nullptr;
  return &items_[it->second.pos].second;
}

void MapEntries::set(const std::string& key, Val v) { put(*keys_.try_emplace(key).first, std::move(v)); }

bool MapEntries::erase(const std::string& key) {
  auto it = keys_.find(key);
  if (it == keys_.end() || it->second.pos == kNoEntry) return false;
  drop_entry(*it);
  return true;
}

void MapEntries::clear() {
  items_.clear();
  owner_of_.clear();
  holes_ = 0;
  keys_.clear();
  index_.clear();
}

void MapEntries::bind(uint32_t index, std::string key) {
  KeyNode& node = *keys_.try_emplace(std::move(key)).first;
  auto [it, fresh] = index_.try_emplace(index, &node);
  if (!fresh) {
    if (it->second == &node) return;
    KeyNode* old = it->second;
    it->second = &node;
    ++node.second.bound;
    --old->second.bound;
    forget_if_unused(*old);
    return;
  }
  ++node.second.bound;
}

void MapEntries::unbind(uint32_t index) {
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

void MapEntries::erase_at(uint32_t index) {
  auto it = index_.find(index);
  if (it != index_.end() && it->second->second.pos != kNoEntry) drop_entry(*it->second);
}

void MapEntries::put(KeyNode& node, Val v) {
  if (node.second.pos != kNoEntry) {
    items_[node.second.pos].second = std::move(v);
    return;
  }
  if (items_.size() >= kNoEntry - 1) compact();
  node.second.pos = static_cast<uint32_t>(items_.size());
  items_.emplace_back(node.first, std::move(v));
  owner_of_.push_back(&node);
}

void MapEntries::drop_entry(KeyNode& node) {
  const uint32_t p = node.second.pos;
  owner_of_[p] = nullptr;
  Pair().swap(items_[p]);  // frees the key copy and the value now
  ++holes_;
  node.second.pos = kNoEntry;
  forget_if_unused(node);
  // Holes are reclaimed once they outnumber the entries.
  if (holes_ > 32 && holes_ > size()) compact();
}

// Forgets a key that has neither an entry nor a wire index.
void MapEntries::forget_if_unused(KeyNode& node) {
  if (node.second.bound == 0 && node.second.pos == kNoEntry) keys_.erase(keys_.find(node.first));
}

void MapEntries::compact() {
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
  items_.resize(out);
  owner_of_.resize(out);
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

void RefIndex::rehash(size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot());
  used_ = 0;
  const size_t mask = capacity - 1;
  for (const Slot& s : old) {
    if (s.state != kOne && s.state != kSeveral) continue;
    size_t i = mixed(s.id) & mask;
    while (slots_[i].state != kEmpty) i = (i + 1) & mask;
    slots_[i] = s;
    ++used_;
  }
}

void RefIndex::reserve(size_t n) {
  if ((used_ + n) * 2 > slots_.size()) rehash(std::max<size_t>(16, std::bit_ceil((used_ + n) * 2 + 1)));
}

void RefIndex::add(uint32_t id, size_t cell) {
  if (size_t i = find(id); i != kNone) {
    Slot& s = slots_[i];
    if (s.state == kOne) {
      several_[id] = {s.cell, cell};
      s.state = kSeveral;
    } else {
      several_[id].insert(cell);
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

void RefIndex::remove(uint32_t id, size_t cell) {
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

void ArrayItems::Run::append_unset(size_t n) {
  cells.resize(cells.size() + n);
  if (removed() == 0) return;
  // Extend the tree node by node: node k covers (k - lowbit(k), k].
  auto& tree = extra->tree;
  for (size_t i = 0; i < n; ++i) {
    extra->gone.push_back(0);
    const size_t k = tree.size() + 1;
    tree.push_back(0);
    tree.back() = gone_before(k - 1) - gone_before(k - (k & (~k + 1)));
  }
}

// Makes cell p a tombstone (the run is indexed).
void ArrayItems::Run::remove(size_t p) {
  Extra& e = x();
  if (e.removed == 0) {
    // The first tombstone: start counting them.
    e.gone.assign(cells.size(), 0);
    e.tree.assign(cells.size(), 0);
  }
  if (cells[p]) {
    if (const Ref* r = as_ref(*cells[p])) e.where.remove(r->id, p);
  }
  cells[p].reset();
  e.gone[p] = 1;
  ++e.removed;
  for (size_t k = p + 1; k <= e.tree.size(); k += k & (~k + 1)) ++e.tree[k - 1];
  if (e.removed > 32 && e.removed > live()) compact();
}

// Drops the tombstones (the run is indexed).
void ArrayItems::Run::compact() {
  if (removed() == 0) return;
  std::vector<Item> kept;
  kept.reserve(live());
  for (size_t p = 0; p < cells.size(); ++p) {
    if (!extra->gone[p]) kept.push_back(std::move(cells[p]));
  }
  cells = std::move(kept);
  Extra& e = *extra;
  std::vector<uint8_t>().swap(e.gone);
  std::vector<size_t>().swap(e.tree);
  e.removed = 0;
  e.where = RefIndex();
  index();
}

void ArrayItems::Run::index() {
  Extra& e = x();
  e.where.reserve(live());
  for (size_t p = 0; p < cells.size(); ++p) {
    if (cells[p]) {
      if (const Ref* r = as_ref(*cells[p])) e.where.add(r->id, p);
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
    auto& where = run.extra->where;
    if (cell) {
      if (const Ref* r = as_ref(*cell)) where.remove(r->id, p);
    }
    if (v) {
      if (const Ref* r = as_ref(*v)) where.add(r->id, p);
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

// The run and cell of the first item referring to `id`: in the first run
// (read backwards) its last such cell, else the second run's first. The
// index is built on the first lookup and kept from then on.
std::optional<std::pair<ArrayItems::Run*, size_t>> ArrayItems::first_ref(uint32_t id) {
  if (!indexed_) {
    front_.index();
    back_.index();
    indexed_ = true;
  }
  if (auto p = front_.extra->where.highest(id)) return std::pair{&front_, *p};
  if (auto p = back_.extra->where.lowest(id)) return std::pair{&back_, *p};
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
  found->first->remove(found->second);
  return true;
}

}  // namespace schema
