// ZelkScatter as a script sees it: its three blocks of methods, the neutral
// answers without a world, a whole stream over a generated world with trunk
// profiles from small vegetation files in the resource folder (the one good
// line said about them, result keys, piece keys, bounds, the published
// trunk set), the query results' keys, a worker that cannot start and a
// rebuild let go of when the object is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/thread.hpp"
#include "engine/res.hpp"
#include "extension/scatter.hpp"
#include "extension/world.hpp"
#include "scene/scatter/profiles.hpp"
#include "scene/scatter/trunk_set.hpp"
#include "tests/extension/library.hpp"
#include "tests/host/host.hpp"
#include "tests/extension/scatter/veg_files.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/refuse_threads.hpp"

namespace {

using engine::Variant;
using T = engine::VariantType;
using extension_test::as;
using extension_test::invoke;
using extension_test::keys;

// Vegetation files for the whole process (the profiles are read once): every
// model a single thick triangle reaching 1 unit from its axis.
class VegFiles : public testing::Environment {
 public:
  void SetUp() override {
    scatter_test::write_veg_files(dir_);
    host::set_res_root(dir_.path());
  }

 private:
  test_support::TempDir dir_{"veg"};
};
const testing::Environment* const kVeg = testing::AddGlobalTestEnvironment(new VegFiles);

engine::Ref<extension::ZelkScatter> fresh() { return extension_test::create<extension::ZelkScatter>("ZelkScatter"); }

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
  std::vector<host::Line> said;  // by the first update, which read the model files
};

// A forest at chunk (20, 56) of the level 1 world 0x00BEEF01.
constexpr double kX = 20 * 64 + 30, kZ = 56 * 64 + 30;

const Streamed& streamed() {
  static const Streamed s = [] {
    // The result's dictionary is an engine value: the host must be loaded
    // before it is made, whichever test asks first.
    extension_test::load_library();
    Streamed out;
    out.scatter = fresh();
    out.world = extension_test::create("ZelkWorld").cast<extension::ZelkWorld>();
    invoke(engine::Ref<engine::Object>(out.world), "generate", {Variant(int64_t{0x00BEEF01}), Variant(int64_t{1})});
    invoke(out.scatter, "setup", {Variant(engine::Ref<engine::Object>(out.world))});
    {
      host::Capture captured;
      invoke(out.scatter, "update", {Variant(kX), Variant(kZ)});
      out.said = captured.lines();
    }
    out.taken = scatter_test::first_delivery(out.scatter);
    return out;
  }();
  return s;
}

