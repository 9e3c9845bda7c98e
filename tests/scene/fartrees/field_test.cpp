// The far-tree field with its builds stepped by hand: when `update` starts a
// build, `set_impostors`, the kind grid kept for one world and made afresh
// for another, builds that fail (and say why, and are built again) or cannot
// start, and one build on a real background thread.
#include "scene/fartrees/field.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "common/background.hpp"
#include "common/thread.hpp"
#include "tests/scene/fartrees/fixture.hpp"
#include "tests/support/manual_spawn.hpp"
#include "tests/support/settle_threads.hpp"
#include "tests/support/starve_threads.hpp"

namespace {

using namespace scene::fartrees;
using fartrees_test::flat_world;
using test_support::ManualSpawn;
using world::Biome;

// A field over a hand-stepped thread starter whose kind grids are counted.
// Its grids sample only the lattice over the corner square where the test
// worlds have trees.
struct Rig {
  ManualSpawn threads;
  std::shared_ptr<std::atomic<int>> grids = std::make_shared<std::atomic<int>>(0);
  Field field{fartrees_test::corner_grid(grids), threads.spawn()};

  // Runs the started build and takes it.
  std::optional<Built> finish() {
    EXPECT_TRUE(threads.run_next());
    return field.take();
  }
};

// A field over `rig`'s thread starter whose kind grid calls `raise` (which
// throws) while `fail` holds, and is the serial grid once it no longer does.
template <typename Raise>
Field failing_field(Rig& rig, const bool& fail, Raise raise) {
  return Field(
      [&fail, raise](std::size_t n, const std::function<KindCell(std::size_t, std::size_t)>& cell) {
        if (fail) raise();
        return serial_kind_grid()(n, cell);
      },
      rig.threads.spawn());
}

TEST(FarTreeField, NothingStartsWithoutAWorld) {
  Rig rig;
  EXPECT_EQ(rig.field.update(100, 100), false);
  EXPECT_FALSE(rig.field.last());
  EXPECT_FALSE(rig.field.take());
  rig.field.setup(std::nullopt);
  EXPECT_EQ(rig.field.update(100, 100), false);
  EXPECT_EQ(rig.threads.started(), 0u);
  EXPECT_FALSE(Field::of(nullptr));
}

TEST(FarTreeField, CameraTravelStartsBuilds) {
  Rig rig;
  rig.field.setup(flat_world(Biome::Forest, {1, 7}));
  EXPECT_EQ(rig.field.move_by(), 220);
  // The first update always starts.
  EXPECT_EQ(rig.field.update(1000, 1000), true);
  EXPECT_TRUE(rig.field.busy());
  // While it runs nothing starts, whatever the distance, and the point stays.
  EXPECT_EQ(rig.field.update(3000, 3000), false);
  EXPECT_EQ(rig.field.last(), std::make_pair(1000.0, 1000.0));
  // Not finished: nothing, the build stays.
  EXPECT_FALSE(rig.field.take());
  EXPECT_TRUE(rig.field.busy());
  const auto built = rig.finish();
  ASSERT_TRUE(built);
  EXPECT_FALSE(built->leafy.empty());
  EXPECT_FALSE(rig.field.busy());
  EXPECT_FALSE(rig.field.take());  // once

  struct Step {
    double x, z;
    bool starts;
  };
  const Step steps[] = {
      {1219.9, 1000, false},  // 219.9 from the last build
      {1000, 1219.9, false},
      {1220, 1000, true},     // exactly 220
      {1220 + 155.6, 1000 + 155.6, true},  // 220.05 along a diagonal
      {1375.6 + 155.5, 1155.6 + 155.5, false},  // 219.91
  };
  for (const Step& s : steps) {
    EXPECT_EQ(rig.field.update(s.x, s.z), s.starts) << s.x << ", " << s.z;
    if (s.starts) {
      ASSERT_TRUE(rig.finish());
    }
  }
}


// A finished build looked at in place stays held, and the field busy (no
// build starts, the point is not recorded), until the owner lets go of it
// after handing it on.
TEST(FarTreeField, AFinishedBuildIsHeldUntilReleased) {
  Rig rig;
  rig.field.setup(flat_world(Biome::Forest, {1, 7}));
  ASSERT_EQ(rig.field.update(1000, 1000), true);
  EXPECT_EQ(rig.field.ready(), nullptr);  // not finished
  ASSERT_TRUE(rig.threads.run_next());
  const Built* held = rig.field.ready();
  ASSERT_NE(held, nullptr);
  const std::vector<float> leafy = held->leafy;
  EXPECT_FALSE(leafy.empty());
  EXPECT_TRUE(rig.field.kinds()) << "the kind grid is kept at once";
  EXPECT_TRUE(rig.field.busy());
  EXPECT_EQ(rig.field.update(3000, 3000), false);
  EXPECT_EQ(rig.field.last(), std::make_pair(1000.0, 1000.0));
  ASSERT_NE(rig.field.ready(), nullptr);
  EXPECT_EQ(rig.field.ready()->leafy, leafy);
  rig.field.release();
  EXPECT_FALSE(rig.field.busy());
  EXPECT_EQ(rig.field.ready(), nullptr);
  EXPECT_EQ(rig.field.update(3000, 3000), true);
}
TEST(FarTreeField, ImpostorsRestartAtOnceAndSwitchTheRecords) {
  Rig rig;
  rig.field.setup(flat_world(Biome::Forest, {1, 7}));
  ASSERT_EQ(rig.field.update(1000, 1000), true);
  const auto colour = rig.finish();
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->leafy[15], 0.0f);  // the colour form ends in 0
  EXPECT_EQ(rig.field.update(1000, 1000), false);

