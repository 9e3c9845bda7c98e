// ZelkLand as a script sees it: its registered methods, what it answers
// without a generator or with a window out of bounds, the bake Dictionary's
// keys and sizes, named jobs collected in start order, the immediate bake,
// bakes without building pads, results that do not depend on the worker
// count, and the stop and join of running jobs when the library goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/thread.hpp"
#include "extension/extension.hpp"
#include "extension/land.hpp"
#include "extension/world.hpp"
#include "sim/world/drainage.hpp"
#include "sim/world/pads.hpp"
#include "tests/extension/library.hpp"
#include "tests/support/refuse_threads.hpp"
#include "tests/support/settle_threads.hpp"
#include "tests/support/starve_threads.hpp"

namespace {

using engine::Variant;
using T = engine::VariantType;
using harness::Path;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using extension_test::at;
using extension_test::invoke;
using extension_test::keys;

engine::Ref<extension::ZelkLand> fresh_land() { return extension_test::create<extension::ZelkLand>("ZelkLand"); }

engine::Dictionary dict(const Variant& v) {
  const auto* d = v.get_if<engine::Dictionary>();
  EXPECT_TRUE(d) << "a Dictionary";
  return d ? *d : engine::Dictionary();
}

// The generated world of the ZelkWorld tests: level 7, rivers and falls.
const std::shared_ptr<world::WorldGen>& generated() {
  static const std::shared_ptr<world::WorldGen> gen = world::WorldGen::create(0xC0FFEE11, 7);
  return gen;
}

engine::Ref<extension::ZelkWorld> world_of(std::shared_ptr<const world::WorldGen> gen) {
  extension_test::load_library();
  return extension::ZelkWorld::holding(std::move(gen));
}

engine::Ref<extension::ZelkLand> land_on(std::shared_ptr<const world::WorldGen> gen) {
  auto land = fresh_land();
  invoke(land, "setup", {Variant(engine::Ref<engine::Object>(world_of(std::move(gen))))});
  return land;
}

std::vector<Variant> window(double x0, double z0, double step, int64_t n) {
  return {Variant(x0), Variant(z0), Variant(step), Variant(n)};
}
std::vector<Variant> named(const char* name, double x0, double z0, double step, int64_t n) {
  return {Variant(engine::String(name)), Variant(x0), Variant(z0), Variant(step), Variant(n)};
}

// Polls take(name) until it returns a bake (bounded wait).
engine::Dictionary take_when_done(const engine::Ref<extension::ZelkLand>& land, const char* name) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    engine::Dictionary d = dict(invoke(land, "take", {Variant(engine::String(name))}));
    if (d.size() != 0) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "job " << name << " did not finish";
  return {};
}

bool busy(const engine::Ref<extension::ZelkLand>& land, const char* name) {
  const Variant v = invoke(land, "busy", {Variant(engine::String(name))});
  return v.get_if<bool>() && *v.get_if<bool>();
}

// Two bakes are the same but for their duration.
void expect_same_bake(const engine::Dictionary& a, const engine::Dictionary& b) {
  ASSERT_EQ(keys(a), keys(b));
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string k = keys(a)[i];
    if (k == "ms") continue;
    EXPECT_TRUE(a.value_at(i) == b.value_at(i)) << k;
  }
}

TEST(ZelkLand, RegistersSixMethodsAsTheClassTableLists) {
  const std::vector<std::pair<const char*, T>> job{
      {"name", T::String}, {"x0", T::Float}, {"z0", T::Float}, {"step", T::Float}, {"n", T::Int}};
  const std::vector<extension_test::MethodRow> rows = {
      {"setup", {{"world", T::Object}}, T::Nil, 1},
      {"start", job, T::Nil, 1},
      {"start_seed", job, T::Nil, 1},
      {"busy", {{"name", T::String}}, T::Bool, 5},
      {"take", {{"name", T::String}}, T::Dictionary, 1},
      {"bake_now", {{"x0", T::Float}, {"z0", T::Float}, {"step", T::Float}, {"n", T::Int}}, T::Dictionary, 5},
  };
  extension_test::expect_methods("ZelkLand", rows);
}

