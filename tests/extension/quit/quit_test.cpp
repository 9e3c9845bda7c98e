// Quitting while background work runs. When the game quits, the engine frees
// the scripts' objects and deinitialises the library, which stops and joins
// every thread the library still runs; neither may hold the engine's main
// thread for as long as a job would take to finish. For each engine class
// with background jobs, its largest job (the largest window, grid or state
// the class accepts) is started through the test host as a script would,
// and then:
//   - deinitialising with the object alive returns promptly, and the job,
//     stopped mid-work, hands the object nothing (no half result) and says
//     nothing (a stop is no failure);
//   - freeing the object returns at once, and its job ends promptly without
//     waiting for the deinitialisation.
// The bounds are generous (sanitizer builds, loaded machines); the jobs take
// many seconds to finish when not stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/thread.hpp"
#include "extension/extension.hpp"
#include "extension/fartrees.hpp"
#include "extension/land.hpp"
#include "extension/roads.hpp"
#include "extension/scatter.hpp"
#include "extension/sunshadow.hpp"
#include "extension/world.hpp"
#include "sim/map/hex.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/extension/library.hpp"
#include "tests/scene/roads/road_state.hpp"

namespace {

using engine::Variant;
using extension_test::as;
using extension_test::invoke;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a stop may take to be honoured, from the request to the end of
// the job's thread. The sanitizers' allocator marks a large buffer in one go
// when it is allocated, which a stop request cannot interrupt.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kPrompt = 3s;
#else
constexpr auto kPrompt = 1s;
#endif
// How long a job runs before the quit, so that it is deep in its work.
constexpr auto kWarmUp = 300ms;

double seconds_of(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double kPromptSeconds() { return std::chrono::duration<double>(kPrompt).count(); }

// What the engine runs when it deinitialises the library.
double deinit_seconds(const char* what) {
  const double s = seconds_of([] { extension::ZelkExtension().on_level_deinit(engine::InitLevel::Scene); });
  std::printf("[ quit ] %s: deinitialisation %.3f s\n", what, s);
  return s;
}

// Waits, without asking anything to stop, until every thread the library
// let go of has ended; the seconds it took (stops waiting after a minute).
double let_go_threads_end_seconds(const char* what) {
  const double s = seconds_of([] {
    const auto end = Clock::now() + 60s;
    while (common::let_go_threads() > 0 && Clock::now() < end) std::this_thread::sleep_for(1ms);
  });
  std::printf("[ quit ] %s: freed job ended after %.3f s\n", what, s);
  return s;
}

// The level 7 world with rivers and falls, shared by the tests.
const std::shared_ptr<world::WorldGen>& generated() {
  static const std::shared_ptr<world::WorldGen> gen = world::WorldGen::create(0xC0FFEE11, 7);
  return gen;
}

Variant world_variant() {
  extension_test::load_library();
  return Variant(engine::Ref<engine::Object>(extension::ZelkWorld::holding(generated())));
}

// Each test starts with no thread of an earlier one left.
class Quit : public testing::Test {
 protected:
  void SetUp() override {
    extension_test::load_library();
    common::end_threads();
  }
  void TearDown() override { common::end_threads(); }
};

// ---- ZelkLand: bakes of the largest window (2049 vertices a side) ----

std::vector<Variant> window(const char* name) {
  return {Variant(engine::String(name)), Variant(3000.0), Variant(3000.0), Variant(1.0), Variant(int64_t{2049})};
}

engine::Ref<extension::ZelkLand> land_baking() {
  auto land = extension_test::create<extension::ZelkLand>("ZelkLand");
  invoke(land, "setup", {world_variant()});
  invoke(land, "start", window("plain"));
  invoke(land, "start_seed", window("seed"));
  return land;
}

TEST_F(Quit, ZelkLandDeinitialisedMidBake) {
  const auto land = land_baking();
  std::this_thread::sleep_for(kWarmUp);
  EXPECT_LT(deinit_seconds("ZelkLand 2 bakes n 2049"), kPromptSeconds());
  harness::ErrorCapture errors;
  for (const char* name : {"plain", "seed"}) {
    EXPECT_TRUE(as<engine::Dictionary>(invoke(land, "take", {Variant(engine::String(name))})).is_empty()) << name;
    EXPECT_FALSE(as<bool>(invoke(land, "busy", {Variant(engine::String(name))}))) << name;
  }
  EXPECT_EQ(errors.text(), "") << "a stopped job says nothing";
}

TEST_F(Quit, ZelkLandFreedMidBake) {
  auto land = land_baking();
  std::this_thread::sleep_for(kWarmUp);
  EXPECT_LT(seconds_of([&] { land = {}; }), 0.1);
  EXPECT_LT(let_go_threads_end_seconds("ZelkLand 2 bakes n 2049"), kPromptSeconds());
}

// ---- ZelkSunShadow: the largest output grid (4097 cells a side) under a
// low light, whose marches run the longest ----

engine::Ref<extension::ZelkSunShadow> shadow_baking() {
  auto s = extension_test::create<extension::ZelkSunShadow>("ZelkSunShadow");
  // 2049 heights a side at step 2: 4096 units, 4097 cells at out_step 1.
  constexpr int64_t n = 2049;
  std::vector<float> h(static_cast<std::size_t>(n * n));
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<float>((i * 7919) % 97) * 0.5f;
  invoke(s, "set_heights", {Variant(engine::PackedFloat32Array(std::move(h))), Variant(n), Variant(2.0)});
  invoke(s, "start", {Variant(1.0), Variant(0.02), Variant(0.3), Variant(1.0)});
  EXPECT_TRUE(as<bool>(invoke(s, "busy", {})));
  return s;
}

TEST_F(Quit, ZelkSunShadowDeinitialisedMidBake) {
  const auto s = shadow_baking();
  std::this_thread::sleep_for(kWarmUp);
  EXPECT_LT(deinit_seconds("ZelkSunShadow 4097 cells a side"), kPromptSeconds());
  harness::ErrorCapture errors;
  EXPECT_FALSE(as<bool>(invoke(s, "take", {})));
  EXPECT_FALSE(as<bool>(invoke(s, "busy", {})));
  EXPECT_EQ(as<int64_t>(invoke(s, "n", {})), 0);
  EXPECT_EQ(errors.text(), "") << "a stopped job says nothing";
}

TEST_F(Quit, ZelkSunShadowFreedMidBake) {
  auto s = shadow_baking();
  std::this_thread::sleep_for(kWarmUp);
  EXPECT_LT(seconds_of([&] { s = {}; }), 0.1);
  EXPECT_LT(let_go_threads_end_seconds("ZelkSunShadow 4097 cells a side"), kPromptSeconds());
}

// ---- ZelkFarTrees: the first build of a world (its kind grid too), with no
// inner radius ----

engine::Ref<extension::ZelkFarTrees> trees_building() {
  auto f = extension_test::create<extension::ZelkFarTrees>("ZelkFarTrees");
  invoke(f, "setup", {world_variant()});
  invoke(f, "set_impostors", {Variant(0.0), Variant(220.0)});
  invoke(f, "update", {Variant(4096.0), Variant(4096.0)});
  EXPECT_TRUE(f->field().busy());
  return f;
}

TEST_F(Quit, ZelkFarTreesDeinitialisedMidBuild) {
  const auto f = trees_building();
  std::this_thread::sleep_for(50ms);
  EXPECT_LT(deinit_seconds("ZelkFarTrees first build"), kPromptSeconds());
  harness::ErrorCapture errors;
  EXPECT_TRUE(as<engine::Dictionary>(invoke(f, "take", {})).is_empty());
  EXPECT_FALSE(f->field().busy());
  EXPECT_EQ(errors.text(), "") << "a stopped job says nothing";
}

TEST_F(Quit, ZelkFarTreesFreedMidBuild) {
  auto f = trees_building();
  std::this_thread::sleep_for(50ms);
  EXPECT_LT(seconds_of([&] { f = {}; }), 0.1);
  EXPECT_LT(let_go_threads_end_seconds("ZelkFarTrees first build"), kPromptSeconds());
}

// ---- ZelkScatter: a rebuild of every chunk of the window, none cached,
// with every reach at its widest ----

engine::Ref<extension::ZelkScatter> scatter_building() {
  auto s = extension_test::create<extension::ZelkScatter>("ZelkScatter");
  invoke(s, "setup", {world_variant()});
  invoke(s, "set_shadow_reach", {Variant(1e9)});
  invoke(s, "set_tree_detail", {Variant(1e9)});
  invoke(s, "set_cast_reach", {Variant(1e9)});
  invoke(s, "set_impostor_reach", {Variant(1e9), Variant(1e9), Variant(32.0), Variant(1e9)});
  invoke(s, "update", {Variant(3000.0), Variant(3000.0)});
  EXPECT_TRUE(s->streamer().busy());
  return s;
}

TEST_F(Quit, ZelkScatterDeinitialisedMidRebuild) {
  const auto s = scatter_building();
  std::this_thread::sleep_for(50ms);
  EXPECT_LT(deinit_seconds("ZelkScatter full rebuild"), kPromptSeconds());
  harness::ErrorCapture errors;
  EXPECT_TRUE(as<engine::Dictionary>(invoke(s, "take", {})).is_empty());
  EXPECT_FALSE(s->streamer().busy());
  EXPECT_EQ(errors.text(), "") << "a stopped job says nothing";
}

TEST_F(Quit, ZelkScatterFreedMidRebuild) {
  auto s = scatter_building();
  std::this_thread::sleep_for(50ms);
  EXPECT_LT(seconds_of([&] { s = {}; }), 0.1);
  EXPECT_LT(let_go_threads_end_seconds("ZelkScatter full rebuild"), kPromptSeconds());
}

// ---- ZelkRoads: a realm holding every hex of the world, its home in one
// corner and colonies in the other three and in the middle: the longest
// country roads there are ----

struct RoadsBuilding {
  viewtest::State state = road_state_test::road_state();
  engine::Ref<extension::ZelkRoads> roads;
};

std::unique_ptr<RoadsBuilding> roads_building() {
  auto r = std::make_unique<RoadsBuilding>();
  for (const map::hex::Hex& h : map::hex::all_hexes())
    r->state.put("tiles", map::hex::hex_key(h.q, h.r), {{"owner", std::string("a")}});
  r->state.put("settlements", "1", {{"owner", std::string("a")}, {"x", 300.0}, {"z", 300.0}, {"level", 1.0}});
  const double colonies[][2] = {{7900, 7900}, {7900, 300}, {300, 7900}, {4100, 4100}};
  for (int i = 0; i < 4; ++i) {
    r->state.put("settlements", std::to_string(i + 2),
                 {{"owner", std::string("a")}, {"x", colonies[i][0]}, {"z", colonies[i][1]}, {"colony", true}});
  }
  r->roads = extension_test::create<extension::ZelkRoads>("ZelkRoads");
  invoke(r->roads, "setup", {world_variant()});
  r->roads->update_from(&r->state.d);
  EXPECT_TRUE(r->roads->service().busy());
  return r;
}

TEST_F(Quit, ZelkRoadsDeinitialisedMidBuild) {
  const auto r = roads_building();
  std::this_thread::sleep_for(kWarmUp);
  EXPECT_LT(deinit_seconds("ZelkRoads 4 world-long roads"), kPromptSeconds());
  harness::ErrorCapture errors;
  EXPECT_TRUE(as<engine::Dictionary>(invoke(r->roads, "take", {})).is_empty());
  EXPECT_FALSE(r->roads->service().busy());
  EXPECT_EQ(errors.text(), "") << "a stopped job says nothing";
}

TEST_F(Quit, ZelkRoadsFreedMidBuild) {
  auto r = roads_building();
  std::this_thread::sleep_for(kWarmUp);
  EXPECT_LT(seconds_of([&] { r->roads = {}; }), 0.1);
  EXPECT_LT(let_go_threads_end_seconds("ZelkRoads 4 world-long roads"), kPromptSeconds());
}

}  // namespace
