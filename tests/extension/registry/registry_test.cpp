// The registered classes against the class table: every class that is
// registered has exactly its row's methods, found by name, with the row's
// parameters, result, flags and metadata, each block's methods in their
// order; and, once every class is in, all eleven are there.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/class_db.hpp"
#include "engine/harness.hpp"
#include "engine/load_registry.hpp"
#include "tests/extension/library.hpp"
#include "tests/extension/registry/class_table.hpp"

namespace {

using registry_test::class_table;
using registry_test::ClassRow;
using registry_test::Param;

// Method blocks whose modules have not landed yet: their methods must not be
// registered, and the class counts only its other blocks. Remove a block from
// this list when it lands; the list is empty once every class is complete.
const std::vector<std::pair<std::string, std::string>> kPendingBlocks = {};

bool pending(const std::string& cls, const std::string& module) {
  return std::find(kPendingBlocks.begin(), kPendingBlocks.end(), std::pair{cls, module}) != kPendingBlocks.end();
}

const ClassRow* row_of(const std::string& name) {
  for (const ClassRow& row : class_table())
    if (row.name == name) return &row;
  return nullptr;
}

void expect_same(const engine::ArgInfo& got, const Param& want) {
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(engine::type_name(got.type), engine::type_name(want.type));
  EXPECT_EQ(static_cast<int>(got.meta), static_cast<int>(want.meta));
  EXPECT_EQ(got.class_name, want.class_name);
  EXPECT_EQ(got.any, want.any);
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

TEST(Registry, EveryRegisteredClassMatchesItsRow) {
  extension_test::load_library();
  const std::vector<std::string> classes = engine::ClassDB::class_list();
  EXPECT_FALSE(classes.empty());
  for (const std::string& name : classes) {
    SCOPED_TRACE(name);
    const ClassRow* row = row_of(name);
    ASSERT_NE(row, nullptr) << "a class the table does not know";
    const engine::ClassInfo* info = engine::ClassDB::get_class(name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->base, "RefCounted");
    EXPECT_TRUE(engine::harness::create(name));
    std::size_t landed = row->method_count;
    for (const auto& block : row->blocks)
      if (pending(name, block.module)) landed -= block.methods.size();
    EXPECT_EQ(info->methods.size(), landed);

    auto position = [info](const std::string& method) -> std::ptrdiff_t {
      for (std::size_t i = 0; i < info->methods.size(); ++i)
        if (info->methods[i]->name() == method) return static_cast<std::ptrdiff_t>(i);
      return -1;
    };
    for (const auto& block : row->blocks) {
      SCOPED_TRACE(block.module);
      if (pending(name, block.module)) {
        for (const auto& m : block.methods) EXPECT_LT(position(m.name), 0) << m.name << " landed: unlist its block";
        continue;
      }
      std::ptrdiff_t last = -1;
      for (const auto& want : block.methods) {
        SCOPED_TRACE(want.name);
        const std::ptrdiff_t at = position(want.name);
        ASSERT_GE(at, 0) << "not registered";
        EXPECT_GT(at, last) << "out of its block's order";
        last = at;
        const engine::MethodBind& m = *info->methods[static_cast<std::size_t>(at)];
        EXPECT_EQ(m.flags(), want.flags);
        {
          SCOPED_TRACE("result");
          expect_same(m.result(), want.result);
        }
        ASSERT_EQ(m.args().size(), want.params.size());
        for (std::size_t k = 0; k < want.params.size(); ++k) {
          SCOPED_TRACE(want.params[k].name);
          expect_same(m.args()[k], want.params[k]);
        }
      }
    }
  }
}

TEST(Registry, AllElevenClassesAreRegistered) {
  EXPECT_TRUE(kPendingBlocks.empty());
  extension_test::load_library();
  std::vector<std::string> got = engine::ClassDB::class_list();
  std::vector<std::string> want;
  for (const ClassRow& row : class_table()) want.push_back(row.name);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  const engine::LoadRegistry& reg = engine::LoadRegistry::global();
  EXPECT_EQ(reg.class_records(), 11u);
  EXPECT_EQ(reg.method_list_records(), 11u);
  EXPECT_EQ(reg.method_blocks(), 23u);
  std::size_t methods = 0;
  for (const auto& name : got) methods += engine::ClassDB::get_class(name)->methods.size();
  EXPECT_EQ(methods, 186u);
}

}  // namespace
