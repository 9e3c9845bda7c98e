// The engine classes when the engine cannot allocate what they hand back:
// under the test host's memory limit (the engine's answer to an allocation
// it cannot serve: an error, the array kept as it was), the methods that
// return large packed arrays or containers of them (height and river grids,
// terrain patches, bakes, masks, shadow data, mesh arrays, a named bake's
// take) fail their call with the method's own "out of memory" error. The
// process lives, nothing made for the failed call is left behind, and the
// object answers the same call in full once the memory is there again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "extension/world.hpp"
#include "tests/extension/library.hpp"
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

// The world of the ZelkWorld tests: level 7, with rivers.
const engine::Ref<engine::Object>& world() {
  static const engine::Ref<engine::Object> w = [] {
    auto made = make("ZelkWorld");
    invoke(made, "generate", {Variant(int64_t{0xC0FFEE11}), Variant(int64_t{7})});
    return made;
  }();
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

// A named bake that finished is handed over by `take`; when the engine has
// no room for it the call fails and the bake is gone, and the next start of
// that name bakes and hands over as before.
TEST(RefusedBake, TakeFailsAndTheNameStartsAfresh) {
  const auto land = set_up("ZelkLand");
  const std::vector<Variant> job = {Variant(engine::String("w")), Variant(3000.0), Variant(5000.0), Variant(2.0),
                                    Variant(int64_t{33})};
  const std::vector<Variant> name = {Variant(engine::String("w"))};
  invoke(land, "start", job);
  harness::ErrorCapture errors;
  harness::Outcome taken;
  {
    const host::MemoryLimit limit(kLimit);
    // A job still running answers an empty Dictionary, with nothing to make.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do {
      taken = extension_test::call(land, "take", name);
      if (taken.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (taken.ok() && std::chrono::steady_clock::now() < until);
  }
  EXPECT_EQ(taken.error.code, Code::Failed);
  ASSERT_FALSE(errors.lines().empty());
  EXPECT_EQ(errors.lines().back(), "ZelkLand.take: out of memory making a PackedFloat32Array of 1089 elements");
  EXPECT_FALSE(as<bool>(invoke(land, "busy", name)));

  invoke(land, "start", job);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  engine::Dictionary bake;
  while (bake.is_empty() && std::chrono::steady_clock::now() < until)
    bake = as<engine::Dictionary>(invoke(land, "take", name));
  ASSERT_FALSE(bake.is_empty());
  EXPECT_EQ(as<engine::PackedFloat32Array>(extension_test::at(bake, "height")).size(), 1089u);
}

}  // namespace
