/*
 * Finds a field by position instead of by name, paying for the name search once per record type.
 * `at` chooses the record and fetches its slot table through `slots_of`, and the inline readers of
 * the class then index both directly.
 */
#include "netclient/views/fields.hpp"

namespace zelk::detail {

const Fields::Slots* Fields::slots_of(uint32_t type_id) {
  if (last_slots_ && last_type_ == type_id) return last_slots_;
  auto it = by_type_.find(type_id);
  if (it == by_type_.end()) {
    auto tit = d_.types.find(type_id);
    if (tit == d_.types.end()) return nullptr;
    const auto& fields = tit->second.fields;
    Slots slots(names_.size(), -1);
    for (size_t n = 0; n < names_.size(); ++n) {
      // The first field of that name, as the decoder's accessors take it.
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == names_[n]) {
          slots[n] = static_cast<int32_t>(i);
          break;
        }
      }
    }
    it = by_type_.emplace(type_id, std::move(slots)).first;
  }
  last_type_ = type_id;
  // Nodes of an unordered_map keep their address when it grows, so this pointer holds while tables
  // for other types are added.
  last_slots_ = &it->second;
  return last_slots_;
}

bool Fields::at(uint32_t ref_id) {
  rec_ = nullptr;
  slots_ = nullptr;
  const schema::Obj* o = d_.obj(ref_id);
  const auto* s = o ? std::get_if<schema::Structure>(o) : nullptr;
  if (!s) return false;
  slots_ = slots_of(s->type_id);
  if (slots_) rec_ = s;
  return true;
}

}  // namespace zelk::detail
