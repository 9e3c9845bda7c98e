// The engine's reference count governs every object: an object goes when its
// last reference goes, whether the scripts or the library held it; a
// reference the library keeps holds one in the engine; nothing leaks.
#include <gtest/gtest.h>

#include "probe.hpp"

namespace {

using engine::Variant;

TEST(Objects, TheLastReferenceFreesTheObject) {
  probe::load();
  const host::Counters start = host::counters();
  {
    engine::ObjectHandle a = harness::create("Probe");
    ASSERT_TRUE(a);
    EXPECT_EQ(host::reference_count(a.get()), 1);
    {
      const Variant held(a);  // a script's variable
      EXPECT_EQ(host::reference_count(a.get()), 2);
    }
    EXPECT_EQ(host::reference_count(a.get()), 1);
    EXPECT_EQ(host::counters().live_objects, start.live_objects + 1);
  }
  EXPECT_EQ(host::counters().live_objects, start.live_objects);
  EXPECT_EQ(host::counters().destroyed_referenced, start.destroyed_referenced);
}

TEST(Objects, AReferenceHeldByTheLibraryKeepsTheObject) {
  probe::load();
  const host::Counters start = host::counters();
  void* second_raw = nullptr;
  {
    engine::ObjectHandle first = harness::create("Probe");
    {
      engine::ObjectHandle second = harness::create("Probe");
      second_raw = second.get();
      ASSERT_TRUE(harness::call(first, "hold", {Variant(second)}).ok());
      EXPECT_EQ(host::reference_count(second_raw), 2);
    }
    // The script's reference is gone; the library's keeps it.
    ASSERT_TRUE(host::is_alive(second_raw));
    EXPECT_EQ(host::reference_count(second_raw), 1);
    EXPECT_EQ(harness::call(first, "held_probe", {}).value.object(), second_raw);
  }
  // Freeing the holder drops its reference, and with it the held object.
  EXPECT_FALSE(host::is_alive(second_raw));
  EXPECT_EQ(host::counters().live_objects, start.live_objects);
}

TEST(Objects, InstancesAreFoundOnlyForTheirClass) {
  probe::load();
  const engine::ObjectHandle p = harness::create("Probe");
  const engine::ObjectHandle o = harness::create("Other");
  const engine::ObjectHandle plain = harness::create("RefCounted");
  EXPECT_NE(engine::instance_of<probe::Probe>(p.get()), nullptr);
  EXPECT_EQ(engine::instance_of<probe::Probe>(o.get()), nullptr);
  EXPECT_EQ(engine::instance_of<probe::Probe>(plain.get()), nullptr);
  EXPECT_EQ(engine::instance_of<probe::Probe>(nullptr), nullptr);
  EXPECT_EQ(engine::instance_of<probe::Probe>(p.get())->get_class(), "Probe");
}

TEST(Objects, ValuesAreGivenBackToTheEngine) {
  probe::load();
  const auto use_values = [](int64_t start) {
    engine::Dictionary d;
    d.set(Variant("list"), Variant(engine::PackedFloat32Array{1, 2, 3}));
    engine::Array a;
    a.push_back(Variant(d));
    a.push_back(Variant(engine::String("text")));
    const Variant copy(a);
    engine::PackedStringArray texts{engine::String("x"), engine::String("y")};
    texts.push_back(engine::String("z"));
    EXPECT_GT(host::counters().live_values, start);
  };
  // The engine names these calls use are made on first use and kept until
  // the library leaves: made before counting, so the test stands alone.
  use_values(host::counters().live_values);
  const host::Counters start = host::counters();
  use_values(start.live_values);
  EXPECT_EQ(host::counters().live_values, start.live_values);
}

}  // namespace
