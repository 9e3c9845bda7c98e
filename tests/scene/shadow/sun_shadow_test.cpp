// The one-job sun-shadow baker: its states stepped by hand (a job that has
// finished still counts as busy until it is taken; a second start while busy
// is dropped; new heights do not reach a running job; a failed job is
// dropped, keeps the previous bake and leaves its reason; a poll or the next
// start notices a failure; a thread that cannot start), and one bake on a
// real background thread.
#include "scene/shadow/sun_shadow.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/background.hpp"
#include "common/thread.hpp"
#include "tests/support/manual_spawn.hpp"
#include "tests/support/settle_threads.hpp"
#include "tests/support/starve_threads.hpp"

namespace {

using scene::sunshadow::Light;
using scene::sunshadow::SunShadow;
using test_support::ManualSpawn;

// A 9 x 9 grid with one raised vertex in its middle.
std::vector<float> spike(float h) {
  std::vector<float> v(81, 0.0f);
  v[4 * 9 + 4] = h;
  return v;
}

TEST(SunShadow, StatesOfOneJob) {
  ManualSpawn threads;
  SunShadow s(scene::sunshadow::serial_grid(), threads.spawn());
  // Before any bake.
  EXPECT_FALSE(s.busy());
  EXPECT_FALSE(s.take());
  EXPECT_FALSE(s.last());
  // Without heights (side 0), and with a side of 1, start does nothing.
  ASSERT_TRUE(s.start({1, 1, 0}, 1));
  s.set_heights({5}, 1, 1);
  ASSERT_TRUE(s.start({1, 1, 0}, 1));
  EXPECT_FALSE(s.busy());
  EXPECT_EQ(threads.started(), 0u);

  s.set_heights(spike(4), 9, 1);
  ASSERT_TRUE(s.start({1, 1, 0}, 2));
  EXPECT_TRUE(s.busy());
  // A second start while busy is dropped, not queued.
  ASSERT_TRUE(s.start({0, 1, 1}, 1));
  EXPECT_EQ(threads.started(), 1u);
  // Not finished: nothing to take, still busy.
  EXPECT_FALSE(s.take());
  EXPECT_TRUE(s.busy());
  // New heights do not reach the running job.
  s.set_heights(std::vector<float>(81, 0.0f), 9, 1);
  ASSERT_TRUE(threads.run_next());
  // Finished, not collected: still busy, and `last` is not the new bake yet.
  EXPECT_TRUE(s.busy());
  EXPECT_FALSE(s.last());
  EXPECT_TRUE(s.take());
  EXPECT_FALSE(s.busy());
  EXPECT_FALSE(s.take());  // once
  ASSERT_TRUE(s.last());
  EXPECT_EQ(s.last()->out_n, 5u);  // the first start's out_step of 2
  EXPECT_EQ(s.last()->out_step, 2);
  EXPECT_GE(s.last()->ms, 0);
  // The spike's shadow is in the bake: the cell two units before it.
  EXPECT_GT(s.last()->data[2 * (2 * 5 + 1)], 0.0f);
  EXPECT_EQ(threads.pending(), 0u);  // the dropped start never ran
}

TEST(SunShadow, AJobWithoutAResultIsDroppedAndTheLastBakeStays) {
  ManualSpawn threads;
  SunShadow s(scene::sunshadow::serial_grid(), threads.spawn());
  s.set_heights(spike(4), 9, 1);
  ASSERT_TRUE(s.start({1, 1, 0}, 1));
  ASSERT_TRUE(threads.run_next());
  ASSERT_TRUE(s.take());
  const std::vector<float> first = s.last()->data;

  struct Case {
    const char* what;
    std::vector<float> heights;
    int64_t n;
    double step, out_step;
    const char* reason;  // kept for the owner
  };
  const Case cases[] = {
      {"heights shorter than n * n", std::vector<float>(80), 9, 1, 1, "heights too short for a side of 9: 80 values"},
      {"a negative side", std::vector<float>(81), -1, 1, 1,
       "heights too short for a side of 18446744073709551615: 81 values"},
      {"output step 0 over a positive extent", std::vector<float>(81), 9, 1, 0,
       "output step must be at least 0.0625: 0"},
      {"an output step whose side squared overflows", std::vector<float>(81), 9, 1, 1e-300,
       "output step must be at least 0.0625: 1e-300"},
  };
  for (const Case& c : cases) {
    s.set_heights(c.heights, static_cast<uint64_t>(c.n), c.step);
    ASSERT_TRUE(s.start({1, 1, 0}, c.out_step)) << c.what;
    EXPECT_TRUE(s.busy()) << c.what;
    ASSERT_TRUE(threads.run_next());
    EXPECT_FALSE(s.take()) << c.what;
    EXPECT_EQ(s.take_failure().why, c.reason);
    EXPECT_EQ(s.take_failure().why, "") << c.what << ": once";
    EXPECT_FALSE(s.busy()) << c.what;
    ASSERT_TRUE(s.last());
    EXPECT_EQ(s.last()->data, first) << c.what;
  }

  // A grid worker that cannot start ends the job the same way.
  SunShadow broken(
      [](std::size_t, const std::function<scene::sunshadow::Pair(std::size_t, std::size_t)>&, std::stop_token)
          -> std::vector<scene::sunshadow::Pair> { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
      threads.spawn());
  broken.set_heights(spike(4), 9, 1);
  ASSERT_TRUE(broken.start({1, 1, 0}, 1));
  ASSERT_TRUE(threads.run_next());
  EXPECT_FALSE(broken.take());
  EXPECT_EQ(broken.take_failure().why, "Resource temporarily unavailable");
  EXPECT_FALSE(broken.busy());
}

// An owner that only asks whether a bake runs (`poll`) or starts the next
// one finds a failed bake gone, its reason kept; a finished bake is left
// for `take`.
TEST(SunShadow, APollNoticesAFailureAndLeavesABake) {
  ManualSpawn threads;
  SunShadow s(
      [](std::size_t, const std::function<scene::sunshadow::Pair(std::size_t, std::size_t)>&, std::stop_token)
          -> std::vector<scene::sunshadow::Pair> { throw std::bad_alloc(); },
      threads.spawn());
  s.set_heights(spike(4), 9, 1);
  ASSERT_TRUE(s.start({1, 1, 0}, 1));
  s.poll();
  EXPECT_TRUE(s.busy()) << "still running";
  ASSERT_TRUE(threads.run_next());
  s.poll();
  EXPECT_FALSE(s.busy());
  const common::FailureNote first = s.take_failure();
  EXPECT_EQ(first.why, "out of memory");
  EXPECT_EQ(first.times, 1u);
  EXPECT_FALSE(s.take());

  // Failed again, not polled: the next start notices it and bakes (the
  // second failure in a row holds no start back).
  ASSERT_TRUE(s.start({1, 1, 0}, 1));
  ASSERT_TRUE(threads.run_next());
  s.set_grid(scene::sunshadow::serial_grid());
  ASSERT_TRUE(s.start({1, 1, 0}, 1));
  const common::FailureNote second = s.take_failure();
  EXPECT_EQ(second.why, "out of memory");
  EXPECT_EQ(second.times, 2u);
  EXPECT_EQ(threads.pending(), 1u);
  ASSERT_TRUE(threads.run_next());
  s.poll();
  EXPECT_TRUE(s.busy()) << "a finished bake waits for take";
  EXPECT_EQ(s.take_failure().why, "");
  EXPECT_TRUE(s.take());
  EXPECT_EQ(s.last()->out_n, 9u);
  EXPECT_EQ(s.retry().failures(), 0u) << "a collected bake ends the run";
}

TEST(SunShadow, AThreadThatCannotStartLeavesNoJob) {
  ManualSpawn threads;
  SunShadow s(scene::sunshadow::serial_grid(), threads.spawn());
  s.set_heights(spike(4), 9, 1);
  threads.refuse_next();
  const auto started = s.start({1, 1, 0}, 1);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().why, "failed to spawn thread");
  EXPECT_EQ(started.error().times, 1u);
  EXPECT_FALSE(s.busy());
  EXPECT_FALSE(s.take());
  // The next start works.
  ASSERT_TRUE(s.start({1, 1, 0}, 1));
  EXPECT_TRUE(s.busy());
}

// With the default thread start, a thread the system refuses fails the
// call with the system's own text after the short one.
TEST(SunShadowDeathTest, ARefusedThreadCarriesTheSystemsText) {
  if (!test_support::kCanStarveThreads) GTEST_SKIP() << "not under the sanitizers";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto report = [] {
    SunShadow s;
    s.set_heights(spike(4), 9, 1);
    if (!test_support::starve_threads()) std::_Exit(3);
    const auto started = s.start({1, 1, 0}, 1);
    std::fprintf(stderr, "[%s] busy %d\n", started ? "started" : started.error().why.c_str(), s.busy() ? 1 : 0);
    std::_Exit(started ? 1 : 0);
  };
  EXPECT_EXIT(report(), testing::ExitedWithCode(0), "\\[failed to spawn thread: [A-Za-z].+\\] busy 0");
}

// Stop requests: the owner going asks its bake to stop; a bake stopped by
// the library's end while the owner lives hands it nothing, and the last
// bake stays.
TEST(SunShadow, AStoppedBakeHandsBackNothing) {
  ManualSpawn threads;
  {
    SunShadow gone(scene::sunshadow::serial_grid(), threads.spawn());
    gone.set_heights(spike(4), 9, 1);
    ASSERT_TRUE(gone.start({1, 1, 0}, 1));
    EXPECT_FALSE(threads.next_stopped());
  }
  EXPECT_TRUE(threads.next_stopped());
  ASSERT_TRUE(threads.run_next());  // gives up at its first cell

  SunShadow s(scene::sunshadow::serial_grid(), threads.spawn());
  s.set_heights(spike(4), 9, 1);
  ASSERT_TRUE(s.start({1, 1, 0}, 1));
  ASSERT_TRUE(threads.run_next());
  ASSERT_TRUE(s.take());
  const std::vector<float> first = s.last()->data;
  ASSERT_TRUE(s.start({0, 1, 1}, 1));
  threads.stop_all();
  ASSERT_TRUE(threads.run_next());
  EXPECT_FALSE(s.take());
  EXPECT_EQ(s.take_failure().why, "") << "a stopped bake has nothing to say";
  EXPECT_FALSE(s.busy());
  EXPECT_EQ(s.last()->data, first);
}

TEST(SunShadow, BakesOnABackgroundThread) {
  SunShadow s;
  s.set_heights(spike(4), 9, 1);
  ASSERT_TRUE(s.start({1, 1, 0}, 1));
  EXPECT_TRUE(s.busy());
  // Keep polling from this thread while the job may still run.
  bool taken = s.take();
  ASSERT_TRUE(test_support::settle_threads());
  taken = taken || s.take();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(s.busy());
  ASSERT_TRUE(s.last());
  EXPECT_EQ(s.last()->out_n, 9u);
  // The object goes while its job runs: the job is asked to stop, and the
  // library's end joins it.
  {
    SunShadow gone;
    gone.set_heights(spike(4), 9, 1);
    ASSERT_TRUE(gone.start({1, 1, 0}, 1));
  }
  common::end_threads();
  EXPECT_EQ(common::let_go_threads(), 0u);
}

}  // namespace
