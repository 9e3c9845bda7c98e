// Helpers of the ZelkNet and ZelkPlayer tests on top of the shared
// engine-class helpers: a new ZelkNet, and typed reads of the Variants it
// answers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/variant.hpp"
#include "extension/net.hpp"
#include "tests/extension/library.hpp"

namespace net_test {

using engine::Variant;
using harness::Path;
using extension_test::as;
using extension_test::at;
using extension_test::invoke;
using extension_test::keys;

inline engine::Ref<extension::ZelkNet> fresh_net() { return extension_test::create<extension::ZelkNet>("ZelkNet"); }

inline std::string text(const Variant& v) { return as<engine::String>(v).utf8(); }

inline std::vector<std::string> texts(const engine::PackedStringArray& a) {
  std::vector<std::string> out;
  for (const auto& s : a) out.push_back(s.utf8());
  return out;
}

// The value under a text key as a V; a failure when it is missing or
// another type.
template <typename V>
V member(const engine::Dictionary& d, std::string_view key) {
  return as<V>(at(d, key));
}

}  // namespace net_test
