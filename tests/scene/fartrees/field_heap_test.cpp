// The far-tree field when the main thread runs out of memory as an update
// starts a build (its allocations refused there): the build is never lost,
// and comes with the camera still.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "scene/fartrees/field.hpp"
#include "sim/world/climate.hpp"
#include "tests/scene/fartrees/fixture.hpp"
#include "tests/support/heap_meter.hpp"
#include "tests/support/manual_spawn.hpp"
#include "tests/support/refused_take.hpp"

namespace {

using scene::fartrees::Built;
using scene::fartrees::Field;

// A field over a forest whose first build is due, not yet started; its job
// waits until a frame runs it.
struct Due {
  test_support::ManualSpawn threads;
  Field field{fartrees_test::corner_grid(std::make_shared<std::atomic<int>>(0)), threads.spawn()};
  Due() { field.setup(fartrees_test::flat_world(world::Biome::Forest, {1, 7})); }
};

// Whatever request of the update that starts the build is refused (the
// k-th, for every k up to an update that meets none; refused once, or from
// there on for the rest of the update), the build is started once and
// handed over once within the next 600 frames (10 s) with the camera
// still: the camera's point is kept only once its build has started.
TEST(FarTreeFieldShortOfMemory, ABuildRefusedMemoryAsItStartsStillComes) {
  heap_meter::sweep_refused_take<Due>(
      [](Due& f) {
        (void)f.field.update(1000, 1000);  // fails or starts; the frames tell
        return f.field.take();
      },
      [](Due& f) {
        f.threads.run_next();
        return true;
      },
      [](const Due& f, const heap_meter::Handed<Built>& handed) {
        EXPECT_EQ(handed.times, 1);
        EXPECT_EQ(f.threads.started(), 1u) << "started once it could be, and not again";
        ASSERT_TRUE(handed.first);
        EXPECT_FALSE(handed.first->leafy.empty());
        EXPECT_EQ(f.field.last(), std::make_pair(1000.0, 1000.0));
      });
}

}  // namespace