TEST(ZelkLand, WithoutAGeneratorNothingStartsAndBakesAreEmpty) {
  auto land = fresh_land();
  for (Path path : {Path::Variant, Path::Pointer}) {
    invoke(land, "start", named("a", 0, 0, 1, 4), path);
    invoke(land, "start_seed", named("a", 0, 0, 1, 4), path);
    EXPECT_FALSE(busy(land, "a"));
    EXPECT_EQ(dict(invoke(land, "take", {Variant(engine::String("a"))}, path)).size(), 0u);
    EXPECT_EQ(dict(invoke(land, "bake_now", window(0, 0, 1, 4), path)).size(), 0u);
  }
  // setup needs a live ZelkWorld: null or another class fails the call.
  harness::ErrorCapture errors;
  for (const Variant& bad : {Variant(), Variant(engine::Ref<engine::Object>(fresh_land())), Variant(3.0)}) {
    const auto r = extension_test::call(land, "setup", {bad});
    EXPECT_EQ(r.error.code, engine::CallError::Code::InvalidArgument);
  }
  EXPECT_NE(errors.text().find("world"), std::string::npos);
  // A ZelkWorld without a generator leaves none.
  auto empty = extension_test::create("ZelkWorld");
  invoke(land, "setup", {Variant(empty)});
  invoke(land, "start", named("a", 0, 0, 1, 4));
  EXPECT_FALSE(busy(land, "a"));
}

TEST(ZelkLand, WindowsOutOfBoundsStartNothing) {
  auto land = land_on(generated());
  struct Case {
    double x0, z0, step;
    int64_t n;
  };
  const Case cases[] = {{0, 0, 1e-9, 8},   {0, 0, 0, 8},       {0, 0, -1, 8}, {0, 0, kNaN, 8},
                        {0, 0, INFINITY, 8}, {kNaN, 0, 1, 8},  {0, 0, 1, -1}, {0, 0, 1, 5000},
                        {0, 0, 1, std::numeric_limits<int64_t>::min()}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x0 << ", " << k.z0 << ", " << k.step << ", " << k.n);
    invoke(land, "start", named("bad", k.x0, k.z0, k.step, k.n));
    invoke(land, "start_seed", named("bad", k.x0, k.z0, k.step, k.n));
    EXPECT_FALSE(busy(land, "bad"));
    EXPECT_EQ(dict(invoke(land, "bake_now", window(k.x0, k.z0, k.step, k.n))).size(), 0u);
  }
}

TEST(ZelkLand, BakeDictionaryKeysTypesAndSizes) {
  auto land = land_on(generated());
  struct Case {
    double step;
    int64_t n;
    bool falls;
  };
  for (const Case k : {Case{1.0, 17, true}, Case{1.0000001, 17, false}, Case{4, 9, false}, Case{1, 0, false}}) {
    SCOPED_TRACE(testing::Message() << k.step << " x " << k.n);
    const engine::Dictionary d = dict(invoke(land, "bake_now", window(4000, 4100, k.step, k.n)));
    std::vector<std::string> want{"x0", "z0", "step", "n", "ms", "height", "water", "sheet"};
    if (k.falls) want.insert(want.end(), {"falls", "fall_mask"});
    want.insert(want.end(), {"flow", "color", "grass", "splat_a", "splat_b", "normal"});
    EXPECT_EQ(keys(d), want);
    EXPECT_EQ(at(d, "x0"), Variant(4000.0));
    EXPECT_EQ(at(d, "z0"), Variant(4100.0));
    EXPECT_EQ(at(d, "step"), Variant(k.step));
    EXPECT_EQ(at(d, "n"), Variant(k.n));
    EXPECT_EQ(at(d, "ms").type(), T::Float);
    const auto N = static_cast<std::size_t>(k.n * k.n);
    for (const char* f : {"height", "water", "sheet"}) {
      ASSERT_EQ(at(d, f).type(), T::PackedFloat32Array) << f;
      EXPECT_EQ(at(d, f).get_if<engine::PackedFloat32Array>()->size(), N) << f;
    }
    for (const char* b : {"flow", "color", "grass", "splat_a", "splat_b", "normal"}) {
      ASSERT_EQ(at(d, b).type(), T::PackedByteArray) << b;
      EXPECT_EQ(at(d, b).get_if<engine::PackedByteArray>()->size(), 4 * N) << b;
    }
    if (k.falls) {
      EXPECT_EQ(at(d, "falls").type(), T::PackedFloat32Array);
      EXPECT_EQ(at(d, "fall_mask").get_if<engine::PackedByteArray>()->size(), N);
    }
  }
}

