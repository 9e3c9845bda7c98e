// ZelkScatter as a script sees it: its three blocks of methods, the neutral
// answers without a world, a whole stream over a generated world with trunk
// profiles from small vegetation files in the resource folder (result keys,
// piece keys, bounds, the published trunk set), the query results' keys and
// a worker that cannot start.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/class_db.hpp"
#include "engine/errors.hpp"
#include "engine/harness.hpp"
#include "engine/res.hpp"
#include "extension/scatter.hpp"
#include "extension/world.hpp"
#include "scene/scatter/profiles.hpp"
#include "scene/scatter/trunk_set.hpp"
#include "tests/extension/library.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

using engine::Variant;
using T = engine::VariantType;

// Vegetation files for the whole process (the profiles are read once): every
// model a single thick triangle reaching 1 unit from its axis.
class VegFiles : public testing::Environment {
 public:
  void SetUp() override {
    std::string bin, entries;
    for (std::size_t i = 0; i < scene::scatter::kProfileCount; ++i) {
      const float v[30] = {1, 0, -0.3f, 1, 0, 0.3f, 1, 2, 0,  // positions
                           1, 0, 0, 1, 0, 0, 1, 0, 0,         // normals
                           0, 0, 0, 0, 0, 0, 0, 0, 0,         // not read
                           0, 0, 0};                          // bark
      for (float f : v) {
        const uint32_t w = std::bit_cast<uint32_t>(f);
        for (int b = 0; b < 4; ++b) bin.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
      }
      if (!entries.empty()) entries += ",";
      entries += R"({"key":")" + scene::scatter::model_key(i) + R"(","count":3,"offset":)" + std::to_string(30 * i) + "}";
    }
    std::filesystem::create_directories(dir_.path() / "models/world");
    dir_.write("models/world/veg.bin", bin);
    dir_.write("models/world/veg.json", R"({"models":[)" + entries + "]}");
    engine::set_res_root(dir_.path());
  }

 private:
  test_support::TempDir dir_{"veg"};
};
const testing::Environment* const kVeg = testing::AddGlobalTestEnvironment(new VegFiles);

engine::Ref<extension::ZelkScatter> fresh() {
  extension_test::load_library();
  return engine::harness::create("ZelkScatter").cast<extension::ZelkScatter>();
}

Variant call(const engine::Ref<engine::Object>& o, std::string_view method, const std::vector<Variant>& args) {
  const auto r = engine::harness::call(o, method, args);
  EXPECT_TRUE(r.ok()) << method << ": " << engine::call_error_name(r.error.code);
  return r.value;
}
Variant call(const engine::Ref<extension::ZelkScatter>& s, std::string_view method, const std::vector<Variant>& args) {
  return call(engine::Ref<engine::Object>(s), method, args);
}

template <typename V>
V as(const Variant& v) {
  const V* p = v.get_if<V>();
  EXPECT_TRUE(p) << "a Variant of type " << engine::type_name(v.type());
  return p ? *p : V{};
}

std::vector<std::string> keys(const engine::Dictionary& d) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < d.size(); ++i) out.push_back(as<engine::String>(d.key_at(i)).utf8());
  return out;
}

engine::PackedStringArray strings(std::initializer_list<const char*> s) {
  std::vector<engine::String> v;
  for (const char* x : s) v.emplace_back(x);
  return engine::PackedStringArray(std::move(v));
}

// A level 1 world and a scatter set up on it, kept for the process.
struct Streamed {
  engine::Ref<extension::ZelkWorld> world;
  engine::Ref<extension::ZelkScatter> scatter;
  engine::Dictionary taken;
};

// A forest at chunk (20, 56) of the level 1 world 0x00BEEF01.
constexpr double kX = 20 * 64 + 30, kZ = 56 * 64 + 30;

