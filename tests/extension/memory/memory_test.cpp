// The engine classes when the engine cannot allocate what they hand back:
// under the test host's memory limit (the engine's answer to an allocation
// it cannot serve: an error, the array kept as it was), the methods that
// return large packed arrays or containers of them (height and river grids,
// terrain patches, bakes, masks, shadow data, mesh arrays) fail their call
// with the method's own "out of memory" error. The process lives, nothing
// made for the failed call is left behind, and the object answers the same
// call in full once the memory is there again. The calls that hand over a
// finished background result (a named bake, a sun-shadow bake, a far-tree
// build, a scatter rebuild, a road delivery) keep that result when they
// fail, for the next call.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "extension/roads.hpp"
#include "extension/world.hpp"
#include "tests/extension/library.hpp"
#include "tests/scene/roads/road_state.hpp"
#include "tests/support/settle_threads.hpp"

namespace {

using engine::Variant;
using harness::Path;
using extension_test::as;
using extension_test::invoke;
using Code = engine::CallError::Code;

// Every case asks for more than this in one array, and for nothing else
// above it.
constexpr uint64_t kLimit = 4096;

engine::Ref<engine::Object> make(const char* cls) { return extension_test::create(cls); }

engine::Ref<engine::Object> generated(int64_t seed, int64_t level) {
  auto made = make("ZelkWorld");
  invoke(made, "generate", {Variant(seed), Variant(level)});
  return made;
}

// The world of the ZelkWorld tests: level 7, with rivers.
const engine::Ref<engine::Object>& world() {
  static const engine::Ref<engine::Object> w = generated(0xC0FFEE11, 7);
  return w;
}

engine::Ref<engine::Object> set_up(const char* cls) {
  auto o = make(cls);
  invoke(o, "setup", {Variant(world())});
  return o;
}

engine::PackedFloat32Array floats(std::size_t n, float step) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 1000 + step * static_cast<float>(i);
  return engine::PackedFloat32Array(std::move(v));
}

// A 33 x 33 height grid with one spike, for a sun-shadow bake.
engine::PackedFloat32Array spike_grid() {
  std::vector<float> h(33 * 33, 0.0f);
  h[10 * 33 + 20] = 40;
  return engine::PackedFloat32Array(std::move(h));
}

engine::Ref<engine::Object> baked_shadow() {
  auto s = make("ZelkSunShadow");
  invoke(s, "set_heights", {Variant(spike_grid()), Variant(int64_t{33}), Variant(2.0)});
  invoke(s, "start", {Variant(1.0), Variant(1.0), Variant(0.0), Variant(2.0)});
  EXPECT_TRUE(test_support::settle_threads());
  EXPECT_TRUE(as<bool>(invoke(s, "take", {})));
  return s;
}

// Two answers to the same call agree (a bake's duration aside).
void expect_same(const Variant& a, const Variant& b) {
  if (const auto* d = a.get_if<engine::Dictionary>()) {
    ASSERT_NE(b.get_if<engine::Dictionary>(), nullptr);
    EXPECT_EQ(extension_test::keys(*d), extension_test::keys(*b.get_if<engine::Dictionary>()));
  } else {
    EXPECT_TRUE(a == b);
  }
}

struct Case {
  const char* method;
  std::function<engine::Ref<engine::Object>()> object;  // made ready for the call
  std::vector<Variant> args;
  const char* refusal;  // the call's error line
};