TEST(ZelkLand, CurtainsOfASteepRiver) {
  // The steepest river segment of the world: a fine bake around it has
  // waterfall curtains, each record 12 + 42 R floats with R from 8 to 51.
  const auto& gen = generated();
  const auto segs = gen->drainage()->segments();
  const auto& steep = gen->steepness();
  const std::size_t s = static_cast<std::size_t>(std::max_element(steep.begin(), steep.end()) - steep.begin());
  const double cx = (segs[s].x0 + segs[s].x1) / 2, cz = (segs[s].z0 + segs[s].z1) / 2;
  auto land = land_on(gen);
  const engine::Dictionary d = dict(invoke(land, "bake_now", window(cx - 32, cz - 32, 1, 65)));
  const auto& falls = *at(d, "falls").get_if<engine::PackedFloat32Array>();
  const auto& mask = *at(d, "fall_mask").get_if<engine::PackedByteArray>();
  ASSERT_GT(falls.size(), 0u);
  std::size_t pos = 0, records = 0;
  while (pos < falls.size()) {
    const float rows = falls[pos];
    EXPECT_GE(rows, 8.0f);
    EXPECT_LE(rows, 51.0f);
    EXPECT_EQ(falls[pos + 1], 7.0f);
    EXPECT_GE(falls[pos + 11], 1.5f - 0.5f);  // drop: top - bottom
    pos += 12 + 42 * static_cast<std::size_t>(rows);
    ++records;
  }
  EXPECT_EQ(pos, falls.size());
  EXPECT_GE(records, 1u);
  EXPECT_TRUE(std::any_of(mask.begin(), mask.end(), [](uint8_t m) { return m > 0; }));
}

TEST(ZelkLand, JobsAreTakenOncePerStartInStartOrder) {
  auto land = land_on(generated());
  // A slow job and then a quick one under the same name: the slow one comes
  // first whichever finishes first.
  invoke(land, "start", named("tile", 3000, 4000, 0.5, 129));
  invoke(land, "start", named("tile", 3000, 4000, 1, 2));
  invoke(land, "start", named("other", 3000, 4000, 1, 3));
  EXPECT_TRUE(busy(land, "tile"));
  EXPECT_TRUE(busy(land, "other"));
  EXPECT_FALSE(busy(land, "tile2"));
  EXPECT_EQ(dict(invoke(land, "take", {Variant(engine::String("nothing"))})).size(), 0u);
  const engine::Dictionary first = take_when_done(land, "tile");
  EXPECT_EQ(at(first, "n"), Variant(int64_t{129}));
  EXPECT_TRUE(busy(land, "tile"));
  const engine::Dictionary second = take_when_done(land, "tile");
  EXPECT_EQ(at(second, "n"), Variant(int64_t{2}));
  EXPECT_FALSE(busy(land, "tile"));
  EXPECT_EQ(dict(invoke(land, "take", {Variant(engine::String("tile"))})).size(), 0u);
  EXPECT_EQ(at(take_when_done(land, "other"), "n"), Variant(int64_t{3}));
  // A job's result is the immediate bake of the same window.
  expect_same_bake(second, dict(invoke(land, "bake_now", window(3000, 4000, 1, 2))));
}