const Streamed& streamed() {
  static const Streamed s = [] {
    Streamed out;
    out.scatter = fresh();
    out.world = engine::harness::create("ZelkWorld").cast<extension::ZelkWorld>();
    call(engine::Ref<engine::Object>(out.world), "generate", {Variant(int64_t{0x00BEEF01}), Variant(int64_t{1})});
    call(out.scatter, "setup", {Variant(engine::Ref<engine::Object>(out.world))});
    call(out.scatter, "update", {Variant(kX), Variant(kZ)});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (out.taken.is_empty() && std::chrono::steady_clock::now() < deadline) {
      out.taken = as<engine::Dictionary>(call(out.scatter, "take", {}));
      if (out.taken.is_empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return out;
  }();
  return s;
}

TEST(ZelkScatter, RegistersFifteenMethodsInThreeBlocks) {
  extension_test::load_library();
  const auto* info = engine::ClassDB::get_class("ZelkScatter");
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
      {"set_shadow_reach", {{"m", T::Float}}, T::Nil, 1},
      {"set_tree_detail", {{"m", T::Float}}, T::Nil, 1},
      {"set_cast_reach", {{"m", T::Float}}, T::Nil, 1},
      {"set_impostor_reach",
       {{"reach", T::Float}, {"overlap", T::Float}, {"lod_move", T::Float}, {"far_reach", T::Float}},
       T::Nil,
       1},
      {"set_depleted", {{"keys", T::PackedStringArray}, {"on", T::Bool}}, T::Nil, 1},
      {"depleted_count", {}, T::Int, 5},
      {"update", {{"x", T::Float}, {"z", T::Float}}, T::Nil, 1},
      {"take", {}, T::Dictionary, 1},
      {"felled", {{"key", T::String}}, T::Dictionary, 5},
      {"fall_way",
       {{"x", T::Float}, {"z", T::Float}, {"away_x", T::Float}, {"away_z", T::Float}, {"length", T::Float}},
       T::Vector3,
       5},
      {"find_model", {{"x", T::Float}, {"z", T::Float}, {"reach", T::Float}, {"model", T::Int}}, T::Dictionary, 5},
      {"stone_mask", {{"x0", T::Float}, {"z0", T::Float}, {"n", T::Int}, {"res", T::Float}}, T::PackedByteArray, 5},
      {"foot_mask", {{"x0", T::Float}, {"z0", T::Float}, {"n", T::Int}, {"res", T::Float}}, T::PackedByteArray, 5},
      {"nearby", {{"x", T::Float}, {"z", T::Float}, {"reach", T::Float}, {"kinds", T::PackedStringArray}}, T::Array, 5},
  };
  EXPECT_EQ(info->methods.size(), std::size(want));
  for (const Want& w : want) {
    SCOPED_TRACE(w.name);
    const auto it = info->by_name.find(w.name);
    ASSERT_NE(it, info->by_name.end());
    const engine::MethodBind& m = *it->second;
    EXPECT_EQ(m.flags(), w.flags);
    EXPECT_EQ(m.result().type, w.result);
    ASSERT_EQ(m.args().size(), w.args.size());
    for (std::size_t k = 0; k < w.args.size(); ++k) {
      EXPECT_EQ(m.args()[k].name, w.args[k].first);
      EXPECT_EQ(m.args()[k].type, w.args[k].second);
      if (w.args[k].second == T::Float) {
        EXPECT_EQ(m.args()[k].meta, engine::ArgMeta::RealIsDouble);
      }
      if (w.args[k].second == T::Int) {
        EXPECT_EQ(m.args()[k].meta, engine::ArgMeta::IntIsInt64);
      }
    }
  }
  EXPECT_EQ(info->methods[0]->name(), "setup");
}

TEST(ZelkScatter, WithoutAWorldEveryAnswerIsNeutral) {
  const auto s = fresh();
  EXPECT_EQ(as<int64_t>(call(s, "depleted_count", {})), 0);
  EXPECT_TRUE(as<engine::Dictionary>(call(s, "take", {})).is_empty());
  call(s, "update", {Variant(100.0), Variant(100.0)});
  EXPECT_FALSE(s->streamer().busy());
  EXPECT_TRUE(as<engine::Array>(call(s, "nearby", {Variant(1.0), Variant(2.0), Variant(50.0),
                                                   Variant(strings({"pine"}))}))
                  .is_empty());
  EXPECT_TRUE(as<engine::Dictionary>(call(s, "felled", {Variant(engine::String("1,2,3"))})).is_empty());
  EXPECT_TRUE(as<engine::Dictionary>(
                  call(s, "find_model", {Variant(1.0), Variant(2.0), Variant(50.0), Variant(int64_t{3})}))
                  .is_empty());
  const auto fall = as<engine::Vector3>(
      call(s, "fall_way", {Variant(1.0), Variant(2.0), Variant(0.0), Variant(-3.0), Variant(10.0)}));
  EXPECT_EQ(fall.x, 0);
  EXPECT_EQ(fall.y, -1);
  EXPECT_EQ(fall.z, 1.5707964f);
  EXPECT_EQ(as<engine::PackedByteArray>(call(s, "stone_mask", {Variant(0.0), Variant(0.0), Variant(int64_t{0}),
                                                               Variant(1.0)}))
                .size(),
            1u);
  // A world object that holds no generator leaves the scatter without one.
  const auto empty_world = engine::harness::create("ZelkWorld");
  call(s, "setup", {Variant(empty_world)});
  call(s, "update", {Variant(100.0), Variant(100.0)});
  EXPECT_FALSE(s->streamer().busy());
}

TEST(ZelkScatter, DepletedKeysCountOnce) {
  const auto s = fresh();
  call(s, "set_depleted", {Variant(strings({"1,2,3", "1,2,3#chop", "1,2,3"})), Variant(true)});
  EXPECT_EQ(as<int64_t>(call(s, "depleted_count", {})), 2);
  call(s, "set_depleted", {Variant(strings({"1,2,3", "9,9,9"})), Variant(false)});
  EXPECT_EQ(as<int64_t>(call(s, "depleted_count", {})), 1);
}

TEST(ZelkScatter, TakeHandsOverPiecesBoundsAndTrunks) {
  const Streamed& s = streamed();
  ASSERT_FALSE(s.taken.is_empty());
  EXPECT_EQ(keys(s.taken), (std::vector<std::string>{"pieces", "trunks", "bounds", "chunks", "items", "ms"}));
  const auto pieces = as<engine::Dictionary>(s.taken.get(Variant(engine::String("pieces"))));
  const auto bounds = as<engine::Dictionary>(s.taken.get(Variant(engine::String("bounds"))));
  ASSERT_GT(pieces.size(), 5u);
  EXPECT_EQ(keys(pieces), keys(bounds));
  const std::regex piece_key(
      "(broadleaf|pine|bush|rock|pebble|flower|fern|reed|cactus|mushroom|fruit|stump|berries|fruits|trees|heath)"
      "\\|[0-3]\\|(-1|[0-7])\\|-?[0-9]+");
  std::size_t instances = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string key = as<engine::String>(pieces.key_at(i)).utf8();
    EXPECT_TRUE(std::regex_match(key, piece_key)) << key;
    const auto values = as<engine::PackedFloat32Array>(pieces.value_at(i));
    ASSERT_FALSE(values.is_empty()) << key;
    EXPECT_EQ(values.size() % 16, 0u);
    instances += values.size() / 16;
    const auto box = as<engine::PackedFloat32Array>(bounds.value_at(i));
    ASSERT_EQ(box.size(), 6u);
    for (std::size_t k = 0; k < values.size(); k += 16)
      for (int a = 0; a < 3; ++a) {
        EXPECT_GE(values[k + 3 + 4 * a], box[a]);
        EXPECT_LE(values[k + 3 + 4 * a], box[3 + a]);
      }
  }
  EXPECT_EQ(as<int64_t>(s.taken.get(Variant(engine::String("chunks")))), 137);
  EXPECT_GE(static_cast<std::size_t>(as<int64_t>(s.taken.get(Variant(engine::String("items"))))),
            instances / 2);
  EXPECT_GT(as<double>(s.taken.get(Variant(engine::String("ms")))), 0);
  // The trees near the camera went to the walker, labelled with the world.
  const int64_t trunk_count = as<int64_t>(s.taken.get(Variant(engine::String("trunks"))));
  EXPECT_GT(trunk_count, 0);
  const auto published = scene::scatter::trunks();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->seed(), 0x00BEEF01u);
  EXPECT_EQ(static_cast<int64_t>(published->size()), trunk_count);
  // Nothing more to take.
  EXPECT_TRUE(as<engine::Dictionary>(call(s.scatter, "take", {})).is_empty());
}

