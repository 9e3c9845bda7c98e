// ZelkFarTrees as a script sees it: its method table, nothing without a
// world, a build over a generated world collected by `take` with its keys in
// order, `set_impostors` switching the records, the generator taken at
// `setup` time, and a `setup` argument that does not convert.
#include <gtest/gtest.h>

#include "extension/fartrees.hpp"
#include "extension/world.hpp"
#include "script.hpp"

namespace {

using namespace shadow_test;

engine::Ref<engine::Object> world_of(int64_t seed, int64_t version) {
  auto w = make("ZelkWorld");
  invoke(w, "generate", {Variant(seed), Variant(version)});
  return w;
}

// The level 4 world the tests share (lakes, no drainage: quick to build).
const engine::Ref<engine::Object>& lakes() {
  static const engine::Ref<engine::Object> w = world_of(0x80000321, 4);
  return w;
}

const extension::ZelkFarTrees& fields_of(const engine::Ref<engine::Object>& o) {
  return *o.cast<extension::ZelkFarTrees>();
}

TEST(ZelkFarTrees, RegistersTheMethodTable) {
  expect_methods("ZelkFarTrees", {
                                     {"setup", {{"world", T::Object}}, T::Nil, 1},
                                     {"set_impostors", {{"inner", T::Float}, {"move_by", T::Float}}, T::Nil, 1},
                                     {"update", {{"x", T::Float}, {"z", T::Float}}, T::Nil, 1},
                                     {"take", {}, T::Dictionary, 1},
                                 });
}

TEST(ZelkFarTrees, NothingWithoutAWorld) {
  const auto f = make("ZelkFarTrees");
  invoke(f, "update", {Variant(4096.0), Variant(4096.0)});
  EXPECT_EQ(as<engine::Dictionary>(invoke(f, "take")).size(), 0u);
  // A ZelkWorld without a generator binds no world either.
  invoke(f, "setup", {Variant(make("ZelkWorld"))});
  invoke(f, "update", {Variant(4096.0), Variant(4096.0)});
  EXPECT_FALSE(fields_of(f).field().busy());
  EXPECT_EQ(as<engine::Dictionary>(invoke(f, "take")).size(), 0u);
}

TEST(ZelkFarTrees, BuildsAroundTheCameraAndSwitchesToImpostors) {
  const auto f = make("ZelkFarTrees");
  invoke(f, "setup", {Variant(lakes())});
  invoke(f, "update", {Variant(4096.0), Variant(4096.0)});
  EXPECT_TRUE(fields_of(f).field().busy());
  settle();
  const auto d = as<engine::Dictionary>(invoke(f, "take"));
  ASSERT_EQ(keys(d), (std::vector<std::string>{"pines", "leafy", "ms"}));
  const auto pines = as<engine::PackedFloat32Array>(d.value_at(0));
  const auto leafy = as<engine::PackedFloat32Array>(d.value_at(1));
  EXPECT_EQ(pines.size() % 16, 0u);
  EXPECT_EQ(leafy.size() % 16, 0u);
  ASSERT_GT(pines.size() + leafy.size(), 0u);
  EXPECT_GE(as<double>(d.value_at(2)), 0.0);
  for (std::size_t k = 15; k < leafy.size(); k += 16) ASSERT_EQ(leafy[k], 0.0f);  // colour form
  EXPECT_EQ(as<engine::Dictionary>(invoke(f, "take")).size(), 0u);  // once

  // Within 220 of the last build: nothing starts.
  invoke(f, "update", {Variant(4096.0 + 219.9), Variant(4096.0)});
  EXPECT_FALSE(fields_of(f).field().busy());
  // set_impostors: a build at once, without moving, in the impostor form.
  invoke(f, "set_impostors", {Variant(150.0), Variant(300.0)});
  invoke(f, "update", {Variant(4096.0), Variant(4096.0)});
  EXPECT_TRUE(fields_of(f).field().busy());
  settle();
  const auto imp = as<engine::Dictionary>(invoke(f, "take"));
  ASSERT_EQ(imp.size(), 3u);
  const auto imp_leafy = as<engine::PackedFloat32Array>(imp.value_at(1));
  for (std::size_t k = 0; k + 16 <= imp_leafy.size(); k += 16) {
    ASSERT_EQ(imp_leafy[k + 12], imp_leafy[k + 13]);
    ASSERT_GE(imp_leafy[k + 15], 5.0f);  // broadleaf variants 5 to 8, 11 or 15
  }
  // The kind grid came back once and stays for this world.
  const auto kinds = fields_of(f).field().kinds();
  ASSERT_TRUE(kinds);
  invoke(f, "update", {Variant(4096.0 + 300), Variant(4096.0)});
  settle();
  EXPECT_EQ(as<engine::Dictionary>(invoke(f, "take")).size(), 3u);
  EXPECT_EQ(fields_of(f).field().kinds(), kinds);
}

TEST(ZelkFarTrees, KeepsTheGeneratorOfSetupAndRebuildsTheGridForAnotherWorld) {
  const auto w = world_of(0x80000321, 4);
  const auto f = make("ZelkFarTrees");
  invoke(f, "setup", {Variant(w)});
  invoke(f, "update", {Variant(2000.0), Variant(2000.0)});
  settle();
  ASSERT_EQ(as<engine::Dictionary>(invoke(f, "take")).size(), 3u);
  ASSERT_EQ(fields_of(f).field().kinds()->world, (scene::fartrees::WorldTag{0x80000321, 4}));

  // A later generate on the ZelkWorld does not reach the field...
  invoke(w, "generate", {Variant(int64_t{0x80000777}), Variant(int64_t{4})});
  invoke(f, "update", {Variant(3000.0), Variant(2000.0)});
  settle();
  ASSERT_EQ(as<engine::Dictionary>(invoke(f, "take")).size(), 3u);
  EXPECT_EQ(fields_of(f).field().kinds()->world.seed, 0x80000321u);
  // ... until setup is called again: then the new world's grid is made.
  invoke(f, "setup", {Variant(w)});
  invoke(f, "update", {Variant(4000.0), Variant(2000.0)});
  settle();
  ASSERT_EQ(as<engine::Dictionary>(invoke(f, "take")).size(), 3u);
  EXPECT_EQ(fields_of(f).field().kinds()->world, (scene::fartrees::WorldTag{0x80000777, 4}));
}

TEST(ZelkFarTrees, SetupNeedsAZelkWorld) {
  const auto f = make("ZelkFarTrees");
  for (const Variant& arg : {Variant(), Variant(make("ZelkSunShadow"))}) {
    const auto r = extension_test::call(f, "setup", {arg});
    EXPECT_EQ(r.error.code, engine::CallError::Code::InvalidArgument);
    EXPECT_EQ(r.error.argument, 0);
  }
  const auto too_many = extension_test::call(f, "update", {Variant(1.0), Variant(1.0), Variant(1.0)});
  EXPECT_EQ(too_many.error.code, engine::CallError::Code::TooManyArguments);
}

}  // namespace
