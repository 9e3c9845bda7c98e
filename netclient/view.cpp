// Read-only accessors of the replicated state and its JSON view.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "netclient/schema.hpp"

namespace schema {
namespace {

// Writes the JSON view of an object with an explicit stack, so that a deep
// chain of objects needs no deep recursion. A reference to an object
// already on the path (a cycle) is written as null; a view deeper than
// kMaxViewDepth or with more than kMaxViewValues values fails as a whole,
// so that shared references cannot make it explode and nothing partial is
// ever shown.
class JsonView {
 public:
  JsonView(const Decoder& d, uint64_t max_values) : d_(d), max_values_(max_values) {}

  json::Value write(uint32_t id) {
    auto it = d_.refs.find(id);
    if (it == d_.refs.end()) return json::Value();
    enter(id, it->second.obj);
    while (true) {
      Frame& f = stack_.back();
      const Val* v = next(f);
      if (too_many_) return too_large(id);
      if (v == nullptr) {
        // The object is complete: hand it to its holder.
        json::Value done = std::move(f.out);
        on_path_.erase(f.id);
        stack_.pop_back();
        if (stack_.empty()) return done;
        put(stack_.back(), std::move(done));
        continue;
      }
      if (!count()) return too_large(id);
      const Ref* r = as_ref(*v);
      if (r == nullptr) {
        put(f, json::Value(*as_prim(*v)));
        continue;
      }
      auto target = d_.refs.find(r->id);
      if (target == d_.refs.end() || on_path_.contains(r->id)) {
        put(f, json::Value());
        continue;
      }
      if (stack_.size() >= Decoder::kMaxViewDepth) {
        d_.fail(fmt::format("view of refId {}: deeper than {} objects", id, Decoder::kMaxViewDepth));
        return json::Value();
      }
      enter(r->id, target->second.obj);  // `f` is not used past this point
    }
  }

 private:
  struct Frame {
    uint32_t id;
    const Obj* obj;
    json::Value out;           // the object or array being written
    std::string_view key;      // the member the value being written goes under
    const std::vector<FieldDef>* fields = nullptr;  // structures: the type's fields
    size_t field = 0;          // structures: the next field
    MapEntries::const_iterator entry;  // maps: the next entry
    ArrayItems::const_iterator item;   // arrays: the next item
  };

  json::Value too_large(uint32_t id) {
    d_.fail(fmt::format("view of refId {}: more than {} values", id, max_values_));
    return json::Value();
  }

  // Counts a value about to be written; false past the limit.
  bool count() {
    if (++written_ <= max_values_) return true;
    too_many_ = true;
    return false;
  }

  void enter(uint32_t id, const Obj& obj) {
    Frame f{id, &obj, json::Value(), {}, nullptr, 0, {}, {}};
    if (const auto* m = std::get_if<MapObj>(&obj)) {
      json::Object o;
      o.reserve(m->entries.size());
      f.out = json::Value(std::move(o));
      f.entry = m->entries.begin();
    } else if (const auto* a = std::get_if<ArrayObj>(&obj)) {
      json::Array out;
      out.reserve(a->items.size());
      f.out = json::Value(std::move(out));
      f.item = a->items.begin();
    } else {
      f.out = json::Value(json::Object());
      const auto& s = std::get<Structure>(obj);
      if (auto t = d_.types.find(s.type_id); t != d_.types.end()) f.fields = &t->second.fields;
    }
    on_path_.insert(id);
    stack_.push_back(std::move(f));
  }

  // The next value of the frame's object, with its key in `f.key`; a null
  // member (an unset structure field) is written here and skipped. Null
  // when the object is complete.
  const Val* next(Frame& f) {
    if (const auto* s = std::get_if<Structure>(f.obj)) {
      if (f.fields == nullptr) return nullptr;
      const auto& fields = *f.fields;
      while (f.field < fields.size()) {
        const size_t i = f.field++;
        f.key = fields[i].name;
        if (i < s->slots.size() && s->slots[i]) return &*s->slots[i];
        if (!count()) return nullptr;
        put(f, json::Value());
      }
      return nullptr;
    }
    if (const auto* m = std::get_if<MapObj>(f.obj)) {
      if (f.entry == m->entries.end()) return nullptr;
      const auto& [key, val] = *f.entry++;
      f.key = key;
      return &val;
    }
    const auto& a = std::get<ArrayObj>(*f.obj);
    while (f.item != a.items.end()) {
      const auto& item = *f.item++;
      if (item) return &*item;
    }
    return nullptr;
  }

