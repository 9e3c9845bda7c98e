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
#include "engine/class_db.hpp"
#include "engine/harness.hpp"
#include "engine/method_bind.hpp"
#include "engine/variant.hpp"
#include "tests/extension/library.hpp"

namespace shadow_test {

using engine::Variant;
using engine::harness::Path;
using T = engine::VariantType;

inline engine::Ref<engine::Object> make(std::string_view cls) {
  extension_test::load_library();
  return engine::harness::create(cls);
}

// Calls `method` by name; a call error fails the test.
inline Variant invoke(const engine::Ref<engine::Object>& o, std::string_view method,
                      const std::vector<Variant>& args = {}, Path path = Path::Variant) {
  const auto r = engine::harness::call(o, method, args, path);
  EXPECT_TRUE(r.ok()) << method << ": " << engine::call_error_name(r.error.code);
  return r.value;
}

template <typename V>
V as(const Variant& v) {
  const V* p = v.get_if<V>();
  EXPECT_TRUE(p) << "a Variant of type " << static_cast<int>(v.type());
  return p ? *p : V{};
}

inline std::vector<std::string> keys(const engine::Dictionary& d) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < d.size(); ++i) out.push_back(as<engine::String>(d.key_at(i)).utf8());
  return out;
}

// One registered method: name, parameters (name, type), result, flags.
struct Want {
  const char* name;
  std::vector<std::pair<const char*, T>> args;
  T result;
  uint32_t flags;
};

// The class's methods are exactly `want`, in registration order; floats are
// 64-bit and integers 64-bit; an Object parameter requires a ZelkWorld.
inline void expect_methods(std::string_view cls, const std::vector<Want>& want) {
  extension_test::load_library();
  const auto* info = engine::ClassDB::get_class(cls);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->base, "RefCounted");
  ASSERT_EQ(info->methods.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Want& w = want[i];
    SCOPED_TRACE(w.name);
    const engine::MethodBind& m = *info->methods[i];
    EXPECT_EQ(m.name(), w.name);
    EXPECT_EQ(m.flags(), w.flags);
    EXPECT_EQ(m.result().type, w.result);
    ASSERT_EQ(m.args().size(), w.args.size());
    for (std::size_t k = 0; k < w.args.size(); ++k) {
      const engine::ArgInfo& a = m.args()[k];
      EXPECT_EQ(a.name, w.args[k].first);
      EXPECT_EQ(a.type, w.args[k].second);
      if (a.type == T::Float) {
        EXPECT_EQ(a.meta, engine::ArgMeta::RealIsDouble);
      }
      if (a.type == T::Int) {
        EXPECT_EQ(a.meta, engine::ArgMeta::IntIsInt64);
      }
      if (a.type == T::Object) {
        EXPECT_EQ(a.class_name, "ZelkWorld");
      }
    }
  }
}

// Waits until every background job has ended (their results wait in their
// channels for `take`).
inline void settle() { common::end_threads(); }

}  // namespace shadow_test