std::vector<Case> cases() {
  extension_test::load_library();  // the arguments are engine values
  const Variant corner[] = {Variant(3000.0), Variant(5000.0)};
  return {
      {"height_grid", world, {corner[0], corner[1], Variant(2.0), Variant(int64_t{33})},
       "ZelkWorld.height_grid: out of memory making a PackedFloat32Array of 1089 elements"},
      {"terrain_patch", world, {corner[0], corner[1], Variant(2.0), Variant(int64_t{33})},
       "ZelkWorld.terrain_patch: out of memory making a PackedVector3Array of 1089 elements"},
      {"river_mask", world, {Variant(int64_t{128})},
       "ZelkWorld.river_mask: out of memory making a PackedByteArray of 16384 elements"},
      {"heights_at", world, {Variant(floats(2200, 1.5f))},
       "ZelkWorld.heights_at: out of memory making a PackedFloat32Array of 1100 elements"},
      {"bake_now", [] { return set_up("ZelkLand"); }, {corner[0], corner[1], Variant(2.0), Variant(int64_t{33})},
       "ZelkLand.bake_now: out of memory making a PackedFloat32Array of 1089 elements"},
      {"stone_mask", [] { return set_up("ZelkScatter"); },
       {corner[0], corner[1], Variant(int64_t{128}), Variant(0.5)},
       "ZelkScatter.stone_mask: out of memory making a PackedByteArray of 16384 elements"},
      {"foot_mask", [] { return set_up("ZelkScatter"); }, {corner[0], corner[1], Variant(int64_t{64}), Variant(1.0)},
       "ZelkScatter.foot_mask: out of memory making a PackedByteArray of 16384 elements"},
      {"data", baked_shadow, {}, "ZelkSunShadow.data: out of memory making a PackedByteArray of 8712 elements"},
      // 400 vertex records of 20 floats: 4800 bytes of positions.
      {"mesh_arrays", [] { return make("ZelkCrowd"); },
       {Variant(floats(8000, 0.25f)), Variant(engine::PackedInt32Array()), Variant(int64_t{20}), Variant(int64_t{0}),
        Variant(int64_t{400}), Variant(int64_t{0}), Variant(int64_t{0})},
       "ZelkCrowd.mesh_arrays: out of memory making a PackedVector3Array of 400 elements"},
  };
}

class Refused : public ::testing::TestWithParam<Path> {};
INSTANTIATE_TEST_SUITE_P(BothPaths, Refused, ::testing::Values(Path::Variant, Path::Pointer),
                         [](const auto& info) { return info.param == Path::Variant ? "variant" : "pointer"; });

TEST_P(Refused, EveryLargeResultFailsItsCallAndLeavesNothingBehind) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.method);
    const engine::Ref<engine::Object> o = c.object();
    // In full first: whatever the first call makes once (names, caches) is
    // made before anything is counted.
    const harness::Outcome full = extension_test::call(o, c.method, c.args, GetParam());
    ASSERT_TRUE(full.ok());
    const host::Counters before = host::counters();
    harness::ErrorCapture errors;
    harness::Outcome refused;
    {
      const host::MemoryLimit limit(kLimit);
      refused = extension_test::call(o, c.method, c.args, GetParam());
    }
    // The pointer call has no way to tell the engine; its result slot keeps
    // the neutral value.
    EXPECT_EQ(refused.error.code, GetParam() == Path::Variant ? Code::Failed : Code::Ok);
    EXPECT_TRUE(refused.value.is_nil() || refused.value == Variant::default_of(refused.value.type()));
    const std::vector<std::string> lines = errors.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.refusal) << errors.text();
    EXPECT_EQ(errors.text().find("fault"), std::string::npos) << errors.text();
    refused = {};
    EXPECT_EQ(host::counters().live_values, before.live_values) << "nothing made for the failed call is left";
    EXPECT_EQ(host::counters().live_objects, before.live_objects);
    // The object is released and answers in full again.
    const harness::Outcome again = extension_test::call(o, c.method, c.args, GetParam());
    ASSERT_TRUE(again.ok());
    expect_same(full.value, again.value);
  }
}

// Two results agree in full, the durations they report aside.
void expect_same_result(const Variant& a, const Variant& b, const std::string& where = "result") {
  if (const auto* da = a.get_if<engine::Dictionary>()) {
    const auto* db = b.get_if<engine::Dictionary>();
    ASSERT_NE(db, nullptr) << where;
    const std::vector<std::string> names = extension_test::keys(*da);
    ASSERT_EQ(names, extension_test::keys(*db)) << where;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == "ms" || names[i] == "villages_ms" || names[i] == "read_ms") continue;
      expect_same_result(da->value_at(i), db->value_at(i), where + "." + names[i]);
    }
  } else if (const auto* aa = a.get_if<engine::Array>()) {
    const auto* ab = b.get_if<engine::Array>();
    ASSERT_NE(ab, nullptr) << where;
    ASSERT_EQ(aa->size(), ab->size()) << where;
    for (std::size_t i = 0; i < aa->size(); ++i) expect_same_result((*aa)[i], (*ab)[i], where + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_TRUE(a == b) << where;
  }
}

