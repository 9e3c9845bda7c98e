// Applying full states and patches to the replicated state.
#include <algorithm>
#include <climits>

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

// Appends the refIds that an object's values hold, in order.
void child_refs(const Obj& obj, std::vector<uint32_t>& out) {
  if (const auto* s = std::get_if<Structure>(&obj)) {
    for (const auto& slot : s->slots) {
      if (auto id = ref_in(slot)) out.push_back(*id);
    }
  } else if (const auto* m = std::get_if<MapObj>(&obj)) {
    for (const auto& [key, val] : m->entries) {
      if (const Ref* r = as_ref(val)) out.push_back(r->id);
    }
  } else if (const auto* a = std::get_if<ArrayObj>(&obj)) {
    for (const auto& item : a->items) {
      if (auto id = ref_in(item)) out.push_back(*id);
    }
  }
}

}  // namespace

void Decoder::decode(std::span<const uint8_t> bytes) {
  ++decodes;
  type_cache_ = nullptr;
  wire::Reader r(bytes);
  uint32_t cur = 0;
  // Objects leave `refs` only in the release step after the loop, and
  // insertions keep element addresses, so the current entry stays valid.
  auto found = refs.find(cur);
  Entry* cur_entry = found == refs.end() ? nullptr : &found->second;
  received_ += bytes.size();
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
        fail(fmt::format("refId not found: {}", id));
        skip_structure(r);
      }
      continue;
    }
    const uint8_t b = bytes[r.pos++];
    if (!cur_entry) {
      // The current object was freed by an earlier decode (only the root can
      // be current without a switch marker): treat it like a bad switch.
      fail(fmt::format("refId not found: {}", cur));
      skip_structure(r);
      continue;
    }
    OpResult res = std::visit(
        [&](auto& o) -> OpResult {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, Structure>) return structure_op(cur, o, b, r);
          else if constexpr (std::is_same_v<T, MapObj>) return map_op(cur, o, b, r);
          else return array_op(cur, o, b, r);
        },
        cur_entry->obj);
    if (!res) {
      if (res.error().mismatch) {
        fail(fmt::format("definition mismatch in refId {} at byte {}", cur, res.error().text));
        skip_structure(r);
      } else {
        fail(fmt::format("refId {}: {}", cur, res.error().text));
        break;
      }
    }
  }
  release();
}

Decoder::OpResult Decoder::structure_op(uint32_t, Structure& s, uint8_t b, wire::Reader& r) {
  const uint8_t op = b & 0xc0;
  const size_t index = b & 0x3f;
  // Patches touch runs of objects of one type; remember the last lookup.
  if (!type_cache_ || type_cache_id_ != s.type_id) {
    auto tit = types.find(s.type_id);
    if (tit == types.end()) return std::unexpected(OpError{true, fmt::format("{}", r.pos)});
    type_cache_ = &tit->second;
    type_cache_id_ = s.type_id;
  }
  const TypeDef& def = *type_cache_;
  if (index >= def.fields.size()) return std::unexpected(OpError{true, fmt::format("{}", r.pos)});
  const std::optional<uint32_t> prev = index < s.slots.size() ? ref_in(s.slots[index]) : std::nullopt;
  const FieldKind& kind = def.fields[index].kind;
  if (kind.tag == FieldKind::Tag::Primitive && !prev && op != kDelete) {
    // The bulk of every patch: a primitive written over a primitive. Same
    // result as the general path below, without its intermediate values.
    auto v = r.primitive(kind.prim);
    if (!v) return std::unexpected(OpError{false, std::move(v.error().text)});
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
  auto res = value(op, prev, kind, r);
  if (!res) return std::unexpected(OpError{false, std::move(res.error())});
  if (s.slots.size() < index + 1) s.slots.resize(index + 1);
  if (op == kDelete) {
    s.slots[index].reset();
  } else if (*res) {
    s.slots[index] = std::move(**res);
  }
  return {};
}

Decoder::OpResult Decoder::map_op(uint32_t cur, MapObj& m, uint8_t b, wire::Reader& r) {
  if (b == kClear) {
    clear(cur);
    return {};
  }
  auto idx = r.number();
  if (!idx) return std::unexpected(OpError{false, std::move(idx.error().text)});
  const uint32_t index = to_u32(*idx);
  if (b >= kAdd) {
    auto k = r.string();
    if (!k) return std::unexpected(OpError{false, std::move(k.error().text)});
    m.entries.bind(index, std::move(*k));
  }
  // Everything below names the key by its index, so a long key text is
  // never hashed or compared again.
  const bool known = m.entries.key_of(index) != nullptr;
  std::optional<uint32_t> prev;
  if (const Val* v = m.entries.find_at(index)) {
    if (const Ref* rr = as_ref(*v)) prev = rr->id;
  }
  auto res = value(b, prev, FieldKind::of_child(m.child), r);
  if (!res) return std::unexpected(OpError{false, std::move(res.error())});
  if ((b & 0x40) && b != kDeleteAndAdd) {
    if (!known) return {};
    if (!*res) {
      m.entries.erase_at(index);
      m.entries.unbind(index);
      return {};
    }
    // A removal that also carries a value: the key goes last with it.
    std::string key = *m.entries.key_of(index);
    m.entries.erase_at(index);
    m.entries.unbind(index);
    m.entries.set(key, std::move(**res));
    return {};
  }
  if (*res && known) m.entries.set_at(index, std::move(**res));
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
    if (!n) return std::unexpected(OpError{false, std::move(n.error().text)});
    const uint32_t id = to_u32(*n);
    if (refs.contains(id)) {
      remove_ref(id);
      a.items.erase_ref(id);
    }
    return {};
  }
  uint64_t index;
  auto n = r.number();
  if (!n) return std::unexpected(OpError{false, std::move(n.error().text)});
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
      return std::unexpected(OpError{false, fmt::format("array index {} too large", index)});
    }
  }
  const std::optional<uint32_t> prev = index < size ? ref_in(a.items[index]) : std::nullopt;
  auto res = value(b, prev, FieldKind::of_child(a.child), r);
  if (!res) return std::unexpected(OpError{false, std::move(res.error())});
  if (growth > 0) {
    grown_ += growth;
    a.items.grow(index + 1);
  }
  if (b == kDelete) {
    a.items.set(index, std::nullopt);
  } else if (*res) {
    a.items.set(index, std::move(**res));
  }
  return {};
}