TEST(ZelkLand, JobsKeepTheirGeneratorAcrossSetup) {
  auto land = land_on(generated());
  invoke(land, "start", named("before", 2500, 3800, 1, 33));
  // A ZelkWorld without a generator: no new jobs, no immediate bake.
  invoke(land, "setup", {Variant(extension_test::create("ZelkWorld"))});
  invoke(land, "start", named("after", 2500, 3800, 1, 33));
  EXPECT_FALSE(busy(land, "after"));
  EXPECT_EQ(dict(invoke(land, "bake_now", window(2500, 3800, 1, 33))).size(), 0u);
  const engine::Dictionary d = take_when_done(land, "before");
  EXPECT_EQ(at(d, "n"), Variant(int64_t{33}));
  invoke(land, "setup", {Variant(engine::Ref<engine::Object>(world_of(generated())))});
  expect_same_bake(d, dict(invoke(land, "bake_now", window(2500, 3800, 1, 33))));
}

TEST(ZelkLand, ResultsDoNotDependOnTheWorkerCount) {
  auto land = land_on(generated());
  land->set_workers(1);
  const engine::Dictionary one = dict(invoke(land, "bake_now", window(2381 - 24, 3807 - 24, 1, 49)));
  land->set_workers(8);
  const engine::Dictionary eight = dict(invoke(land, "bake_now", window(2381 - 24, 3807 - 24, 1, 49)));
  expect_same_bake(one, eight);
  invoke(land, "start", named("w8", 2381 - 24, 3807 - 24, 1, 49));
  expect_same_bake(one, take_when_done(land, "w8"));
}

TEST(ZelkLand, SeedBakesLeaveOutBuildingPads) {
  // A world of its own whose pads can be set: a pad raises a square in the
  // middle of the window by 6.
  const auto gen = world::WorldGen::create(0x80000321, 4);
  const double x0 = 4000, z0 = 4000;
  auto land = land_on(gen);
  invoke(land, "start", named("plain", x0, z0, 1, 33));
  invoke(land, "start_seed", named("seed", x0, z0, 1, 33));
  expect_same_bake(take_when_done(land, "plain"), take_when_done(land, "seed"));

  const double level = gen->height_at(x0 + 16, z0 + 16) + 6;
  gen->set_pads(world::Pads::make({world::Pad{x0 + 16, z0 + 16, 4, 4, 0, level}}));
  invoke(land, "start", named("plain", x0, z0, 1, 33));
  invoke(land, "start_seed", named("seed", x0, z0, 1, 33));
  const engine::Dictionary padded = take_when_done(land, "plain");
  const engine::Dictionary seeded = take_when_done(land, "seed");
  const auto& hp = *at(padded, "height").get_if<engine::PackedFloat32Array>();
  const auto& hs = *at(seeded, "height").get_if<engine::PackedFloat32Array>();
  std::size_t differ = 0;
  for (std::size_t i = 0; i < hp.size(); ++i) {
    const double x = x0 + static_cast<double>(i % 33), z = z0 + static_cast<double>(i / 33);
    if (gen->pad_shift(x, z) == 0)
      EXPECT_EQ(hp[i], hs[i]) << i;
    else
      differ += hp[i] != hs[i];
  }
  EXPECT_GT(differ, 0u);
  EXPECT_EQ(hs[16 * 33 + 16], static_cast<float>(gen->seed_terrain(false, x0 + 16, z0 + 16).height));
}

