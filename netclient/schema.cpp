/*
 * Sets up a decoder's empty state and provides helpers that make empty objects, record failures
 * and list an array's references.
 */
#include "netclient/schema.hpp"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "common/saturate.hpp"

namespace schema {

uint32_t to_u32(double d) { return common::saturate_cast<uint32_t>(d); }

std::expected<Decoder, std::string> Decoder::with_types(Types types, uint32_t root_type) {
  auto it = types.find(root_type);
  if (it == types.end()) return std::unexpected(fmt::format("no root type {}", root_type));
  Decoder d;
  Structure root;
  root.type_id = root_type;
  // A type with 70 fields gets 64 slots, all unset.
  root.slots.resize(std::min(it->second.fields.size(), kAddressableFields));
  d.types = std::move(types);
  d.root_type = root_type;
  // The root starts with a count of 1 although no object refers to it, so it does not look
  // unreferenced.
  d.refs.emplace(0, Entry{Obj{std::move(root)}, 1});
  return d;
}

Obj Decoder::new_obj(const FieldKind& kind) const {
  switch (kind.tag) {
    case FieldKind::Tag::Map:
      return Obj{MapObj{{}, kind.child}};
    case FieldKind::Tag::Array:
      return Obj{ArrayObj{{}, kind.child}};
    case FieldKind::Tag::Reference:
    case FieldKind::Tag::Primitive:
      break;
  }
  Structure s;
  s.type_id = kind.type_id;
  // An unknown type still gives a structure, but without slots.
  if (auto it = types.find(kind.type_id); it != types.end()) {
    s.slots.resize(std::min(it->second.fields.size(), kAddressableFields));
  }
  return Obj{std::move(s)};
}

// Callable from const accessors because both members are mutable; only the latest text is kept.
void Decoder::fail(std::string text) const noexcept {
  ++failures;
  last_error = std::move(text);
}

std::vector<uint32_t> Decoder::array_refs(uint32_t ref_id) const {
  std::vector<uint32_t> out;
  auto it = refs.find(ref_id);
  if (it == refs.end()) return out;
  if (const auto* a = std::get_if<ArrayObj>(&it->second.obj)) {
    // Unset items and plain values are skipped, so result positions may differ from array indexes;
    // repeated refIds stay repeated.
    for (const auto& item : a->items) {
      if (item) {
        if (const Ref* r = as_ref(*item)) out.push_back(r->id);
      }
    }
  }
  return out;
}

}  // namespace schema