std::expected<std::optional<Val>, std::string> Decoder::value(uint8_t op, std::optional<uint32_t> prev,
                                                              const FieldKind& kind, wire::Reader& r) {
  if (prev && (op & 0x40)) remove_ref(*prev);
  if (op == kDelete) return std::optional<Val>();
  switch (kind.tag) {
    case FieldKind::Tag::Primitive: {
      auto v = r.primitive(kind.prim);
      if (!v) return std::unexpected(std::move(v.error().text));
      return std::optional<Val>(Val{std::move(*v)});
    }
    case FieldKind::Tag::Reference: {
      auto n = r.number();
      if (!n) return std::unexpected(std::move(n.error().text));
      const uint32_t id = to_u32(*n);
      if (op < kAdd) {
        if (refs.contains(id)) return std::optional<Val>(Val{Ref{id}});
        fail(fmt::format("a REPLACE of unknown refId {}", id));
        return std::optional<Val>();
      }
      uint32_t type_id = kind.type_id;
      if (r.remaining() > 0 && r.bytes()[r.pos] == kTypeMarker) {
        ++r.pos;
        auto t = r.number();
        if (!t) return std::unexpected(std::move(t.error().text));
        type_id = to_u32(*t);
      }
      add_ref(id, FieldKind::reference(type_id), op == kDeleteAndAdd || prev != id);
      return std::optional<Val>(Val{Ref{id}});
    }
    case FieldKind::Tag::Map:
    case FieldKind::Tag::Array: {
      auto n = r.number();
      if (!n) return std::unexpected(std::move(n.error().text));
      const uint32_t id = to_u32(*n);
      const bool found = refs.contains(id);
      if (prev && *prev != id && !(op & 0x40)) remove_ref(*prev);
      add_ref(id, kind, op == kDeleteAndAdd || !found || !prev);
      return std::optional<Val>(Val{Ref{id}});
    }
  }
  return std::optional<Val>();
}

void Decoder::add_ref(uint32_t id, const FieldKind& kind, bool counted) {
  auto it = refs.find(id);
  if (it == refs.end()) it = refs.emplace(id, Entry{new_obj(kind), 0}).first;
  if (counted && it->second.count < INT32_MAX) ++it->second.count;
  if (auto p = release_pos_.find(id); p != release_pos_.end()) {
    release_alive_[p->second] = 0;
    release_pos_.erase(p);
  }
}

void Decoder::remove_ref(uint32_t id) {
  auto it = refs.find(id);
  if (it == refs.end()) {
    fail(fmt::format("trying to remove refId that doesn't exist: {}", id));
    return;
  }
  if (it->second.count <= 0) {
    fail(fmt::format("trying to remove refId {} with 0 refCount", id));
    return;
  }
  if (--it->second.count == 0 && !release_pos_.contains(id)) list_for_release(id);
}

void Decoder::list_for_release(uint32_t id) {
  release_pos_[id] = release_list_.size();
  release_list_.push_back(id);
  release_alive_.push_back(1);
}

void Decoder::clear(uint32_t id) {
  auto it = refs.find(id);
  if (it == refs.end()) return;
  std::vector<uint32_t> held;
  if (auto* m = std::get_if<MapObj>(&it->second.obj)) {
    child_refs(it->second.obj, held);
    const bool counted = m->child.is_ref;
    m->entries.clear();
    if (!counted) return;
  } else if (auto* a = std::get_if<ArrayObj>(&it->second.obj)) {
    child_refs(it->second.obj, held);
    const bool counted = a->child.is_ref;
    a->items.clear();
    if (!counted) return;
  } else {
    return;
  }
  for (uint32_t child : held) remove_ref(child);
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

void Decoder::release() {
  // A child released earlier in this pass is no longer in `refs`, so the
  // lookup below passes it over.
  std::vector<uint32_t> children;
  for (size_t i = 0; i < release_list_.size(); ++i) {
    if (!release_alive_[i]) continue;
    const uint32_t id = release_list_[i];
    auto it = refs.find(id);
    if (it == refs.end() || it->second.count > 0) continue;
    children.clear();
    child_refs(it->second.obj, children);
    for (uint32_t child : children) {
      if (auto p = release_pos_.find(child); p != release_pos_.end() && p->second > i) continue;
      auto cit = refs.find(child);
      if (cit == refs.end()) continue;
      if (cit->second.count > INT32_MIN) --cit->second.count;
      if (cit->second.count <= 0) list_for_release(child);
    }
    refs.erase(it);
  }
  release_list_.clear();
  release_alive_.clear();
  release_pos_.clear();
}

}  // namespace schema
