// Applying full states and patches to the replicated state.
//
// An operation is read whole before it changes anything: `value` works out
// a Plan of what its value does. It is then applied with what may fail
// first (room on the release list, a new object, the change to the slot,
// entry or item, each of which completes or changes nothing) and the
// counts and failure records last, which need no memory. So an operation
// that memory runs out in is left undone as a whole. A read error keeps
// what the operation did before the read that failed (the previous
// reference dropped, a map index bound to its new key), as the stream's
// order says.
#include <algorithm>
#include <climits>
#include <iterator>
#include <new>

#include <fmt/format.h>

#include "common/saturate.hpp"
#include "netclient/schema.hpp"

namespace schema {
namespace {

constexpr uint8_t kSwitch = 255;
constexpr uint8_t kTypeMarker = 213;
constexpr uint8_t kDelete = 64;
constexpr uint8_t kAdd = 128;
constexpr uint8_t kDeleteAndAdd = 192;
constexpr uint8_t kClear = 10;
constexpr uint8_t kReverse = 15;
constexpr uint8_t kDeleteById = 33;
constexpr uint8_t kAddById = 129;

std::optional<uint32_t> ref_in(const std::optional<Val>& v) {
  if (v) {
    if (const Ref* r = as_ref(*v)) return r->id;
  }
  return std::nullopt;
}

// Calls `f` with the refId of each reference an object's values hold, in
// order.
template <class F>
void for_each_ref(const Obj& obj, F&& f) {
  if (const auto* s = std::get_if<Structure>(&obj)) {
    for (const auto& slot : s->slots) {
      if (auto id = ref_in(slot)) f(*id);
    }
  } else if (const auto* m = std::get_if<MapObj>(&obj)) {
    for (const auto& [key, val] : m->entries) {
      if (const Ref* r = as_ref(val)) f(r->id);
    }
  } else if (const auto* a = std::get_if<ArrayObj>(&obj)) {
    for (const auto& item : a->items) {
      if (auto id = ref_in(item)) f(*id);
    }
  }
}

// The values an object holds: at least as many as its references.
size_t values_held(const Obj& obj) {
  if (const auto* s = std::get_if<Structure>(&obj)) return s->slots.size();
  if (const auto* m = std::get_if<MapObj>(&obj)) return m->entries.size();
  return std::get<ArrayObj>(obj).items.size();
}

}  // namespace

// The text is written into the room the last one left, so that a failure
// costs no memory once one has been recorded; a text that cannot be made
// leaves "out of memory" (which fits in any string's own buffer) and the
// count stands.
template <class... Args>
void Decoder::fail_with(fmt::format_string<Args...> text, Args&&... args) const noexcept {
  ++failures;
  try {
    if (!last_error) last_error.emplace();
    last_error->clear();
    fmt::format_to(std::back_inserter(*last_error), text, std::forward<Args>(args)...);
  } catch (...) {
    if (last_error) last_error->assign("out of memory");
    else last_error.emplace("out of memory");
  }
}

void Decoder::out_of_memory(std::optional<uint32_t> cur) noexcept {
  stale = true;
  if (cur) fail_with("refId {}: out of memory", *cur);
  else fail_with("out of memory");
}

void Decoder::decode(std::span<const uint8_t> bytes) {
  ++decodes;
  bool short_of_memory = false;
  // What a shortage kept the last release step from freeing goes first, so
  // that this stream meets the state a whole decode would have left.
  if (release_next_ < release_list_.size() && !release()) short_of_memory = true;
  type_cache_ = nullptr;
  wire::Reader r(bytes);
  uint32_t cur = 0;
  std::optional<uint32_t> in_op;  // the current refId while an operation runs
  // Objects leave `refs` only in the release step after the loop, and
  // insertions keep element addresses, so the current entry stays valid.
  auto found = refs.find(cur);
  Entry* cur_entry = found == refs.end() ? nullptr : &found->second;
  received_ += bytes.size();
  try {
    while (r.pos < r.size()) {
      if (bytes[r.pos] == kSwitch) {
        ++r.pos;
        auto n = r.number();
        if (!n) {
          fail(std::move(n.error().text));
          break;
        }
        const uint32_t id = to_u32(*n);
        if (auto it = refs.find(id); it != refs.end()) {
          cur = id;
          cur_entry = &it->second;
        } else {
          fail_with("refId not found: {}", id);
          skip_structure(r);
        }
        continue;
      }
      const uint8_t b = bytes[r.pos++];
      if (!cur_entry) {
        // The current object was freed by an earlier decode (only the root
        // can be current without a switch marker): treat it like a bad switch.
        fail_with("refId not found: {}", cur);
        skip_structure(r);
        continue;
      }
      in_op = cur;
      OpResult res = std::visit(
          [&](auto& o) -> OpResult {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Structure>) return structure_op(cur, o, b, r);
            else if constexpr (std::is_same_v<T, MapObj>) return map_op(cur, o, b, r);
            else return array_op(cur, o, b, r);
          },
          cur_entry->obj);
      in_op.reset();
      if (!res) {
        const OpError& e = res.error();
        if (e.kind == OpError::Kind::Mismatch) {
          fail_with("definition mismatch in refId {} at byte {}", cur, e.number);
          skip_structure(r);
          continue;
        }
        if (e.kind == OpError::Kind::TooLarge) fail_with("refId {}: array index {} too large", cur, e.number);
        else fail_with("refId {}: {}", cur, e.text);
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    // The operation it met was left undone as a whole; the rest of the
    // stream is not read.
    short_of_memory = true;
  }
  if (!release()) short_of_memory = true;
  if (short_of_memory) out_of_memory(in_op);
}

Decoder::OpResult Decoder::structure_op(uint32_t, Structure& s, uint8_t b, wire::Reader& r) {
  const uint8_t op = b & 0xc0;
  const size_t index = b & 0x3f;
  // Patches touch runs of objects of one type; remember the last lookup.
  if (!type_cache_ || type_cache_id_ != s.type_id) {
    auto tit = types.find(s.type_id);
    if (tit == types.end()) return std::unexpected(OpError{OpError::Kind::Mismatch, {}, r.pos});
    type_cache_ = &tit->second;
    type_cache_id_ = s.type_id;
  }
  const TypeDef& def = *type_cache_;
  if (index >= def.fields.size()) return std::unexpected(OpError{OpError::Kind::Mismatch, {}, r.pos});
  const std::optional<uint32_t> prev = index < s.slots.size() ? ref_in(s.slots[index]) : std::nullopt;
  const FieldKind& kind = def.fields[index].kind;
  if (kind.tag == FieldKind::Tag::Primitive && !prev && op != kDelete) {
    // The bulk of every patch: a primitive written over a primitive. Same
    // result as the general path below, without its intermediate values;
    // the value is read before the slot changes.
    auto v = r.primitive(kind.prim);
    if (!v) return std::unexpected(OpError{OpError::Kind::Read, std::move(v.error().text)});
    if (s.slots.size() < index + 1) s.slots.resize(index + 1);
    auto& slot = s.slots[index];
    if (slot) {
      if (auto* j = std::get_if<json::Value>(&*slot)) {
        *j = std::move(*v);
        return {};
      }
    }
    slot.emplace(std::in_place_type<json::Value>, std::move(*v));
    return {};
  }
  auto plan = value(op, prev, kind, r);
  if (!plan) {
    // Reading the value failed after the previous reference was dropped.
    if (prev && (op & 0x40)) {
      room_to_list(1);
      remove_ref(*prev);
    }
    return std::unexpected(OpError{OpError::Kind::Read, std::move(plan.error())});
  }
  commit(*plan, [&] {
    if (s.slots.size() < index + 1) s.slots.resize(index + 1);
    if (op == kDelete) {
      s.slots[index].reset();
    } else if (plan->result) {
      s.slots[index] = std::move(*plan->result);
    }
  });
  return {};
}

Decoder::OpResult Decoder::map_op(uint32_t cur, MapObj& m, uint8_t b, wire::Reader& r) {
  if (b == kClear) {
    clear(cur);
    return {};
  }
  auto idx = r.number();
  if (!idx) return std::unexpected(OpError{OpError::Kind::Read, std::move(idx.error().text)});
  const uint32_t index = to_u32(*idx);
  // A new key is made ready once, hashed once; everything below names it
  // by its node or its index, so a long key text is never hashed or
  // compared again. Whatever ends the operation, a key it did not come to
  // use is forgotten again.
  MapEntries::Key key;
  struct Unused {
    MapEntries& entries;
    MapEntries::Key& key;
    ~Unused() { entries.cancel(key); }
  } unused{m.entries, key};
  if (b >= kAdd) {
    auto k = r.string();
    if (!k) return std::unexpected(OpError{OpError::Kind::Read, std::move(k.error().text)});
    key = m.entries.ready(std::move(*k));
  }
  std::optional<uint32_t> prev;
  if (const Val* v = key ? m.entries.find(key) : m.entries.find_at(index)) {
    if (const Ref* rr = as_ref(*v)) prev = rr->id;
  }
  auto plan = value(b, prev, FieldKind::of_child(m.child), r);
  if (!plan) {
    // The read failed after the index was bound to its new key and the
    // previous reference dropped: both stay.
    const bool drop = prev && (b & 0x40);
    if (drop) room_to_list(1);
    if (key) m.entries.apply(index, key, false, std::nullopt);
    if (drop) remove_ref(*prev);
    return std::unexpected(OpError{OpError::Kind::Read, std::move(plan.error())});
  }
  // A removal that also carries a value puts the key last with it.
  const bool remove = (b & 0x40) && b != kDeleteAndAdd;
  commit(*plan, [&] { m.entries.apply(index, key, remove, std::move(plan->result)); });
  return {};
}

Decoder::OpResult Decoder::array_op(uint32_t cur, ArrayObj& a, uint8_t b, wire::Reader& r) {
  if (b == kClear) {
    clear(cur);
    return {};
  }
  if (b == kReverse) {
    a.items.reverse();
    return {};
  }
  if (b == kDeleteById) {
    auto n = r.number();
    if (!n) return std::unexpected(OpError{OpError::Kind::Read, std::move(n.error().text)});
    const uint32_t id = to_u32(*n);
    if (refs.contains(id)) {
      room_to_list(1);
      a.items.erase_ref(id);  // completes or changes nothing
      remove_ref(id);
    }
    return {};
  }
  uint64_t index;
  auto n = r.number();
  if (!n) return std::unexpected(OpError{OpError::Kind::Read, std::move(n.error().text)});
  if (b == kAddById) {
    index = a.items.find_ref(to_u32(*n)).value_or(a.items.size());
  } else {
    index = common::saturate_cast<uint64_t>(*n);
  }
  const uint64_t size = a.items.size();
  uint64_t growth = 0;
  if (index >= size) {
    // Growth is bounded per operation and by the bytes received, so that
    // memory stays in proportion to the input.
    growth = index - size + 1;
    if (index - size >= kMaxArrayGap || grown_ + growth > kGrowthSlack + received_) {
      return std::unexpected(OpError{OpError::Kind::TooLarge, {}, index});
    }
  }
  const std::optional<uint32_t> prev = index < size ? ref_in(a.items[index]) : std::nullopt;
  auto plan = value(b, prev, FieldKind::of_child(a.child), r);
  if (!plan) {
    if (prev && (b & 0x40)) {
      room_to_list(1);
      remove_ref(*prev);
    }
    return std::unexpected(OpError{OpError::Kind::Read, std::move(plan.error())});
  }
  // Growing completes or changes nothing, and setting an item never fails.
  commit(*plan, [&] {
    if (growth > 0) a.items.grow(index + 1);
    if (b == kDelete) {
      a.items.set(index, std::nullopt);
    } else if (plan->result) {
      a.items.set(index, std::move(*plan->result));
    }
  });
  grown_ += growth;
  return {};
}

// Reads an operation's value and works out what it does, changing nothing.
// Taking the previous reference off comes first (bit 0x40), then the rest.
std::expected<Decoder::Plan, std::string> Decoder::value(uint8_t op, std::optional<uint32_t> prev,
                                                         const FieldKind& kind, wire::Reader& r) const {
  Plan p;
  if (prev && (op & 0x40)) p.drop = prev;
  if (op == kDelete) return p;
  switch (kind.tag) {
    case FieldKind::Tag::Primitive: {
      auto v = r.primitive(kind.prim);
      if (!v) return std::unexpected(std::move(v.error().text));
      p.result.emplace(std::in_place_type<json::Value>, std::move(*v));
      return p;
    }
    case FieldKind::Tag::Reference: {
      auto n = r.number();
      if (!n) return std::unexpected(std::move(n.error().text));
      const uint32_t id = to_u32(*n);
      if (op < kAdd) {
        // The slot keeps its value when the refId is unknown.
        if (refs.contains(id)) p.result.emplace(Ref{id});
        else p.unknown = id;
        return p;
      }
      uint32_t type_id = kind.type_id;
      if (r.remaining() > 0 && r.bytes()[r.pos] == kTypeMarker) {
        ++r.pos;
        auto t = r.number();
        if (!t) return std::unexpected(std::move(t.error().text));
        type_id = to_u32(*t);
      }
      p.add = true;
      p.add_id = id;
      p.add_kind = FieldKind::reference(type_id);
      p.counted = op == kDeleteAndAdd || prev != id;
      p.result.emplace(Ref{id});
      return p;
    }
    case FieldKind::Tag::Map:
    case FieldKind::Tag::Array: {
      auto n = r.number();
      if (!n) return std::unexpected(std::move(n.error().text));
      const uint32_t id = to_u32(*n);
      const bool found = refs.contains(id);
      if (prev && *prev != id && !(op & 0x40)) p.drop_other = prev;
      p.add = true;
      p.add_id = id;
      p.add_kind = kind;
      p.counted = op == kDeleteAndAdd || !found || !prev;
      p.result.emplace(Ref{id});
      return p;
    }
  }
  return p;
}

// Applies a plan around `change`, the operation's change to its slot, entry
// or item, which completes or throws having changed nothing: room on the
// release list and a new object are made before it (the object taken back
// when the change fails), the counts are changed after it.
template <class Change>
void Decoder::commit(Plan& plan, Change&& change) {
  room_to_list(2);
  Entry* target = nullptr;
  auto made = refs.end();
  if (plan.add) {
    auto it = refs.find(plan.add_id);
    if (it == refs.end()) it = made = refs.emplace(plan.add_id, Entry{new_obj(plan.add_kind), 0}).first;
    target = &it->second;
  }
  try {
    change();
  } catch (...) {
    if (made != refs.end()) refs.erase(made);
    throw;
  }
  // Nothing below needs memory.
  if (plan.drop) remove_ref(*plan.drop);
  if (plan.unknown) fail_with("a REPLACE of unknown refId {}", *plan.unknown);
  if (plan.drop_other) remove_ref(*plan.drop_other);
  if (target) count_ref(*target, plan.counted);
}

// The count of an object just added (kept when it existed) grows when
// counted, and it is taken off the release list: its position there
// becomes a tombstone.
void Decoder::count_ref(Entry& e, bool counted) noexcept {
  if (counted && e.count < INT32_MAX) ++e.count;
  e.release_at = Entry::kUnlisted;
}

// Needs room for one more refId on the release list, made before.
void Decoder::remove_ref(uint32_t id) noexcept {
  auto it = refs.find(id);
  if (it == refs.end()) {
    fail_with("trying to remove refId that doesn't exist: {}", id);
    return;
  }
  Entry& e = it->second;
  if (e.count <= 0) {
    fail_with("trying to remove refId {} with 0 refCount", id);
    return;
  }
  if (--e.count == 0 && e.release_at == Entry::kUnlisted) list_for_release(e, id);
}

// Room for n more refIds on the release list, so that listing them cannot
// fail; it grows by doubling. Positions are 32-bit: a list that long would
// not fit in memory anyway.
void Decoder::room_to_list(size_t n) {
  const size_t size = release_list_.size();
  if (release_list_.capacity() - size >= n) return;
  if (n >= Entry::kUnlisted - size) throw std::bad_alloc();
  release_list_.reserve(std::max<size_t>({16, size + n, 2 * release_list_.capacity()}));
}

void Decoder::list_for_release(Entry& e, uint32_t id) noexcept {
  e.release_at = static_cast<uint32_t>(release_list_.size());
  release_list_.push_back(id);  // into room made before
}

// Clearing drops the counts of the references held (in order) and empties
// the collection; the room to list them is made first.
void Decoder::clear(uint32_t id) {
  auto it = refs.find(id);
  if (it == refs.end()) return;
  if (auto* m = std::get_if<MapObj>(&it->second.obj)) {
    if (m->child.is_ref) {
      room_to_list(m->entries.size());
      for (const auto& [key, val] : m->entries) {
        if (const Ref* r = as_ref(val)) remove_ref(r->id);
      }
    }
    m->entries.clear();
  } else if (auto* a = std::get_if<ArrayObj>(&it->second.obj)) {
    if (a->child.is_ref) {
      room_to_list(a->items.size());
      for (const auto& item : a->items) {
        if (auto held = ref_in(item)) remove_ref(*held);
      }
    }
    a->items.clear();
  }
}

void Decoder::skip_structure(wire::Reader& r) const {
  const auto bytes = r.bytes();
  uint64_t p = r.pos;
  for (; p < bytes.size(); ++p) {
    if (bytes[p] != kSwitch) continue;
    wire::Reader probe(bytes, p + 1);
    auto n = probe.number();
    if (n && refs.contains(to_u32(*n))) break;
  }
  r.pos = p;
}

// Frees the objects on the release list whose count is 0 or below, and
// what only they held. An object is freed as a whole or not at all: the
// room to list its children is made before any of their counts drops.
// False when that room could not be had: the rest of the list stays, to be
// freed first by the next decode.
bool Decoder::release() noexcept {
  for (; release_next_ < release_list_.size(); ++release_next_) {
    const size_t i = release_next_;
    auto it = refs.find(release_list_[i]);
    // Passed over: freed already, or taken off the list (a tombstone).
    if (it == refs.end() || it->second.release_at != i) continue;
    Entry& e = it->second;
    if (e.count > 0) {
      e.release_at = Entry::kUnlisted;
      continue;
    }
    if (release_list_.capacity() - release_list_.size() < values_held(e.obj)) {
      size_t held = 0;
      for_each_ref(e.obj, [&](uint32_t) { ++held; });
      try {
        room_to_list(held);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    e.release_at = Entry::kUnlisted;
    // A child released earlier in this pass is no longer in `refs`; one
    // that stands later on the list is left to its own turn.
    for_each_ref(e.obj, [&](uint32_t child) {
      auto cit = refs.find(child);
      if (cit == refs.end()) return;
      Entry& c = cit->second;
      if (c.release_at != Entry::kUnlisted && c.release_at > i) return;
      if (c.count > INT32_MIN) --c.count;
      if (c.count <= 0) list_for_release(c, child);
    });
    refs.erase(it);
  }
  release_list_.clear();
  release_next_ = 0;
  return true;
}

}  // namespace schema