// Deinitialising the library with jobs running stops and joins them: a job
// that finished first hands over its whole bake, a stopped one nothing (no
// half bake) and says nothing, and either way the job is gone after one
// take. (The largest windows, stopped mid-bake, are the quit tests'.)
TEST(ZelkLand, DeinitialisingTheLibraryStopsAndJoinsRunningJobs) {
  auto land = land_on(generated());
  for (const char* name : {"a", "b", "c"}) invoke(land, "start", named(name, 5000, 2000, 0.5, 97));
  EXPECT_GT(common::let_go_threads(), 0u);
  extension::ZelkExtension().on_level_deinit(engine::InitLevel::Scene);
  EXPECT_EQ(common::let_go_threads(), 0u);
  harness::ErrorCapture errors;
  for (const char* name : {"a", "b", "c"}) {
    const std::size_t got = dict(invoke(land, "take", {Variant(engine::String(name))})).size();
    EXPECT_TRUE(got == 16u || got == 0u) << name << ": " << got;
    EXPECT_FALSE(busy(land, name)) << name;
  }
  EXPECT_EQ(errors.text(), "") << "a stopped job is no failure";
}

// A job thread the system refuses fails `start` with the system's own text
// after the short one, and adds no job (in a child process whose address
// space is too small for another thread).
TEST(ZelkLandDeathTest, AJobThreadTheSystemRefusesFailsTheStartWithItsText) {
  if (!test_support::kCanStarveThreads) GTEST_SKIP() << "not under the sanitizers";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto report = [] {
    // A world without rivers: its generator starts no threads, whose stacks
    // a refused thread could reuse.
    auto land = land_on(world::WorldGen::create(0x80000321, 4));
    harness::ErrorCapture errors;
    if (!test_support::starve_threads()) std::_Exit(3);
    const auto r = extension_test::call(land, "start", named("refused", 5000, 2000, 1, 17));
    std::fprintf(stderr, "[%s] busy %d %s\n", r.ok() ? "ok" : "failed", busy(land, "refused") ? 1 : 0,
                 errors.text().c_str());
    std::_Exit(r.ok() ? 1 : 0);
  };
  EXPECT_EXIT(report(), testing::ExitedWithCode(0),
              "\\[failed\\] busy 0 ZelkLand.start: failed to spawn thread: [A-Za-z].+");
}

// The same through the library's own refusal of its threads: the job's
// thread refused fails the start with the system's text; the bake's grid
// helpers refused are no failure, the job's thread does their share.
TEST(ZelkLand, RefusedThreadsFailOnlyTheStartOfAJob) {
  auto land = land_on(generated());
  {
    const test_support::RefuseThreads refused(0, "zelk-land");
    harness::ErrorCapture errors;
    const auto r = extension_test::call(land, "start", named("refused", 5000, 2000, 1, 17));
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(busy(land, "refused"));
    EXPECT_EQ(errors.text(), "ZelkLand.start: failed to spawn thread: Resource temporarily unavailable");
  }
  // A window large enough to be worth helpers (a small one starts none).
  const auto want = dict(invoke(land, "bake_now", {Variant(5000.0), Variant(2000.0), Variant(1.0), Variant(int64_t{65})}));
  const test_support::RefuseThreads refused(0, "zelk-cells");
  harness::ErrorCapture errors;
  invoke(land, "start", named("helpers refused", 5000, 2000, 1, 65));
  EXPECT_TRUE(test_support::settle_threads());
  const auto got = dict(invoke(land, "take", {Variant(engine::String("helpers refused"))}));
  EXPECT_EQ(errors.text(), "");
  EXPECT_GT(refused.refused(), 0);
  ASSERT_EQ(got.size(), want.size());
  for (const char* key : {"height", "water", "sheet", "color", "normal"}) {
    EXPECT_TRUE(got.get(key) == want.get(key)) << key;
  }
}

TEST(ZelkLand, AnObjectFreedWhileItsJobsRunAsksThemToStop) {
  {
    auto land = land_on(generated());
    invoke(land, "start", named("gone", 5000, 2000, 1, 65));
  }
  // Nothing needs to stop them any more: they end on their own.
  EXPECT_TRUE(test_support::settle_threads());
  common::end_threads();
  EXPECT_EQ(common::let_go_threads(), 0u);
}

}  // namespace