  rig.field.set_impostors(120, 500);
  EXPECT_EQ(rig.field.inner(), 120.0);
  EXPECT_EQ(rig.field.move_by(), 500);
  EXPECT_FALSE(rig.field.last());
  EXPECT_EQ(rig.field.update(1000, 1000), true);  // without moving
  const auto impostor = rig.finish();
  ASSERT_TRUE(impostor);
  // Brightness three times, then the broadleaf variant 5 to 8.
  EXPECT_EQ(impostor->leafy[12], impostor->leafy[13]);
  EXPECT_GE(impostor->leafy[15], 5.0f);
  EXPECT_GT(impostor->leafy.size(), colour->leafy.size());  // 3 trees in dense near cells
  // The new move_by applies: 499 starts nothing, 500 does.
  EXPECT_EQ(rig.field.update(1499, 1000), false);
  EXPECT_EQ(rig.field.update(1500, 1000), true);
}

TEST(FarTreeField, KindGridIsBuiltOncePerWorld) {
  Rig rig;
  rig.field.setup(flat_world(Biome::Forest, {1, 7}));
  ASSERT_EQ(rig.field.update(1000, 1000), true);
  ASSERT_TRUE(rig.finish());
  const std::shared_ptr<const Kinds> first = rig.field.kinds();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->world, (WorldTag{1, 7}));
  ASSERT_EQ(rig.field.update(2000, 1000), true);
  ASSERT_TRUE(rig.finish());
  EXPECT_EQ(rig.grids->load(), 1);
  EXPECT_EQ(rig.field.kinds(), first);

  // Bound to another world (another seed; then the same seed at another
  // level), the next build makes that world's grid and follows its biomes.
  struct Next {
    uint8_t biome;
    WorldTag tag;
    bool pines;
  };
  const Next next[] = {{Biome::Taiga, {2, 7}, true}, {Biome::Forest, {2, 6}, false}};
  int built = 1;
  double x = 2000;
  for (const Next& n : next) {
    rig.field.setup(flat_world(n.biome, n.tag));
    x += 300;
    ASSERT_EQ(rig.field.update(x, 1000), true);
    const auto b = rig.finish();
    ASSERT_TRUE(b);
    EXPECT_EQ(rig.grids->load(), ++built);
    EXPECT_EQ(rig.field.kinds()->world, n.tag);
    EXPECT_EQ(b->pines.empty(), !n.pines);
    EXPECT_EQ(b->leafy.empty(), n.pines);
  }
  // Back on a world of the kept grid's tag: no new grid.
  rig.field.setup(flat_world(Biome::Forest, {2, 6}));
  ASSERT_EQ(rig.field.update(x + 300, 1000), true);
  ASSERT_TRUE(rig.finish());
  EXPECT_EQ(rig.grids->load(), built);
}

TEST(FarTreeField, ABuildStartedBeforeSetupIsStillTakenAndItsGridNotReused) {
  Rig rig;
  rig.field.setup(flat_world(Biome::Forest, {1, 7}));
  ASSERT_EQ(rig.field.update(1000, 1000), true);
  rig.field.setup(flat_world(Biome::Taiga, {9, 7}));  // while the build runs
  const auto b = rig.finish();
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->leafy.empty());  // the old world's trees, as started
  EXPECT_EQ(rig.field.kinds()->world, (WorldTag{1, 7}));
  ASSERT_EQ(rig.field.update(2000, 1000), true);
  const auto after = rig.finish();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->leafy.empty());
  EXPECT_FALSE(after->pines.empty());
  EXPECT_EQ(rig.grids->load(), 2);
}

