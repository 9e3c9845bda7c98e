// ZelkFx as a script sees it: its registration, the static capacity, the
// statistics in their key order, buffers and counts after a step over a
// generated world and over none, and the flying objects' finish.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/class_db.hpp"
#include "engine/harness.hpp"
#include "engine/math_types.hpp"
#include "engine/variant.hpp"
#include "tests/extension/library.hpp"

namespace {

using engine::Variant;
using engine::Vector3;
using engine::harness::Path;
using T = engine::VariantType;

engine::Ref<engine::Object> make(const char* cls) {
  extension_test::load_library();
  return engine::harness::create(cls);
}

Variant invoke(const engine::Ref<engine::Object>& o, std::string_view method,
             const std::vector<Variant>& args, Path path = Path::Variant) {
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

TEST(ZelkFx, RegistersTheMethodTable) {
  make("ZelkFx");
  const auto* info = engine::ClassDB::get_class("ZelkFx");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->base, "RefCounted");
  struct Want {
    const char* name;
    std::vector<std::pair<const char*, T>> args;
    T result;
    uint32_t flags;
  };
  const Want want[] = {
      {"setup", {{"world", T::Object}}, T::Nil, 1},
      {"spill",
       {{"at", T::Vector3}, {"from", T::Vector3}, {"has_from", T::Bool}, {"amount", T::Float},
        {"head", T::Bool}},
       T::Nil, 1},
      {"launch",
       {{"id", T::Int}, {"kind", T::Int}, {"p", T::Vector3}, {"v", T::Vector3},
        {"gravity", T::Float}},
       T::Nil, 1},
      {"end", {{"id", T::Int}}, T::Bool, 1},
      {"finish", {{"id", T::Int}}, T::PackedFloat32Array, 1},
      {"step", {{"dt", T::Float}, {"lifetime", T::Float}}, T::Nil, 1},
      {"buffer", {{"which", T::Int}}, T::PackedFloat32Array, 5},
      {"shown", {{"which", T::Int}}, T::Int, 5},
      {"capacity", {{"which", T::Int}}, T::Int, 33},
      {"stats", {}, T::Dictionary, 5},
  };
  ASSERT_EQ(info->methods.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Want& w = want[i];
    SCOPED_TRACE(w.name);
    EXPECT_EQ(info->methods[i]->name(), w.name);
    const engine::MethodBind& m = *info->methods[i];
    EXPECT_EQ(m.flags(), w.flags);
    EXPECT_EQ(m.result().type, w.result);
    ASSERT_EQ(m.args().size(), w.args.size());
    for (std::size_t k = 0; k < w.args.size(); ++k) {
      EXPECT_EQ(m.args()[k].name, w.args[k].first);
      EXPECT_EQ(m.args()[k].type, w.args[k].second);
      if (w.args[k].second == T::Float) {
        EXPECT_EQ(m.args()[k].meta, engine::ArgMeta::RealIsFloat);
      }
      if (w.args[k].second == T::Int) {
        EXPECT_EQ(m.args()[k].meta, engine::ArgMeta::IntIsInt64);
      }
    }
    if (w.args.size() == 1 && w.args[0].second == T::Object) {
      EXPECT_EQ(m.args()[0].class_name, "ZelkWorld");
    }
  }
}

TEST(ZelkFx, CapacityNeedsNoInstanceAndANewObjectIsEmpty) {
  auto fx = make("ZelkFx");
  for (auto [which, cap] : {std::pair{0, 400}, {1, 160}, {2, 256}, {4, 256}, {9, 256}, {-1, 256}})
    EXPECT_EQ(as<int64_t>(invoke(fx, "capacity", {Variant(which)})), cap) << which;
  for (int which = 0; which < 5; ++which) {
    EXPECT_TRUE(as<engine::PackedFloat32Array>(invoke(fx, "buffer", {Variant(which)})).is_empty());
    EXPECT_EQ(as<int64_t>(invoke(fx, "shown", {Variant(which)})), 0);
  }
  const auto stats = as<engine::Dictionary>(invoke(fx, "stats", {}));
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < stats.size(); ++i) {
    keys.push_back(as<engine::String>(stats.key_at(i)).utf8());
    EXPECT_EQ(as<int64_t>(stats.value_at(i)), 0);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"in_flight", "drops", "spots", "spilled"}));
}

