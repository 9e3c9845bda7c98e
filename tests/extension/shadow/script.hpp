// What the ZelkSunShadow and ZelkFarTrees tests share: objects made and
// methods called by name as a script does, the registered method table
// checked entry by entry, and a wait for every background job.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "common/background.hpp"
#include "common/thread.hpp"
#include "engine/method_bind.hpp"
#include "engine/variant.hpp"
#include "tests/extension/library.hpp"
#include "tests/support/settle_threads.hpp"

namespace shadow_test {

using engine::Variant;
using harness::Path;
using T = engine::VariantType;

inline engine::Ref<engine::Object> make(std::string_view cls) {
  extension_test::load_library();
  return extension_test::create(cls);
}

// Calls `method` by name; a call error fails the test.
inline Variant invoke(const engine::Ref<engine::Object>& o, std::string_view method,
                      const std::vector<Variant>& args = {}, Path path = Path::Variant) {
  return extension_test::invoke(o, method, args, path);
}

using extension_test::as;
using extension_test::keys;

// One registered method: name, parameters (name, type), result, flags.
using Want = extension_test::MethodRow;

// The class's methods are exactly `want`, in registration order, as the
// shared table check reads them (floats and integers 64-bit); an Object
// parameter here takes the world and nothing else.
inline void expect_methods(std::string_view cls, const std::vector<Want>& want) {
  extension_test::expect_methods(cls, want);
  const auto info = harness::class_view(cls);
  ASSERT_TRUE(info);
  for (const auto& m : info->methods) {
    for (const engine::ArgInfo& a : m.args()) {
      if (a.type == T::Object) {
        EXPECT_EQ(a.class_name, "ZelkWorld") << m.name();
      }
    }
  }
}

// Waits until every background job has ended on its own (their results wait
// in their channels for `take`), without asking any to stop.
inline void settle() { ASSERT_TRUE(test_support::settle_threads()); }

}  // namespace shadow_test