TEST(FarTreeField, FailedBuildsAndThreadsThatCannotStart) {
  Rig rig;
  bool fail = true;
  Field field = failing_field(rig, fail, [] {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  field.setup(flat_world(Biome::Forest, {1, 7}));
  // A kind grid worker that cannot start: the build ends without a result,
  // and leaves the reason.
  ASSERT_EQ(field.update(1000, 1000), true);
  ASSERT_TRUE(rig.threads.run_next());
  EXPECT_FALSE(field.take());
  EXPECT_EQ(field.take_failure().why, "Resource temporarily unavailable");
  EXPECT_EQ(field.take_failure().why, "") << "once";
  EXPECT_FALSE(field.busy());
  EXPECT_FALSE(field.kinds());
  // The next build makes the grid again.
  fail = false;
  field.set_impostors(300, 220);
  ASSERT_EQ(field.update(1000, 1000), true);
  ASSERT_TRUE(rig.threads.run_next());
  EXPECT_TRUE(field.take());
  EXPECT_TRUE(field.kinds());

  // A thread that cannot start: the call fails, no build runs, and no
  // point is recorded: the camera standing where it is, the next update
  // builds there.
  rig.threads.refuse_next();
  const auto started = field.update(3000, 1000);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().why, "failed to spawn thread");
  EXPECT_FALSE(field.busy());
  EXPECT_FALSE(field.last());
  EXPECT_FALSE(field.take());
  ASSERT_EQ(field.update(3000, 1000), true);
  ASSERT_TRUE(rig.threads.run_next());
  EXPECT_TRUE(field.take());
}

// A failed build that the next `update` notices is let go of there, with
// its reason, and built again at once: the camera need not move first.
TEST(FarTreeField, UpdateNoticesAFailedBuildAndBuildsAgain) {
  Rig rig;
  bool fail = true;
  Field field = failing_field(rig, fail, [] { throw std::bad_alloc(); });
  field.setup(flat_world(Biome::Forest, {1, 7}));
  ASSERT_EQ(field.update(1000, 1000), true);
  ASSERT_TRUE(rig.threads.run_next());
  fail = false;
  ASSERT_EQ(field.update(1000, 1000), true) << "the failure is noticed, and the same point built again";
  EXPECT_EQ(field.take_failure().why, "out of memory");
  ASSERT_TRUE(rig.threads.run_next());
  const std::optional<Built> built = field.take();
  ASSERT_TRUE(built);
  EXPECT_FALSE(built->leafy.empty());
  EXPECT_EQ(field.take_failure().why, "");
  EXPECT_EQ(field.update(1000, 1000), false) << "built: the camera must move again";
}

// Builds that keep failing: from the second failure in a row on, the next
// build waits for a delay that doubles, and the point is not recorded while
// it waits; a refused thread counts too; a finished build ends the run.
TEST(FarTreeField, BuildsThatKeepFailingWaitLongerEachTime) {
  using namespace std::chrono_literals;
  Rig rig;
  bool fail = true;
  Field field = failing_field(rig, fail, [] { throw std::bad_alloc(); });
  auto now = std::make_shared<common::Retry::Instant>(std::chrono::steady_clock::now());
  field.retry().set_clock([now] { return *now; });
  field.setup(flat_world(Biome::Forest, {1, 7}));
  ASSERT_EQ(field.update(1000, 1000), true);
  ASSERT_TRUE(rig.threads.run_next());
  ASSERT_EQ(field.update(1000, 1000), true) << "a first failure is built again at once";
  EXPECT_EQ(field.take_failure().times, 1u);
  ASSERT_TRUE(rig.threads.run_next());
  EXPECT_EQ(field.update(1000, 1000), false) << "the second waits";
  EXPECT_EQ(field.take_failure().times, 2u);
  EXPECT_FALSE(field.last()) << "not recorded while it waits";
  *now += 124ms;
  EXPECT_EQ(field.update(1000, 1000), false);
  *now += 1ms;
  ASSERT_EQ(field.update(1000, 1000), true);
  ASSERT_TRUE(rig.threads.run_next());
  EXPECT_EQ(field.update(5000, 1000), false) << "nor does moving the camera hurry it";
  EXPECT_EQ(field.take_failure().times, 3u);
  *now += 250ms;
  rig.threads.refuse_next();
  const auto refused = field.update(1000, 1000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().times, 4u) << "a refused thread counts";
  EXPECT_FALSE(field.last()) << "a build is owed";
  EXPECT_EQ(field.update(1000, 1000), false) << "held back";
  *now += 500ms;
  fail = false;
  ASSERT_EQ(field.update(1000, 1000), true);
  ASSERT_TRUE(rig.threads.run_next());
  EXPECT_TRUE(field.take());
  EXPECT_EQ(field.retry().failures(), 0u) << "a finished build ends the run";
}

// With the default thread start, a thread the system refuses fails the
// call with the system's own text after the short one.
TEST(FarTreeFieldDeathTest, ARefusedThreadCarriesTheSystemsText) {
  if (!test_support::kCanStarveThreads) GTEST_SKIP() << "not under the sanitizers";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto report = [] {
    Field field;
    field.setup(flat_world(Biome::Forest, {1, 7}));
    if (!test_support::starve_threads()) std::_Exit(3);
    const auto started = field.update(1000, 1000);
    std::fprintf(stderr, "[%s] busy %d\n", started ? "started" : started.error().why.c_str(), field.busy() ? 1 : 0);
    std::_Exit(started ? 1 : 0);
  };
  EXPECT_EXIT(report(), testing::ExitedWithCode(0), "\\[failed to spawn thread: [A-Za-z].+\\] busy 0");
}

TEST(FarTreeField, WorldOfAGenerator) {
  const auto gen = world::WorldGen::create(0x80000321, 4);
  const auto w = Field::of(gen);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->tag, (WorldTag{gen->seed, gen->level}));
  EXPECT_EQ(w->terrain->height(1234.5, 4321), gen->height_at(1234.5, 4321));
  // The view keeps the generator alive.
  const world::WorldGen* raw = gen.get();
  std::weak_ptr<const world::WorldGen> weak = gen;
  const auto held = w;
  EXPECT_EQ(weak.use_count(), 2);
  EXPECT_EQ(&static_cast<const scene::GenTerrain&>(*held->terrain).generator(), raw);
}

