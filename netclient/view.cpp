// Read-only accessors of the replicated state and its JSON view.
#include <algorithm>
#include <unordered_set>

#include "netclient/schema.hpp"

namespace schema {
namespace {

// Walks the state for to_json with the path of objects being written, so
// that a cycle or an absurdly deep chain ends in null instead of recursing
// without end, and with a budget of values so that shared references cannot
// make the output explode.
class JsonView {
 public:
  explicit JsonView(const Decoder& d) : d_(d) {}

  json::Value object(uint32_t id, unsigned depth) {
    auto it = d_.refs.find(id);
    if (it == d_.refs.end()) return json::Value();
    if (depth >= Decoder::kMaxViewDepth || (measured_ && written_ >= limit_) ||
        std::find(path_.begin(), path_.end(), id) != path_.end()) {
      return json::Value();
    }
    path_.push_back(id);
    json::Value out = std::visit([&](const auto& o) { return write(o, depth); }, it->second.obj);
    path_.pop_back();
    return out;
  }

 private:
  // Counts a value about to be written. Only a view that grows past the
  // slack pays for measuring the state.
  bool spend() {
    if (++written_ <= limit_) return true;
    if (measured_) return false;
    measured_ = true;
    limit_ = 2 * d_.stored_values() + Decoder::kViewSlack;
    return written_ <= limit_;
  }

  json::Value val(const Val& v, unsigned depth) {
    if (const Ref* r = as_ref(v)) return object(r->id, depth + 1);
    return *as_prim(v);
  }

  json::Value write(const Structure& s, unsigned depth) {
    json::Object out;
    auto tit = d_.types.find(s.type_id);
    if (tit == d_.types.end()) return json::Value(std::move(out));
    const auto& fields = tit->second.fields;
    for (size_t i = 0; i < fields.size() && spend(); ++i) {
      // Slots past the stored ones are unset.
      json::Value v;
      if (i < s.slots.size() && s.slots[i]) v = val(*s.slots[i], depth);
      out.insert_or_assign(fields[i].name, std::move(v));
    }
    return json::Value(std::move(out));
  }

  json::Value write(const MapObj& m, unsigned depth) {
    json::Object out;
    out.reserve(m.entries.size());
    for (const auto& [key, v] : m.entries) {
      if (!spend()) break;
      out.insert_or_assign(key, val(v, depth));
    }
    return json::Value(std::move(out));
  }

  json::Value write(const ArrayObj& a, unsigned depth) {
    json::Array out;
    out.reserve(a.items.size());
    for (const auto& item : a.items) {
      if (!item) continue;
      if (!spend()) break;
      out.push_back(val(*item, depth));
    }
    return json::Value(std::move(out));
  }

  const Decoder& d_;
  // The objects being written, outermost first (at most kMaxViewDepth).
  std::vector<uint32_t> path_;
  uint64_t written_ = 0;
  uint64_t limit_ = Decoder::kViewSlack;
  bool measured_ = false;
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

json::Value Decoder::to_json(uint32_t ref_id) const { return JsonView(*this).object(ref_id, 0); }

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
  std::unordered_set<uint32_t> seen;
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