TEST(ZelkScatter, RegistersFifteenMethodsInThreeBlocks) {
  const std::vector<extension_test::MethodRow> rows = {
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
  extension_test::expect_methods("ZelkScatter", rows, extension_test::Order::ByName);
  EXPECT_EQ(harness::class_view("ZelkScatter")->methods[0].name(), "setup");
}

TEST(ZelkScatter, WithoutAWorldEveryAnswerIsNeutral) {
  const auto s = fresh();
  EXPECT_EQ(as<int64_t>(invoke(s, "depleted_count", {})), 0);
  EXPECT_TRUE(as<engine::Dictionary>(invoke(s, "take", {})).is_empty());
  invoke(s, "update", {Variant(100.0), Variant(100.0)});
  EXPECT_FALSE(s->streamer().busy());
  EXPECT_TRUE(as<engine::Array>(invoke(s, "nearby", {Variant(1.0), Variant(2.0), Variant(50.0),
                                                   Variant(strings({"pine"}))}))
                  .is_empty());
  EXPECT_TRUE(as<engine::Dictionary>(invoke(s, "felled", {Variant(engine::String("1,2,3"))})).is_empty());
  EXPECT_TRUE(as<engine::Dictionary>(
                  invoke(s, "find_model", {Variant(1.0), Variant(2.0), Variant(50.0), Variant(int64_t{3})}))
                  .is_empty());
  const auto fall = as<engine::Vector3>(
      invoke(s, "fall_way", {Variant(1.0), Variant(2.0), Variant(0.0), Variant(-3.0), Variant(10.0)}));
  EXPECT_EQ(fall.x, 0);
  EXPECT_EQ(fall.y, -1);
  EXPECT_EQ(fall.z, 1.5707964f);
  EXPECT_EQ(as<engine::PackedByteArray>(invoke(s, "stone_mask", {Variant(0.0), Variant(0.0), Variant(int64_t{0}),
                                                               Variant(1.0)}))
                .size(),
            1u);
  // A world object that holds no generator leaves the scatter without one.
  const auto empty_world = extension_test::create("ZelkWorld");
  invoke(s, "setup", {Variant(empty_world)});
  invoke(s, "update", {Variant(100.0), Variant(100.0)});
  EXPECT_FALSE(s->streamer().busy());
}

TEST(ZelkScatter, DepletedKeysCountOnce) {
  const auto s = fresh();
  invoke(s, "set_depleted", {Variant(strings({"1,2,3", "1,2,3#chop", "1,2,3"})), Variant(true)});
  EXPECT_EQ(as<int64_t>(invoke(s, "depleted_count", {})), 2);
  invoke(s, "set_depleted", {Variant(strings({"1,2,3", "9,9,9"})), Variant(false)});
  EXPECT_EQ(as<int64_t>(invoke(s, "depleted_count", {})), 1);
}

TEST(ZelkScatter, ModelFilesWithBarkForEveryModelSayOnlyTheGoodLine) {
  const Streamed& s = streamed();
  ASSERT_EQ(s.said.size(), 1u);
  EXPECT_EQ(s.said[0].kind, host::LineKind::Print);
  EXPECT_TRUE(std::regex_match(s.said[0].text,
                               std::regex("scatter: the trees' bark for the walker, 20 models in [0-9]+\\.[0-9] ms")))
      << s.said[0].text;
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
  EXPECT_TRUE(as<engine::Dictionary>(invoke(s.scatter, "take", {})).is_empty());
}

TEST(ZelkScatter, QueryResultsCarryTheirKeysInOrder) {
  const Streamed& s = streamed();
  const auto hits = as<engine::Array>(
      invoke(s.scatter, "nearby", {Variant(kX), Variant(kZ), Variant(60.0), Variant(strings({"pine"}))}));
  ASSERT_FALSE(hits.is_empty());
  const auto first = as<engine::Dictionary>(hits[0]);
  EXPECT_EQ(keys(first), (std::vector<std::string>{"kind", "x", "y", "z", "scale", "depleted", "chopped", "key"}));
  const std::string key = as<engine::String>(first.get(Variant(engine::String("key")))).utf8();
  EXPECT_TRUE(std::regex_match(key, std::regex("-?[0-9]+,-?[0-9]+,[0-9]+"))) << key;
  EXPECT_FALSE(as<bool>(first.get(Variant(engine::String("depleted")))));

  const auto tree = as<engine::Dictionary>(invoke(s.scatter, "felled", {Variant(engine::String(key))}));
  EXPECT_EQ(keys(tree), (std::vector<std::string>{"kind", "shape", "buf", "x", "y", "z", "scale"}));
  EXPECT_EQ(as<engine::PackedFloat32Array>(tree.get(Variant(engine::String("buf")))).size(), 16u);
  EXPECT_EQ(as<double>(tree.get(Variant(engine::String("x")))), as<double>(first.get(Variant(engine::String("x")))));

  // A pine's shape is its trunk model.
  EXPECT_EQ(as<engine::String>(tree.get(Variant(engine::String("kind")))).utf8(), "pine");
  const int64_t model = as<int64_t>(tree.get(Variant(engine::String("shape"))));
  const auto found = as<engine::Dictionary>(
      invoke(s.scatter, "find_model", {Variant(as<double>(first.get(Variant(engine::String("x"))))),
                                     Variant(as<double>(first.get(Variant(engine::String("z"))))), Variant(1.0),
                                     Variant(model)}));
  EXPECT_EQ(keys(found), (std::vector<std::string>{"x", "y", "z", "scale", "model"}));
  EXPECT_EQ(as<int64_t>(found.get(Variant(engine::String("model")))), model);

  const auto stones = as<engine::PackedByteArray>(
      invoke(s.scatter, "stone_mask", {Variant(kX - 64), Variant(kZ - 64), Variant(int64_t{5000}), Variant(0.0625)}));
  EXPECT_EQ(stones.size(), 2048u * 2048u);
  const auto feet = as<engine::PackedByteArray>(
      invoke(s.scatter, "foot_mask", {Variant(kX - 32), Variant(kZ - 32), Variant(int64_t{64}), Variant(1.0)}));
  ASSERT_EQ(feet.size(), 4u * 64u * 64u);
  std::size_t marked = 0;
  for (std::size_t i = 0; i < feet.size(); i += 4) marked += feet[i] > 0;
  EXPECT_GT(marked, 0u) << "the forest's feet";
}

// The system refuses the worker, then allows it again: the camera has not
// moved, and the next update still builds the same place.
TEST(ZelkScatter, AWorkerThatCannotStartFailsTheUpdateCallAndComesWhenAllowed) {
  const Streamed& base = streamed();
  const auto s = fresh();
  invoke(s, "setup", {Variant(engine::Ref<engine::Object>(base.world))});
  harness::ErrorCapture errors;
  {
    const test_support::RefuseThreads refused(0, "zelk-scatter");
    const auto r = extension_test::call(engine::Ref<engine::Object>(s), "update", {Variant(kX), Variant(kZ)});
    EXPECT_EQ(r.error.code, engine::CallError::Code::Failed);
    EXPECT_EQ(errors.lines(), std::vector<std::string>{"ZelkScatter.update: failed to spawn thread: "
                                                       "Resource temporarily unavailable"});
    EXPECT_FALSE(s->streamer().busy());
    EXPECT_TRUE(as<engine::Dictionary>(invoke(s, "take", {})).is_empty());
  }
  invoke(s, "update", {Variant(kX), Variant(kZ)});
  const engine::Dictionary taken = scatter_test::first_delivery(s);
  ASSERT_FALSE(taken.is_empty());
  EXPECT_EQ(as<int64_t>(taken.get(Variant(engine::String("items")))),
            as<int64_t>(base.taken.get(Variant(engine::String("items")))));
}

// Freeing the object while its rebuild runs: the rebuild (held at a gate
// here) is asked to stop and let go of, not waited for; the library's end
// joins it.
TEST(ZelkScatter, FreedMidRebuildItReturnsAtOnceAndTheEndJoinsTheJob) {
  const Streamed& base = streamed();
  common::end_threads();  // threads of earlier tests
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto s = fresh();
  s->streamer().set_spawn([gate, finished](common::Thread::Body body) {
    return common::Thread::start({}, [gate, finished, body = std::move(body)](std::stop_token stop) {
      {
        std::unique_lock lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->open; });
      }
      body(stop);
      *finished = true;
    });
  });
  const auto open = [gate] {
    {
      std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->cv.notify_all();
  };
  invoke(s, "setup", {Variant(engine::Ref<engine::Object>(base.world))});
  invoke(s, "update", {Variant(kX), Variant(kZ)});
  ASSERT_TRUE(s->streamer().busy());
  // Should freeing wait for the job, this opens the gate after a while, so
  // that the test fails rather than hangs.
  std::atomic<bool> freed{false}, forced{false};
  std::jthread watchdog([&] {
    for (int i = 0; i < 20000 && !freed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!freed) {
      forced = true;
      open();
    }
  });
  s = {};  // the last reference: the object is freed while the job waits at its gate
  freed = true;
  EXPECT_FALSE(forced) << "freeing waited for the rebuild";
  EXPECT_FALSE(*finished);
  EXPECT_EQ(common::let_go_threads(), 1u);
  open();
  common::end_threads();  // what the library runs before it unloads
  EXPECT_TRUE(*finished);
  EXPECT_EQ(common::let_go_threads(), 0u);
}

}  // namespace
