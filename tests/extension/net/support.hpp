// Helpers of the ZelkNet and ZelkPlayer tests: objects created and methods
// called by name through the engine stand-in, as a script would, and typed
// reads of the Variants they answer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/harness.hpp"
#include "engine/variant.hpp"
#include "extension/net.hpp"
#include "tests/extension/library.hpp"

namespace net_test {

using engine::Variant;
using engine::harness::Path;

inline engine::Ref<extension::ZelkNet> fresh_net() {
  extension_test::load_library();
  return engine::harness::create("ZelkNet").cast<extension::ZelkNet>();
}

// Calls a method by name; a call error fails the test.
template <class T>
Variant call(const engine::Ref<T>& o, std::string_view method, const std::vector<Variant>& args = {},
             Path path = Path::Variant) {
  const auto out = engine::harness::call(engine::Ref<engine::Object>(o), method, args, path);
  EXPECT_TRUE(out.ok()) << method << ": " << engine::call_error_name(out.error.code);
  return out.value;
}

template <typename V>
V as(const Variant& v) {
  const V* p = v.get_if<V>();
  EXPECT_TRUE(p) << "a Variant of type " << engine::type_name(v.type());
  return p ? *p : V{};
}

inline std::string text(const Variant& v) { return as<engine::String>(v).utf8(); }

inline std::vector<std::string> keys(const engine::Dictionary& d) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < d.size(); ++i) out.push_back(text(d.key_at(i)));
  return out;
}

inline std::vector<std::string> texts(const engine::PackedStringArray& a) {
  std::vector<std::string> out;
  for (const auto& s : a) out.push_back(s.utf8());
  return out;
}

template <typename V>
V member(const engine::Dictionary& d, std::string_view key) {
  EXPECT_TRUE(d.has(Variant(key))) << "no key " << key;
  return as<V>(d.get(Variant(key)));
}

}  // namespace net_test
