// The built libzelk_native.so loaded into the test host with dlopen, as the
// engine loads it: the entry looks up the interface functions once, the
// classes the engine then holds match the class table (every method found by
// name, with its parameters, result, flags, metadata and usage, each block's
// methods in their order), all eleven are there with their 186 methods, the
// library exports nothing but its entry, and after deinitialisation nothing
// stays registered.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/extension/registry/class_table.hpp"
#include "tests/harness/harness.hpp"
#include "tests/support/run_command.hpp"

namespace {

using registry_test::class_table;
using registry_test::ClassRow;
using registry_test::Param;

const ClassRow* row_of(const std::string& name) {
  for (const ClassRow& row : class_table())
    if (row.name == name) return &row;
  return nullptr;
}

void expect_same(const engine::ArgInfo& got, uint32_t usage, const Param& want) {
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(engine::type_name(got.type), engine::type_name(want.type));
  EXPECT_EQ(static_cast<int>(got.meta), static_cast<int>(want.meta));
  EXPECT_EQ(got.class_name, want.class_name);
  EXPECT_EQ(got.any, want.any);
  EXPECT_EQ(usage, want.any ? engine::kUsageDefault | engine::kUsageNilIsVariant : engine::kUsageDefault);
}

// What the host held before the library came (this test's own value types
// come first, so that what they keep is in it).
host::Counters before_library;

// Readies this test's own value types on the host, once.
void ready_host() {
  static const bool first = [] {
    harness::use_host();
    // The engine names this test's own value types keep for their calls.
    (void)engine::Dictionary().size();
    (void)engine::Array().size();
    (void)harness::create("RefCounted");
    before_library = host::counters();
    return true;
  }();
  (void)first;
}

// The library loaded as the engine loads it, unless it is in already; a
// test that unloads it leaves the next to load it again, in any order.
void load() {
  ready_host();
  if (host::loaded()) return;
  const auto r = host::load_library(harness::shared_library_path());
  ASSERT_TRUE(r) << r.error();
  host::startup();
}

// The engine's end of the library: its main loop stops, its levels are
// deinitialised and it is closed.
void unload() {
  if (!host::loaded()) return;
  host::shutdown();
  host::unload();
}

TEST(Registry, TheTableAgreesWithItsMethodCounts) {
  std::size_t total = 0, blocks = 0;
  for (const ClassRow& row : class_table()) {
    SCOPED_TRACE(row.name);
    std::size_t n = 0;
    std::map<std::string, int> seen;
    for (const auto& block : row.blocks) {
      n += block.methods.size();
      for (const auto& m : block.methods) EXPECT_EQ(++seen[m.name], 1) << m.name << " twice";
    }
    EXPECT_EQ(n, row.method_count);
    total += n;
    blocks += row.blocks.size();
  }
  EXPECT_EQ(class_table().size(), 11u);
  EXPECT_EQ(total, 186u);
  EXPECT_EQ(blocks, 23u);
}

TEST(Registry, TheEntryLooksUpEachInterfaceFunctionOnce) {
  // Counted over a load of its own, whatever was loaded before.
  ready_host();
  unload();
  const char* const names[] = {"get_godot_version2", "print_error", "variant_new_copy", "variant_call",
                               "classdb_register_extension_class5", "classdb_register_extension_class_method",
                               "classdb_unregister_extension_class", "object_method_bind_ptrcall",
                               "register_main_loop_callbacks", "string_new_with_utf8_chars_and_len2"};
  std::map<std::string, int64_t> before;
  for (const char* name : names) before[name] = host::lookups(name);
  const int64_t all_before = host::counters().lookups;
  load();
  EXPECT_GT(host::counters().lookups - all_before, 40);
  for (const char* name : names) EXPECT_EQ(host::lookups(name) - before[name], 1) << name;
}

TEST(Registry, EveryRegisteredClassMatchesItsRow) {
  load();
  const std::vector<harness::ClassView> classes = harness::classes();
  EXPECT_EQ(classes.size(), 11u);
  for (const harness::ClassView& info : classes) {
    SCOPED_TRACE(info.name);
    const ClassRow* row = row_of(info.name);
    ASSERT_NE(row, nullptr) << "a class the table does not know";
    EXPECT_EQ(info.base, "RefCounted");
    EXPECT_TRUE(info.exposed);
    EXPECT_FALSE(info.is_virtual || info.is_abstract);
    EXPECT_EQ(info.properties + info.signals + info.constants, 0);
    EXPECT_TRUE(harness::create(info.name));
    EXPECT_EQ(info.methods.size(), row->method_count);

    auto position = [&info](const std::string& method) -> std::ptrdiff_t {
      for (std::size_t i = 0; i < info.methods.size(); ++i)
        if (info.methods[i].name() == method) return static_cast<std::ptrdiff_t>(i);
      return -1;
    };
    for (const auto& block : row->blocks) {
      SCOPED_TRACE(block.module);
      std::ptrdiff_t last = -1;
      for (const auto& want : block.methods) {
        SCOPED_TRACE(want.name);
        const std::ptrdiff_t at = position(want.name);
        ASSERT_GE(at, 0) << "not registered";
        EXPECT_GT(at, last) << "out of its block's order";
        last = at;
        const harness::MethodView& m = info.methods[static_cast<std::size_t>(at)];
        EXPECT_EQ(m.flags(), want.flags);
        EXPECT_EQ(m.default_argument_count(), 0u);
        const bool has_result = want.result.any || want.result.type != engine::VariantType::Nil;
        EXPECT_EQ(m.has_result(), has_result);
        if (has_result) {
          SCOPED_TRACE("result");
          expect_same(m.result(), m.result_usage(), want.result);
        }
        ASSERT_EQ(m.args().size(), want.params.size());
        for (std::size_t k = 0; k < want.params.size(); ++k) {
          SCOPED_TRACE(want.params[k].name);
          expect_same(m.args()[k], m.usages()[k], want.params[k]);
        }
      }
    }
  }
  std::size_t methods = 0;
  for (const auto& c : classes) methods += c.methods.size();
  EXPECT_EQ(methods, 186u);
}

TEST(Registry, SharedLibraryExportsOnlyTheEntry) {
  const auto [out, status] = test_support::run_program(
      {"nm", "-D", "--defined-only", harness::shared_library_path().string()}, {.errors_too = false});
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> functions;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    if (l.find(" T ") != std::string::npos || l.find(" W ") != std::string::npos)
      functions.push_back(l.substr(l.rfind(' ') + 1));
  }
  EXPECT_EQ(functions, std::vector<std::string>{"zelk_library_init"});
}

TEST(Registry, DeinitialisationLeavesNothingRegistered) {
  load();
  {
    // Objects made and dropped before the library goes.
    engine::ObjectHandle net = harness::create("ZelkNet");
    engine::ObjectHandle world = harness::create("ZelkWorld");
    EXPECT_TRUE(harness::call(world, "height_at", {1.0, 2.0}).ok());
    EXPECT_TRUE(harness::call(net, "phase", {}).ok());
  }
  const int64_t errors_before = host::error_count();
  unload();
  EXPECT_TRUE(host::classes().empty());
  EXPECT_EQ(host::error_count(), errors_before) << "the library left classes or objects behind";
  // Every object and value the library made went back to the engine.
  EXPECT_EQ(host::counters().live_objects, before_library.live_objects);
  EXPECT_EQ(host::counters().live_values, before_library.live_values);
  EXPECT_EQ(host::counters().live_blocks, before_library.live_blocks);
}

}  // namespace