// Stop requests: the field going asks its build to stop; a build stopped by
// the library's end while the field lives hands it nothing, neither trees
// nor its kind grid (which may be blank in part); the next build makes the
// grid again.
TEST(FarTreeField, AStoppedBuildHandsBackNothing) {
  Rig rig;
  {
    Field gone(serial_kind_grid(), rig.threads.spawn());
    gone.setup(flat_world(Biome::Forest, {1, 7}));
    ASSERT_EQ(gone.update(1000, 1000), true);
    EXPECT_FALSE(rig.threads.next_stopped());
  }
  EXPECT_TRUE(rig.threads.next_stopped());
  ASSERT_TRUE(rig.threads.run_next());  // gives up at its first cell

  rig.field.setup(flat_world(Biome::Forest, {1, 7}));
  ASSERT_EQ(rig.field.update(1000, 1000), true);
  rig.threads.stop_all();
  EXPECT_FALSE(rig.finish());
  EXPECT_EQ(rig.field.take_failure().why, "") << "a stopped build has nothing to say";
  EXPECT_FALSE(rig.field.busy());
  EXPECT_FALSE(rig.field.kinds());
  rig.field.set_impostors(300, 220);
  ASSERT_EQ(rig.field.update(1000, 1000), true);
  const std::optional<Built> built = rig.finish();
  ASSERT_TRUE(built);
  EXPECT_FALSE(built->leafy.empty());
  EXPECT_TRUE(rig.field.kinds());
}

TEST(FarTreeField, BuildsOnABackgroundThread) {
  Field field;
  const Field::World w = flat_world(Biome::Forest, {1, 7});
  field.setup(w);
  ASSERT_EQ(field.update(1096, 1096), true);
  bool taken = field.take().has_value();
  ASSERT_TRUE(test_support::settle_threads());
  std::optional<Built> b = field.take();
  EXPECT_NE(taken, b.has_value());
  EXPECT_FALSE(field.busy());
  ASSERT_TRUE(field.kinds());
  // The field goes while its build runs: the build is asked to stop, and
  // the library's end joins it.
  {
    Field gone;
    gone.setup(w);
    ASSERT_EQ(gone.update(100, 100), true);
  }
  common::end_threads();
  EXPECT_EQ(common::let_go_threads(), 0u);
}

}  // namespace
