#include "extension/json_values.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace extension {
namespace {

// The engine value of a JSON value that holds no other value; an object
// becomes an empty Dictionary, an array an Array sized once to its items
// (all nil until they are placed).
engine::Variant leaf(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null:
      return {};
    case json::Value::Kind::Bool:
      return engine::Variant(v.as_bool());
    case json::Value::Kind::UInt: {
      const uint64_t u = v.as_uint();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return engine::Variant(static_cast<int64_t>(u));
      }
      return engine::Variant(static_cast<double>(u));
    }
    case json::Value::Kind::Int:
      return engine::Variant(v.as_int());
    case json::Value::Kind::Float:
      return engine::Variant(v.as_double());
    case json::Value::Kind::String:
      return engine::Variant(engine::String(std::string_view(v.as_string())));
    case json::Value::Kind::Array: {
      engine::Array a;
      a.resize(v.as_array().size());
      return engine::Variant(a);
    }
    case json::Value::Kind::Object:
      return engine::Variant(engine::Dictionary());
  }
  return {};
}

bool is_container(const json::Value& v) { return v.is_array() || v.is_object(); }

// One container being filled: its source, the next member, and the engine
// container (a handle sharing the storage of the one already placed in its
// parent).
struct Frame {
  const json::Value* src;
  size_t next = 0;
  engine::Variant out;
};

}  // namespace

engine::Variant json_to_variant(const json::Value& v) {
  engine::Variant root = leaf(v);
  if (!is_container(v)) return root;
  std::vector<Frame> stack;
  stack.push_back({&v, 0, root});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const json::Value* child = nullptr;
    const std::string* key = nullptr;
    if (f.src->is_array()) {
      const auto& items = f.src->as_array();
      if (f.next == items.size()) {
        stack.pop_back();
        continue;
      }
      child = &items[f.next++];
    } else {
      const auto& members = f.src->as_object();
      if (f.next == members.size()) {
        stack.pop_back();
        continue;
      }
      const auto it = members.begin() + static_cast<std::ptrdiff_t>(f.next++);
      key = &it->first;
      child = &it->second;
    }
    engine::Variant converted = leaf(*child);
    // A container is placed empty and filled through a handle to it.
    std::optional<engine::Variant> handle;
    if (is_container(*child)) handle = converted;
    if (key == nullptr) {
      (*f.out.get_if<engine::Array>())[f.next - 1] = std::move(converted);
    } else {
      f.out.get_if<engine::Dictionary>()->set(engine::Variant(engine::String(std::string_view(*key))),
                                              std::move(converted));
    }
    // `f` is not used past this point.
    if (handle) stack.push_back({child, 0, std::move(*handle)});
  }
  return root;
}

}  // namespace extension