// Calls until the call is refused memory or answers a non-empty result (a
// job still running answers an empty one, with nothing to make), for at
// most two minutes. A refusal is counted by the host: the pointer call
// cannot report it.
harness::Outcome poll(const engine::Ref<engine::Object>& o, const char* method, const std::vector<Variant>& args,
                      Path path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const int64_t refused = host::refused_allocations();
  harness::Outcome out;
  for (;;) {
    out = extension_test::call(o, method, args, path);
    const auto* d = out.value.get_if<engine::Dictionary>();
    if (!out.ok() || host::refused_allocations() > refused || !d || !d->is_empty() ||
        std::chrono::steady_clock::now() > until)
      return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The road world of the ZelkRoads tests (level 1) and a decoded state with two
// villages joined by a road, kept for the process.
const engine::Ref<engine::Object>& road_world() {
  static const engine::Ref<engine::Object> w = generated(12345, 1);
  return w;
}

viewtest::State& road_state() {
  static viewtest::State s = [] {
    viewtest::State st = road_state_test::road_state();
    st.put("settlements", "1", {{"owner", std::string("a")}, {"x", 1000.0}, {"z", 1000.0}, {"level", 3.0}});
    st.put("settlements", "2", {{"owner", std::string("a")}, {"x", 1200.0}, {"z", 1000.0}});
    st.put("buildings", "b1", {{"type", std::string("hut")}, {"settlement", std::string("1")}, {"gx", 505.0},
                               {"gz", 505.0}});
    return st;
  }();
  return s;
}

engine::Ref<engine::Object> roads_building() {
  auto r = make("ZelkRoads");
  invoke(r, "setup", {Variant(road_world())});
  r.cast<extension::ZelkRoads>()->update_from(&road_state().d);
  return r;
}

// A background job whose finished result a call hands over.
struct Finished {
  std::function<engine::Ref<engine::Object>()> start;  // an object whose job has started
  const char* method;
  std::vector<Variant> args;
  const char* refusal;  // how the call's error line starts
  // What a script's frame calls besides, between a failed hand-over and the
  // next (the streaming classes' update; may start nothing new meanwhile).
  std::function<void(const engine::Ref<engine::Object>&)> frame;
  bool once = true;  // handed over once: the call after it answers empty
};

std::vector<Finished> finished_jobs() {
  extension_test::load_library();  // the arguments are engine values
  const Variant name(engine::String("w"));
  const Variant camera[] = {Variant(3000.0), Variant(5000.0)};
  const auto update_at_camera = [camera](const engine::Ref<engine::Object>& o) {
    invoke(o, "update", {camera[0], camera[1]});
  };
  return {
      {[name] {
         auto land = set_up("ZelkLand");
         invoke(land, "start", {name, Variant(3000.0), Variant(5000.0), Variant(2.0), Variant(int64_t{33})});
         return land;
       },
       "take", {name}, "ZelkLand.take: out of memory making a PackedFloat32Array of 1089 elements",
       [name](const engine::Ref<engine::Object>& land) { EXPECT_TRUE(as<bool>(invoke(land, "busy", {name}))); }},
      // take collects the bake (no engine value made), data hands it over.
      {baked_shadow, "data", {}, "ZelkSunShadow.data: out of memory making a PackedByteArray of 8712 elements",
       [](const engine::Ref<engine::Object>& s) { EXPECT_FALSE(as<bool>(invoke(s, "take", {}))); }, false},
      {[update_at_camera] {
         auto trees = set_up("ZelkFarTrees");
         update_at_camera(trees);
         return trees;
       },
       "take", {}, "ZelkFarTrees.take: out of memory making a PackedFloat32Array of ", update_at_camera},
      {[update_at_camera] {
         auto scatter = set_up("ZelkScatter");
         update_at_camera(scatter);
         return scatter;
       },
       "take", {}, "ZelkScatter.take: out of memory making a PackedFloat32Array of ", update_at_camera},
      {roads_building, "take", {}, "ZelkRoads.take: out of memory making a ",
       [](const engine::Ref<engine::Object>& r) { r.cast<extension::ZelkRoads>()->update_from(&road_state().d); }},
  };
}

class RefusedHandOver : public ::testing::TestWithParam<Path> {};
INSTANTIATE_TEST_SUITE_P(BothPaths, RefusedHandOver, ::testing::Values(Path::Variant, Path::Pointer),
                         [](const auto& info) { return info.param == Path::Variant ? "variant" : "pointer"; });

// A finished background result that the engine has no room for: the call
// fails with its out-of-memory error, nothing made for it is left, and the
// result stays held, so that once memory is back the next call hands over
// the same result in full as an object whose hand-over never failed.
TEST_P(RefusedHandOver, TheResultIsKeptForTheNextCall) {
  for (const Finished& c : finished_jobs()) {
    const engine::Ref<engine::Object> whole = c.start();
    SCOPED_TRACE(std::string(whole->get_class()) + "." + c.method);
    const harness::Outcome full = poll(whole, c.method, c.args, GetParam());
    ASSERT_TRUE(full.ok());

    const engine::Ref<engine::Object> o = c.start();
    const host::Counters before = host::counters();
    harness::ErrorCapture errors;
    harness::Outcome refused;
    const int64_t refusals = host::refused_allocations();
    {
      const host::MemoryLimit limit(kLimit);
      refused = poll(o, c.method, c.args, GetParam());
    }
    ASSERT_GT(host::refused_allocations(), refusals) << "the result is finished and too large";
    EXPECT_EQ(refused.error.code, GetParam() == Path::Variant ? Code::Failed : Code::Ok);
    EXPECT_TRUE(refused.value.is_nil() || refused.value == Variant::default_of(refused.value.type()));
    const std::vector<std::string> lines = errors.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with(c.refusal)) << errors.text();
    refused = {};
    EXPECT_EQ(host::counters().live_values, before.live_values) << "nothing made for the failed call is left";
    EXPECT_EQ(host::counters().live_objects, before.live_objects);

    if (c.frame) c.frame(o);
    const harness::Outcome again = extension_test::call(o, c.method, c.args, GetParam());
    ASSERT_TRUE(again.ok());
    expect_same_result(full.value, again.value);
    if (c.once) {
      const harness::Outcome after = extension_test::call(o, c.method, c.args, GetParam());
      ASSERT_TRUE(after.ok());
      EXPECT_TRUE(as<engine::Dictionary>(after.value).is_empty()) << "handed over once";
    }
  }
}

// A shortage that lasts: the take is asked every few milliseconds while the
// engine has no room, as a script asks each frame. Only the 1st, 2nd, 4th,
// ... failure in a row fails its call (with the count after the first), the
// engine is asked for the result's buffers again only after a growing
// delay, and once memory is back the result comes whole, as from an object
// whose hand-over never failed.
TEST(RefusedHandOverThatLasts, IsToldOnceAndTriedGently) {
  for (const Finished& c : finished_jobs()) {
    if (!c.once) continue;  // a getter, not a hand-over
    const engine::Ref<engine::Object> whole = c.start();
    SCOPED_TRACE(std::string(whole->get_class()) + "." + c.method);
    const harness::Outcome full = poll(whole, c.method, c.args, Path::Variant);
    ASSERT_TRUE(full.ok());

    const engine::Ref<engine::Object> o = c.start();
    harness::ErrorCapture errors;
    const int64_t refusals = host::refused_allocations();
    int failed_calls = 0;
    {
      const host::MemoryLimit limit(kLimit);
      // Until the first refusal (the job finishing), then 100 calls more.
      ASSERT_FALSE(poll(o, c.method, c.args, Path::Variant).ok());
      failed_calls = 1;
      for (int i = 0; i < 100; ++i) {
        if (c.frame) c.frame(o);
        const harness::Outcome r = extension_test::call(o, c.method, c.args, Path::Variant);
        EXPECT_TRUE(r.value.is_nil() || as<engine::Dictionary>(r.value).is_empty());
        failed_calls += r.ok() ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    const int64_t asked = host::refused_allocations() - refusals;
    // In the half second or more: tries at once, then 125, 250, 500 ms on.
    EXPECT_LE(asked, 8) << "the engine is not asked every call";
    EXPECT_LE(failed_calls, 4);
    // The call's own lines (the engine may add its own about each buffer).
    std::vector<std::string> told;
    for (const std::string& l : errors.lines())
      if (l.starts_with(std::string(whole->get_class()) + "." + c.method + ":")) told.push_back(l);
    ASSERT_GE(told.size(), 2u) << errors.text();
    EXPECT_EQ(static_cast<int>(told.size()), failed_calls) << errors.text();
    EXPECT_TRUE(told[0].starts_with(c.refusal)) << errors.text();
    EXPECT_EQ(told[0].find("in a row"), std::string::npos) << errors.text();
    EXPECT_TRUE(told[1].ends_with(" (failed 2 times in a row)")) << errors.text();

    // Memory is back: the result comes within the longest delay.
    harness::Outcome again;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      if (c.frame) c.frame(o);
      again = extension_test::call(o, c.method, c.args, Path::Variant);
      ASSERT_TRUE(again.ok());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (as<engine::Dictionary>(again.value).is_empty() && std::chrono::steady_clock::now() < until);
    expect_same_result(full.value, again.value);
  }
}

}  // namespace
