// Typed reads of the replicated records that a view visits by the hundred.
// The decoder's accessors find a field by comparing its name with every
// field of the record's type on each read; a view reads a fixed set of names
// from many records of a handful of types, so this resolves every name to its
// slot once per type and then reads slots directly. The answers are exactly
// those of `Decoder::field`, `num`, `str` and `boolean`.
//
// Borrows the decoder and the name list; use it within one pass, before the
// next decode. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "netclient/schema.hpp"

namespace zelk::detail {

class Fields {
 public:
  // `names` must outlive this object; a field is named by its position.
  Fields(const schema::Decoder& d, std::span<const std::string_view> names) : d_(d), names_(names) {}

  // Reads from the object under `ref_id` from now on. Anything but a
  // structure of a known type reads as a record without fields. Whether the
  // object is a structure.
  bool at(uint32_t ref_id);

  const schema::Val* field(size_t name) const {
    if (!rec_) return nullptr;
    const int32_t i = (*slots_)[name];
    if (i < 0 || static_cast<size_t>(i) >= rec_->slots.size() || !rec_->slots[static_cast<size_t>(i)]) return nullptr;
    return &*rec_->slots[static_cast<size_t>(i)];
  }
  std::optional<double> num(size_t name) const {
    const json::Value* p = prim(name);
    if (!p || !p->is_number()) return std::nullopt;
    return p->as_double();
  }
  // The text, borrowed from the decoder; null when absent or not a text.
  const std::string* str(size_t name) const {
    const json::Value* p = prim(name);
    return p && p->is_string() ? &p->as_string() : nullptr;
  }
  std::optional<bool> boolean(size_t name) const {
    const json::Value* p = prim(name);
    if (!p || !p->is_bool()) return std::nullopt;
    return p->as_bool();
  }

  double num_or(size_t name, double fallback) const { return num(name).value_or(fallback); }
  bool is_true(size_t name) const { return boolean(name).value_or(false); }
  // The text, or the empty text when absent or not a text.
  std::string_view text(size_t name) const {
    const std::string* s = str(name);
    return s ? std::string_view(*s) : std::string_view();
  }

 private:
  const json::Value* prim(size_t name) const {
    const schema::Val* v = field(name);
    return v ? schema::as_prim(*v) : nullptr;
  }

  // Slot of every name in one type, -1 where the type lacks it.
  using Slots = std::vector<int32_t>;
  const Slots* slots_of(uint32_t type_id);

  const schema::Decoder& d_;
  std::span<const std::string_view> names_;
  std::unordered_map<uint32_t, Slots> by_type_;
  uint32_t last_type_ = 0;
  const Slots* last_slots_ = nullptr;
  const schema::Structure* rec_ = nullptr;
  const Slots* slots_ = nullptr;
};

}  // namespace zelk::detail
