// ZelkFx as a script sees it: its registration, the static capacity, the
// statistics in their key order, buffers and counts after a step over a
// generated world and over none, and the flying objects' finish.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/math_types.hpp"
#include "engine/variant.hpp"
#include "tests/extension/library.hpp"

namespace {

using engine::Variant;
using engine::Vector3;
using harness::Path;
using T = engine::VariantType;
using extension_test::as;
using extension_test::create;
using extension_test::invoke;

TEST(ZelkFx, RegistersTheMethodTable) {
  // A row gives the method's name, its arguments in order, its result type and its flags. The
  // check below asks for registration order, so a new method needs its row at the matching place.
  const std::vector<extension_test::MethodRow> rows = {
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
  extension_test::expect_methods("ZelkFx", rows, extension_test::Order::Registration, engine::ArgMeta::RealIsFloat);
}

TEST(ZelkFx, CapacityNeedsNoInstanceAndANewObjectIsEmpty) {
  auto fx = create("ZelkFx");
  // Only 0 and 1 have sizes of their own. Every other number tried gives 256, the out-of-range 9
  // and -1 included, so a wrong number is no error.
  for (auto [which, cap] : {std::pair{0, 400}, {1, 160}, {2, 256}, {4, 256}, {9, 256}, {-1, 256}})
    EXPECT_EQ(as<int64_t>(invoke(fx, "capacity", {Variant(which)})), cap) << which;
  // Before setup the buffers have no floats at all, although capacity already answers.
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
  auto world = create("ZelkWorld");
  invoke(world, "generate", {Variant(int64_t{12345}), Variant(int64_t{1})});
  // Taken at the same x and z as the spill below, so the start height and the spot can both be
  // measured against it.
  const double ground = as<double>(invoke(world, "height_at", {Variant(4096.0), Variant(4096.0)}));
  auto fx = create("ZelkFx");
  invoke(fx, "setup", {Variant(world)});
  // Setup makes the buffer at full size: 400 instances of 12 floats are 4800, whatever is shown.
  EXPECT_EQ(as<engine::PackedFloat32Array>(invoke(fx, "buffer", {Variant(0)})).size(), 4800u);
  const Vector3 at{4096, static_cast<float>(ground) + 1.5f, 4096};
  // An amount of zero still throws five drops, as the counts after the step show.
  invoke(fx, "spill", {Variant(at), Variant(Vector3{}), Variant(false), Variant(0.0), Variant(false)});
  EXPECT_EQ(as<int64_t>(invoke(fx, "shown", {Variant(0)})), 0);  // counts come with a step
  invoke(fx, "step", {Variant(1.0 / 60), Variant(3.0)});
  EXPECT_EQ(as<int64_t>(invoke(fx, "shown", {Variant(0)})), 5);
  // Four more seconds of steps, enough for all five to land. drops then falls back to 0, while
  // spilled keeps the total.
  for (int i = 0; i < 240; ++i) invoke(fx, "step", {Variant(1.0 / 60), Variant(3.0)});
  const auto stats = as<engine::Dictionary>(invoke(fx, "stats", {}));
  EXPECT_EQ(as<int64_t>(stats.get(Variant("spilled"))), 5);
  EXPECT_EQ(as<int64_t>(stats.get(Variant("drops"))), 0);
  EXPECT_GT(as<int64_t>(stats.get(Variant("spots"))), 0);
  // A spot lies just above the ground it marks.
  const auto spots = as<engine::PackedFloat32Array>(invoke(fx, "buffer", {Variant(1)}));
  ASSERT_EQ(spots.size(), 1920u);
  // An instance is three rows of four floats with the position at the end of each row, so float 7
  // is the height of the first spot.
  EXPECT_NEAR(spots[7], ground, 1.0);
}

TEST(ZelkFx, AWorldWithoutGeneratorLetsDropsFallForever) {
  auto fx = create("ZelkFx");
  const engine::Ref<engine::Object> empty_world = create("ZelkWorld");
  // This world was never generated, so it has no ground to give. Setup accepts it all the same.
  invoke(fx, "setup", {Variant(empty_world)});
  invoke(fx, "spill",
       {Variant(Vector3{1, 2, 3}), Variant(Vector3{0, 2, 3}), Variant(true), Variant(100.0),
        Variant(true)});
  // Two seconds of steps: with no ground to meet, no drop is removed and no spot is made.
  for (int i = 0; i < 120; ++i) invoke(fx, "step", {Variant(1.0 / 60), Variant(3.0)});
  const auto stats = as<engine::Dictionary>(invoke(fx, "stats", {}));
  EXPECT_EQ(as<int64_t>(stats.get(Variant("drops"))), 34);  // a head hit at the cap
  EXPECT_EQ(as<int64_t>(stats.get(Variant("spots"))), 0);
}

TEST(ZelkFx, FinishHandsBackTheObjectOnce) {
  auto fx = create("ZelkFx");
  // Position and velocity use six different numbers, so each float that finish returns can be
  // traced to its source.
  invoke(fx, "launch",
       {Variant(int64_t{7}), Variant(int64_t{5}), Variant(Vector3{1, 2, 3}), Variant(Vector3{4, 5, 6}),
        Variant(9.8)});
  EXPECT_EQ(as<int64_t>(as<engine::Dictionary>(invoke(fx, "stats", {})).get(Variant("in_flight"))), 1);
  // The seven floats are the position, the velocity and the kind: index 0 is the position's x and
  // index 5 the velocity's z. This call takes the pointer path and the repeat below does not.
  const auto first = as<engine::PackedFloat32Array>(invoke(fx, "finish", {Variant(int64_t{7})}, Path::Pointer));
  ASSERT_EQ(first.size(), 7u);
  EXPECT_EQ(first[0], 1.0f);
  EXPECT_EQ(first[5], 6.0f);
  EXPECT_EQ(first[6], 2.0f);  // kind 5 is kept as 2
  // The first finish removed the object, so a second one gets an empty list and end finds nothing
  // under that id.
  EXPECT_TRUE(as<engine::PackedFloat32Array>(invoke(fx, "finish", {Variant(int64_t{7})})).is_empty());
  EXPECT_FALSE(as<bool>(invoke(fx, "end", {Variant(int64_t{7})})));
}

TEST(ZelkFx, ANullWorldIsRefusedBeforeTheMethodRuns) {
  auto fx = create("ZelkFx");
  // Uses call and not invoke, because the test wants the outcome of a refused call and not a
  // value.
  const auto r = extension_test::call(fx, "setup", {Variant()}, Path::Variant);
  EXPECT_FALSE(r.ok());
}

}  // namespace
