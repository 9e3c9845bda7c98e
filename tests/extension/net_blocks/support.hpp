// Helpers of the tests of ZelkNet's villagers_net, map and settle blocks:
// a ZelkNet made and called by name through the test host, as a
// script does, and typed reads of its answers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/variant.hpp"
#include "extension/net.hpp"
#include "sim/settle_view/settle.hpp"
#include "tests/extension/library.hpp"

namespace blocks_test {

using engine::Variant;
using harness::Path;
using extension_test::as;
using extension_test::keys;

inline engine::Ref<extension::ZelkNet> fresh_net() {
  auto net = extension_test::create<extension::ZelkNet>("ZelkNet");
  EXPECT_TRUE(net);
  return net;
}

// Calls a method by name; a call error fails the test.
inline Variant call(const engine::Ref<extension::ZelkNet>& net, std::string_view method,
                    const std::vector<Variant>& args = {}, Path path = Path::Variant) {
  return extension_test::invoke(engine::Ref<engine::Object>(net), method, args, path);
}

inline std::string text(const Variant& v) { return as<engine::String>(v).utf8(); }

}  // namespace blocks_test
