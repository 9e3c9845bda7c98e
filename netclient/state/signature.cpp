#include "netclient/state/signature.hpp"

#include <algorithm>
#include <bit>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "netclient/state/path.hpp"

namespace state {
namespace {

constexpr uint8_t kAbsent = 0x00;
constexpr uint8_t kUnset = 0x01;
constexpr uint8_t kEnd = 0xFF;

int64_t to_signature(uint64_t digest) noexcept { return static_cast<int64_t>((digest >> 1) | 1); }

// The subtree walk with an explicit stack (see the header).
class Walk {
 public:
  Walk(const schema::Decoder& d, Hasher& h, uint64_t max_values) : d_(d), h_(h), max_values_(max_values) {}

  bool run(uint32_t id) {
    if (!enter(id)) return false;
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const schema::Val* v = nullptr;
      if (!next(f, v)) return false;
      if (v == nullptr) {
        if (stack_.size() > kScanned) on_path_.erase(f.id);
        stack_.pop_back();
        continue;
      }
      if (const schema::Ref* r = schema::as_ref(*v)) {
        if (!enter(r->id)) return false;  // `f` is not used past this point
      } else {
        hash_prim(*schema::as_prim(*v), h_);
      }
    }
    return true;
  }

 private:
  struct Frame {
    uint32_t id;
    const schema::Obj* obj;
    size_t field = 0;     // structures: the next field
    size_t fields = 0;    // structures: the type's field count
    schema::MapEntries::const_iterator entry;
    schema::ArrayItems::const_iterator item;
  };

  bool count() { return ++written_ <= max_values_; }

  // Whether an object is on the current path: the first kScanned frames
  // are compared directly (a real state is a handful of levels deep), the
  // deeper ones are looked up in a set.
  bool on_path(uint32_t id) const {
    const size_t scanned = std::min(stack_.size(), kScanned);
    for (size_t i = 0; i < scanned; ++i) {
      if (stack_[i].id == id) return true;
    }
    return stack_.size() > kScanned && on_path_.contains(id);
  }

  // Starts the object under `id`, or feeds what stands for it when it is
  // absent or already on the path. False past the depth limit.
  bool enter(uint32_t id) {
    const auto it = d_.refs.find(id);
    if (it == d_.refs.end() || on_path(id)) {
      h_.write_byte(kAbsent);
      return true;
    }
    if (stack_.size() >= schema::Decoder::kMaxViewDepth) return false;
    Frame f{id, &it->second.obj, 0, 0, {}, {}};
    if (const auto* s = std::get_if<schema::Structure>(f.obj)) {
      if (auto t = d_.types.find(s->type_id); t != d_.types.end()) f.fields = t->second.fields.size();
    } else if (const auto* m = std::get_if<schema::MapObj>(f.obj)) {
      h_.write_u64_le(m->entries.size());
      f.entry = m->entries.begin();
    } else {
      const auto& a = std::get<schema::ArrayObj>(*f.obj);
      h_.write_u64_le(a.items.size());
      f.item = a.items.begin();
    }
    if (stack_.size() >= kScanned) on_path_.insert(id);
    stack_.push_back(f);
    return true;
  }

  // The next value of the frame's object in `v` (null when the object is
  // complete); unset structure slots and map keys are fed here. False past
  // the value limit.
  bool next(Frame& f, const schema::Val*& v) {
    v = nullptr;
    if (const auto* s = std::get_if<schema::Structure>(f.obj)) {
      while (f.field < f.fields) {
        const size_t i = f.field++;
        if (!count()) return false;
        if (i < s->slots.size() && s->slots[i]) {
          v = &*s->slots[i];
          return true;
        }
        h_.write_byte(kUnset);
      }
      return true;
    }
    if (const auto* m = std::get_if<schema::MapObj>(f.obj)) {
      if (f.entry == m->entries.end()) return true;
      if (!count()) return false;
      const auto& [key, val] = *f.entry++;
      h_.write(key.data(), key.size());
      h_.write_byte(kEnd);
      v = &val;
      return true;
    }
    const auto& a = std::get<schema::ArrayObj>(*f.obj);
    while (f.item != a.items.end()) {
      const auto& item = *f.item++;
      if (!item) continue;
      if (!count()) return false;
      v = &*item;
      return true;
    }
    return true;
  }

  static constexpr size_t kScanned = 16;

  const schema::Decoder& d_;
  Hasher& h_;
  const uint64_t max_values_;
  std::vector<Frame> stack_;
  std::unordered_set<uint32_t, schema::IdHash> on_path_;
  uint64_t written_ = 0;
};

}  // namespace

void hash_prim(const json::Value& v, Hasher& h) {
  switch (v.kind()) {
    case json::Value::Kind::Null:
      h.write_byte(kAbsent);
      break;
    case json::Value::Kind::Bool:
      h.write_byte(v.as_bool() ? 1 : 0);
      break;
    case json::Value::Kind::UInt:
    case json::Value::Kind::Int:
    case json::Value::Kind::Float:
      h.write_u64_le(std::bit_cast<uint64_t>(v.as_double()));
      break;
    case json::Value::Kind::String: {
      const std::string& s = v.as_string();
      h.write(s.data(), s.size());
      h.write_byte(kEnd);
      break;
    }
    case json::Value::Kind::Array:
    case json::Value::Kind::Object: {
      const std::string text = json::write(v);
      h.write(text.data(), text.size());
      h.write_byte(kEnd);
      break;
    }
  }
}

bool hash_ref(const schema::Decoder& d, uint32_t ref_id, Hasher& h, uint64_t max_values) {
  return Walk(d, h, max_values).run(ref_id);
}

int64_t signature(const schema::Decoder* d, std::string_view session_id, std::string_view path,
                  uint64_t max_values) {
  if (d == nullptr) return 0;
  const auto found = walk(*d, session_id, path);
  if (!found) return 0;
  Hasher h;
  if (const auto* r = std::get_if<schema::Ref>(&*found)) {
    if (!hash_ref(*d, r->id, h, max_values)) {
      d->fail(fmt::format("signature of refId {}: deeper than {} objects or more than {} values", r->id,
                          schema::Decoder::kMaxViewDepth, max_values));
      h = Hasher();
      hash_prim(json::Value(), h);
    }
  } else {
    hash_prim(*std::get<const json::Value*>(*found), h);
  }
  return to_signature(h.finish());
}

}  // namespace state