TEST(ZelkFx, DropsFallOntoTheGeneratedGroundAndLeaveSpots) {
  auto world = make("ZelkWorld");
  invoke(world, "generate", {Variant(int64_t{12345}), Variant(int64_t{1})});
  const double ground = as<double>(invoke(world, "height_at", {Variant(4096.0), Variant(4096.0)}));
  auto fx = make("ZelkFx");
  invoke(fx, "setup", {Variant(world)});
  EXPECT_EQ(as<engine::PackedFloat32Array>(invoke(fx, "buffer", {Variant(0)})).size(), 4800u);
  const Vector3 at{4096, static_cast<float>(ground) + 1.5f, 4096};
  invoke(fx, "spill", {Variant(at), Variant(Vector3{}), Variant(false), Variant(0.0), Variant(false)});
  EXPECT_EQ(as<int64_t>(invoke(fx, "shown", {Variant(0)})), 0);  // counts come with a step
  invoke(fx, "step", {Variant(1.0 / 60), Variant(3.0)});
  EXPECT_EQ(as<int64_t>(invoke(fx, "shown", {Variant(0)})), 5);
  for (int i = 0; i < 240; ++i) invoke(fx, "step", {Variant(1.0 / 60), Variant(3.0)});
  const auto stats = as<engine::Dictionary>(invoke(fx, "stats", {}));
  EXPECT_EQ(as<int64_t>(stats.get(Variant("spilled"))), 5);
  EXPECT_EQ(as<int64_t>(stats.get(Variant("drops"))), 0);
  EXPECT_GT(as<int64_t>(stats.get(Variant("spots"))), 0);
  // A spot lies just above the ground it marks.
  const auto spots = as<engine::PackedFloat32Array>(invoke(fx, "buffer", {Variant(1)}));
  ASSERT_EQ(spots.size(), 1920u);
  EXPECT_NEAR(spots[7], ground, 1.0);
}

TEST(ZelkFx, AWorldWithoutGeneratorLetsDropsFallForever) {
  auto fx = make("ZelkFx");
  const engine::Ref<engine::Object> empty_world = make("ZelkWorld");
  invoke(fx, "setup", {Variant(empty_world)});
  invoke(fx, "spill",
       {Variant(Vector3{1, 2, 3}), Variant(Vector3{0, 2, 3}), Variant(true), Variant(100.0),
        Variant(true)});
  for (int i = 0; i < 120; ++i) invoke(fx, "step", {Variant(1.0 / 60), Variant(3.0)});
  const auto stats = as<engine::Dictionary>(invoke(fx, "stats", {}));
  EXPECT_EQ(as<int64_t>(stats.get(Variant("drops"))), 34);  // a head hit at the cap
  EXPECT_EQ(as<int64_t>(stats.get(Variant("spots"))), 0);
}

TEST(ZelkFx, FinishHandsBackTheObjectOnce) {
  auto fx = make("ZelkFx");
  invoke(fx, "launch",
       {Variant(int64_t{7}), Variant(int64_t{5}), Variant(Vector3{1, 2, 3}), Variant(Vector3{4, 5, 6}),
        Variant(9.8)});
  EXPECT_EQ(as<int64_t>(as<engine::Dictionary>(invoke(fx, "stats", {})).get(Variant("in_flight"))), 1);
  const auto first = as<engine::PackedFloat32Array>(invoke(fx, "finish", {Variant(int64_t{7})}, Path::Pointer));
  ASSERT_EQ(first.size(), 7u);
  EXPECT_EQ(first[0], 1.0f);
  EXPECT_EQ(first[5], 6.0f);
  EXPECT_EQ(first[6], 2.0f);  // kind 5 is kept as 2
  EXPECT_TRUE(as<engine::PackedFloat32Array>(invoke(fx, "finish", {Variant(int64_t{7})})).is_empty());
  EXPECT_FALSE(as<bool>(invoke(fx, "end", {Variant(int64_t{7})})));
}

TEST(ZelkFx, ANullWorldIsRefusedBeforeTheMethodRuns) {
  auto fx = make("ZelkFx");
  const auto r = engine::harness::call(fx, "setup", {Variant()}, Path::Variant);
  EXPECT_FALSE(r.ok());
}

}  // namespace