  static void put(Frame& f, json::Value v) {
    if (f.out.is_array()) {
      f.out.as_array().push_back(std::move(v));
    } else {
      // A second field of the same name replaces the first in its place.
      f.out.as_object().insert_or_assign(std::string(f.key), std::move(v));
    }
  }

  const Decoder& d_;
  const uint64_t max_values_;
  std::vector<Frame> stack_;
  std::unordered_set<uint32_t, IdHash> on_path_;
  uint64_t written_ = 0;
  bool too_many_ = false;
};

}  // namespace

const Val* Decoder::field(uint32_t ref_id, std::string_view name) const {
  auto it = refs.find(ref_id);
  if (it == refs.end()) return nullptr;
  const auto* s = std::get_if<Structure>(&it->second.obj);
  if (!s) return nullptr;
  auto tit = types.find(s->type_id);
  if (tit == types.end()) return nullptr;
  const auto& fields = tit->second.fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name != name) continue;
    if (i >= s->slots.size() || !s->slots[i]) return nullptr;
    return &*s->slots[i];
  }
  return nullptr;
}

std::optional<double> Decoder::num(uint32_t ref_id, std::string_view name) const {
  const Val* v = field(ref_id, name);
  if (!v) return std::nullopt;
  const json::Value* p = as_prim(*v);
  if (!p || !p->is_number()) return std::nullopt;
  return p->as_double();
}

std::optional<std::string> Decoder::str(uint32_t ref_id, std::string_view name) const {
  const Val* v = field(ref_id, name);
  if (!v) return std::nullopt;
  const json::Value* p = as_prim(*v);
  if (!p || !p->is_string()) return std::nullopt;
  return p->as_string();
}

std::optional<bool> Decoder::boolean(uint32_t ref_id, std::string_view name) const {
  const Val* v = field(ref_id, name);
  if (!v) return std::nullopt;
  const json::Value* p = as_prim(*v);
  if (!p || !p->is_bool()) return std::nullopt;
  return p->as_bool();
}

const Obj* Decoder::obj(uint32_t ref_id) const {
  auto it = refs.find(ref_id);
  return it == refs.end() ? nullptr : &it->second.obj;
}

const MapEntries& Decoder::map_entries(uint32_t ref_id) const {
  static const MapEntries kNone;
  const Obj* o = obj(ref_id);
  const auto* m = o ? std::get_if<MapObj>(o) : nullptr;
  return m ? m->entries : kNone;
}

std::optional<uint32_t> Decoder::root_map(std::string_view name) const {
  const Val* v = field(0, name);
  if (!v) return std::nullopt;
  const Ref* r = as_ref(*v);
  if (!r) return std::nullopt;
  return r->id;
}

json::Value Decoder::to_json(uint32_t ref_id, uint64_t max_values) const {
  return JsonView(*this, max_values).write(ref_id);
}

uint64_t Decoder::stored_values() const {
  uint64_t n = 0;
  for (const auto& [id, entry] : refs) {
    if (const auto* s = std::get_if<Structure>(&entry.obj)) {
      auto tit = types.find(s->type_id);
      n += tit == types.end() ? 0 : tit->second.fields.size();
    } else if (const auto* m = std::get_if<MapObj>(&entry.obj)) {
      n += m->entries.size();
    } else if (const auto* a = std::get_if<ArrayObj>(&entry.obj)) {
      n += a->items.size();
    }
  }
  return n;
}

uint64_t Decoder::reachable_refs() const {
  std::unordered_set<uint32_t, IdHash> seen;
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    const uint32_t id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    auto it = refs.find(id);
    if (it == refs.end()) continue;
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          auto push = [&](const std::optional<Val>& v) {
            if (v) {
              if (const Ref* r = as_ref(*v)) stack.push_back(r->id);
            }
          };
          if constexpr (std::is_same_v<T, Structure>) {
            for (const auto& slot : o.slots) push(slot);
          } else if constexpr (std::is_same_v<T, MapObj>) {
            for (const auto& [key, v] : o.entries) {
              if (const Ref* r = as_ref(v)) stack.push_back(r->id);
            }
          } else {
            for (const auto& item : o.items) push(item);
          }
        },
        it->second.obj);
  }
  return seen.size();
}

}  // namespace schema
