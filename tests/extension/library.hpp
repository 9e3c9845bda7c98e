// What the engine-class tests share: the library loaded as the engine loads
// it (into the test host, through its entry), objects made and methods called
// by name as a script does, and short ways to read the results and to check
// a class's method table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/method_bind.hpp"
#include "engine/variant.hpp"
#include "tests/harness/harness.hpp"

namespace extension_test {

// The library's entry, as linked into the tests.
engine::gde::GDExtensionBool entry(engine::GetProcAddress getter, engine::LibraryHandle library,
                                   engine::InitRecord* record);

// Runs the entry with the host's getter and initialises the levels, once per
// process.
void load_library();

// A new object of a registered class (the library loaded first), as the
// library's instance of C.
template <typename C = engine::Object>
engine::Ref<C> create(std::string_view class_name) {
  load_library();
  return harness::instance<C>(harness::create(class_name));
}

// Calls a method by name through `path`; a call error fails the test. The
// method's result.
engine::Variant invoke(const engine::Ref<engine::Object>& object, std::string_view method,
                       const std::vector<engine::Variant>& args, harness::Path path = harness::Path::Variant);

// The same call with its outcome (errors included).
harness::Outcome call(const engine::Ref<engine::Object>& object, std::string_view method,
                      const std::vector<engine::Variant>& args, harness::Path path = harness::Path::Variant);

// The value of a Variant of type V; a failure and V{} for another type.
template <typename V>
V as(const engine::Variant& v) {
  const V* p = v.get_if<V>();
  EXPECT_TRUE(p) << "a Variant of type " << engine::type_name(v.type());
  return p ? *p : V{};
}

// A Dictionary's keys as text, in order.
std::vector<std::string> keys(const engine::Dictionary& d);
// The value under a text key, in the dictionary's storage (valid while the
// dictionary lives unchanged); a failure and nil when there is none.
const engine::Variant& at(const engine::Dictionary& d, std::string_view key);

// One registered method as a class table lists it.
struct MethodRow {
  const char* name;
  std::vector<std::pair<const char*, engine::VariantType>> args;
  engine::VariantType result;
  uint32_t flags;
};

// How expect_methods finds the rows' methods.
enum class Order {
  Registration,  // the rows are every method in registration order
  ByName,        // the rows are every method, in any order
};

// Checks a class's registered methods against its rows: base RefCounted,
// the method count, and per method its name, flags, result type and
// parameter names and types; float parameters carry `float_meta`, int ones
// 64-bit metadata, object parameters require ZelkWorld.
void expect_methods(std::string_view class_name, const std::vector<MethodRow>& rows, Order order = Order::Registration,
                    engine::ArgMeta float_meta = engine::ArgMeta::RealIsDouble);

}  // namespace extension_test