TEST(ZelkScatter, QueryResultsCarryTheirKeysInOrder) {
  const Streamed& s = streamed();
  const auto hits = as<engine::Array>(
      call(s.scatter, "nearby", {Variant(kX), Variant(kZ), Variant(60.0), Variant(strings({"pine"}))}));
  ASSERT_FALSE(hits.is_empty());
  const auto first = as<engine::Dictionary>(hits[0]);
  EXPECT_EQ(keys(first), (std::vector<std::string>{"kind", "x", "y", "z", "scale", "depleted", "chopped", "key"}));
  const std::string key = as<engine::String>(first.get(Variant(engine::String("key")))).utf8();
  EXPECT_TRUE(std::regex_match(key, std::regex("-?[0-9]+,-?[0-9]+,[0-9]+"))) << key;
  EXPECT_FALSE(as<bool>(first.get(Variant(engine::String("depleted")))));

  const auto tree = as<engine::Dictionary>(call(s.scatter, "felled", {Variant(engine::String(key))}));
  EXPECT_EQ(keys(tree), (std::vector<std::string>{"kind", "shape", "buf", "x", "y", "z", "scale"}));
  EXPECT_EQ(as<engine::PackedFloat32Array>(tree.get(Variant(engine::String("buf")))).size(), 16u);
  EXPECT_EQ(as<double>(tree.get(Variant(engine::String("x")))), as<double>(first.get(Variant(engine::String("x")))));

  // A pine's shape is its trunk model.
  EXPECT_EQ(as<engine::String>(tree.get(Variant(engine::String("kind")))).utf8(), "pine");
  const int64_t model = as<int64_t>(tree.get(Variant(engine::String("shape"))));
  const auto found = as<engine::Dictionary>(
      call(s.scatter, "find_model", {Variant(as<double>(first.get(Variant(engine::String("x"))))),
                                     Variant(as<double>(first.get(Variant(engine::String("z"))))), Variant(1.0),
                                     Variant(model)}));
  EXPECT_EQ(keys(found), (std::vector<std::string>{"x", "y", "z", "scale", "model"}));
  EXPECT_EQ(as<int64_t>(found.get(Variant(engine::String("model")))), model);

  const auto stones = as<engine::PackedByteArray>(
      call(s.scatter, "stone_mask", {Variant(kX - 64), Variant(kZ - 64), Variant(int64_t{5000}), Variant(0.0625)}));
  EXPECT_EQ(stones.size(), 2048u * 2048u);
  const auto feet = as<engine::PackedByteArray>(
      call(s.scatter, "foot_mask", {Variant(kX - 32), Variant(kZ - 32), Variant(int64_t{64}), Variant(1.0)}));
  ASSERT_EQ(feet.size(), 4u * 64u * 64u);
  std::size_t marked = 0;
  for (std::size_t i = 0; i < feet.size(); i += 4) marked += feet[i] > 0;
  EXPECT_GT(marked, 0u) << "the forest's feet";
}

TEST(ZelkScatter, AWorkerThatCannotStartFailsTheUpdateCall) {
  const Streamed& base = streamed();
  const auto s = fresh();
  s->streamer().set_spawn([](std::function<void(std::stop_token)>) -> std::expected<common::Thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  });
  call(s, "setup", {Variant(engine::Ref<engine::Object>(base.world))});
  engine::ErrorCapture errors;
  const auto r = engine::harness::call(engine::Ref<engine::Object>(s), "update", {Variant(kX), Variant(kZ)});
  EXPECT_EQ(r.error.code, engine::CallError::Code::Failed);
  EXPECT_NE(errors.text().find("failed to spawn thread"), std::string::npos) << errors.text();
  EXPECT_FALSE(s->streamer().busy());
  EXPECT_TRUE(as<engine::Dictionary>(call(s, "take", {})).is_empty());
}

}  // namespace
