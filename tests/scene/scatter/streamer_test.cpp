// The streamer: when `update` starts a rebuild (first time, chunk change,
// setters, depleted keys, level-of-detail travel, moved pads, new bare
// ground), how `take` ends a job (result, failed worker with its reason,
// stopped worker), a failure noticed by `update` and rebuilt, a worker that
// cannot start, the trunk set published with the seed of the job's own
// world, a rebuild let go of when the streamer goes, and a real rebuild
// thread racing the item queries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/thread.hpp"
#include "scene/scatter/bare.hpp"
#include "scene/scatter/queries.hpp"
#include "scene/scatter/streamer.hpp"
#include "scene/scatter/trunk_set.hpp"
#include "tests/scene/scatter/fixture.hpp"
#include "tests/support/job_fault.hpp"
#include "tests/support/manual_clock.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace streamer_test_unit {

namespace {

using namespace scene::scatter;
using scatter_test::Counter;
using scatter_test::Deferred;
using test_support::ManualClock;
using scatter_test::list;
using scatter_test::ListSource;

constexpr double kCam = 4160 + 10;  // inside chunk (65, 65)

// A source with one item, a flower, in the camera's chunk (65, 65).
std::shared_ptr<ListSource> flower_source() {
  auto source = std::make_shared<ListSource>();
  source->put(65, 65, list({{5, 3, 4170, 10, 4170}}));
  return source;
}

std::shared_ptr<const trunks::Profiles> thick_profiles() {
  static const auto p =
      std::make_shared<const trunks::Profiles>(20, trunks::Profile{std::vector<float>(32, 1.0f), 1});
  return p;
}

// Whether an update started a rebuild (run at once); its result is taken.
bool starts(Streamer& s, Counter& c, double x, double z) {
  const int before = c.starts;
  EXPECT_TRUE(s.update(x, z).has_value());
  if (c.starts == before) return false;
  EXPECT_TRUE(s.take().has_value());
  return true;
}

TEST(Streamer, FreshStreamerHasNothingToTakeAndNeedsAWorld) {
  Counter c;
  Streamer s({nullptr, c.spawn(), 1});
  EXPECT_FALSE(s.take().has_value());
  EXPECT_EQ(s.depleted_count(), 0u);
  EXPECT_TRUE(s.update(kCam, kCam).has_value());
  EXPECT_EQ(c.starts, 0);
  EXPECT_FALSE(s.busy());
}

TEST(Streamer, RebuildsOnFirstUpdateChunkChangeSettersAndDepletedChanges) {
  Counter c;
  Streamer s({nullptr, c.spawn(), 1});
  s.setup(std::make_shared<ListSource>());
  EXPECT_TRUE(starts(s, c, kCam, kCam)) << "first update";
  EXPECT_FALSE(starts(s, c, kCam, kCam));
  EXPECT_FALSE(starts(s, c, kCam + 40, kCam + 40)) << "same chunk, impostors off";
  EXPECT_TRUE(starts(s, c, kCam + 60, kCam)) << "next chunk";
  EXPECT_FALSE(starts(s, c, kCam + 60, kCam));

  const Settings before = s.settings();
  s.set_shadow_reach(before.shadow_reach);
  EXPECT_TRUE(starts(s, c, kCam + 60, kCam)) << "a setter with its old value";
  s.set_tree_detail(0);
  EXPECT_TRUE(starts(s, c, kCam + 60, kCam));
  s.set_cast_reach(0);
  EXPECT_TRUE(starts(s, c, kCam + 60, kCam));

  const std::vector<std::string> key{"65,65,3"};
  EXPECT_TRUE(s.set_depleted(key, true));
  EXPECT_TRUE(starts(s, c, kCam + 60, kCam)) << "a new depleted key";
  EXPECT_FALSE(s.set_depleted(key, true));
  EXPECT_FALSE(starts(s, c, kCam + 60, kCam)) << "a key already there";
  EXPECT_FALSE(s.set_depleted(std::vector<std::string>{"1,1,1"}, false));
  EXPECT_FALSE(starts(s, c, kCam + 60, kCam)) << "removing a missing key";
  EXPECT_FALSE(s.set_depleted({}, true));
  EXPECT_TRUE(s.set_depleted(key, false));
  EXPECT_TRUE(starts(s, c, kCam + 60, kCam));
  EXPECT_EQ(s.depleted_count(), 0u);

  s.setup(std::make_shared<ListSource>());
  EXPECT_TRUE(starts(s, c, kCam + 60, kCam)) << "after setup";
}

TEST(Streamer, ImpostorsRestartAfterLevelOfDetailTravel) {
  Counter c;
  Streamer s({nullptr, c.spawn(), 1});
  s.setup(std::make_shared<ListSource>());
  s.set_impostor_reach(100, 10, 32, 0);
  ASSERT_TRUE(starts(s, c, kCam, kCam));
  EXPECT_FALSE(starts(s, c, kCam + 32, kCam)) << "exactly lod_move";
  EXPECT_TRUE(starts(s, c, kCam + 30, kCam + 20)) << "36 from the last start";
  EXPECT_FALSE(starts(s, c, kCam + 10, kCam + 20)) << "20 from the last start";
  s.set_impostor_reach(0, 10, 32, 0);
  ASSERT_TRUE(starts(s, c, kCam, kCam));
  EXPECT_FALSE(starts(s, c, kCam + 50, kCam + 50)) << "reach 0 switches the travel trigger off";
}

TEST(Streamer, MovedPadsDropOnlyTheChunksTheyOverlap) {
  Counter c;
  Streamer s({nullptr, c.spawn(), 1});
  auto source = std::make_shared<ListSource>();
  s.setup(source);
  ASSERT_TRUE(starts(s, c, kCam, kCam));
  ASSERT_EQ(s.cache()->size(), 137u);
  // A 4 x 4 pad in the middle of chunk (65, 65): its square reaches
  // hypot(2, 2) + 3 + 6 < 12 units, inside the chunk.
  source->set_pads({{4192, 4192, 2, 2, 0, 10}});
  EXPECT_TRUE(starts(s, c, kCam, kCam));
  EXPECT_EQ(s.cache()->size(), 137u) << "the dropped chunk was built again";
  EXPECT_EQ(source->builds.load(), 138);
  EXPECT_FALSE(starts(s, c, kCam, kCam)) << "same revision";
  // Moving it to the corner of four chunks drops the old one and the four.
  source->set_pads({{4224, 4224, 2, 2, 0, 10}});
  EXPECT_TRUE(starts(s, c, kCam, kCam));
  EXPECT_EQ(source->builds.load(), 138 + 4);  // (65,65) is one of the four
  // A new revision with the same pads drops nothing and starts nothing.
  source->set_pads({{4224, 4224, 2, 2, 0, 10}});
  EXPECT_FALSE(starts(s, c, kCam, kCam));
}

TEST(Streamer, NewBareGroundRebuilds) {
  Counter c;
  Streamer s({nullptr, c.spawn(), 1});
  s.setup(std::make_shared<ListSource>());
  ASSERT_TRUE(starts(s, c, kCam, kCam));
  const uint64_t version = roads::bare_version();
  roads::publish(std::make_shared<roads::Bare>());
  EXPECT_EQ(roads::bare_version(), version + 1);
  EXPECT_TRUE(starts(s, c, kCam, kCam));
  roads::publish(nullptr);
  EXPECT_TRUE(starts(s, c, kCam, kCam)) << "each publication counts";
  EXPECT_FALSE(starts(s, c, kCam, kCam));
}

TEST(Streamer, WhileAJobRunsChangesWaitForTheNextOne) {
  Deferred d;
  Streamer s({nullptr, d.spawn(), 1});
  auto source = flower_source();
  s.setup(source);
  ASSERT_TRUE(s.update(kCam, kCam));
  EXPECT_TRUE(s.busy());
  EXPECT_FALSE(s.take().has_value()) << "not delivered yet";
  s.set_depleted(std::vector<std::string>{"65,65,3"}, true);
  ASSERT_TRUE(s.update(kCam + 64, kCam));
  EXPECT_EQ(d.starts, 1) << "one job at a time";
  d.run();
  const auto t = s.take();
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(s.busy());
  EXPECT_EQ(t->items, 1) << "the job kept the depleted set it started with";
  ASSERT_TRUE(s.update(kCam, kCam));
  EXPECT_EQ(d.starts, 2) << "the change made meanwhile";
  d.run();
  EXPECT_EQ(s.take()->items, 0);
}

// A refused worker is no job, and is started again with the camera still:
// a thread limit that passes brings the scatter back without a move.
TEST(Streamer, AWorkerThatCannotStartIsAnErrorAndIsTriedAgainInPlace) {
  using namespace std::chrono_literals;
  int tries = 0;
  bool refuse = true;
  Deferred d;
  Streamer s({nullptr,
              [&](std::function<void(std::stop_token)> body) -> std::expected<common::Thread, std::string> {
                ++tries;
                if (refuse) return std::unexpected(std::string("Resource temporarily unavailable"));
                return d.spawn()(std::move(body));
              },
              1});
  const ManualClock clock;
  s.retry().set_clock(clock.fn());
  auto source = flower_source();
  s.setup(source);
  const auto r = s.update(kCam, kCam);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().why, "failed to spawn thread: Resource temporarily unavailable");
  EXPECT_EQ(r.error().times, 1u);
  EXPECT_FALSE(s.busy());
  EXPECT_FALSE(s.take().has_value());
  EXPECT_TRUE(s.dirty()) << "the rebuild is owed";
  // The next update tries again at once, then the retry's delay holds the
  // tries back.
  const auto again = s.update(kCam, kCam);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().times, 2u);
  EXPECT_EQ(tries, 2);
  EXPECT_TRUE(s.update(kCam, kCam).has_value());
  EXPECT_EQ(tries, 2) << "held back";
  refuse = false;
  clock.advance(125ms);
  ASSERT_TRUE(s.update(kCam, kCam).has_value());
  EXPECT_EQ(tries, 3);
  d.run();
  const auto t = s.take();
  ASSERT_TRUE(t.has_value()) << "the same place, built once the thread came";
  EXPECT_EQ(t->items, 1);
  EXPECT_EQ(s.retry().failures(), 0u);
}

TEST(Streamer, AWorkerGoneWithoutResultIsDroppedByTake) {
  Counter c;
  Streamer s({nullptr, c.spawn(), 1});
  auto source = std::make_shared<ListSource>();
  source->fail = true;
  s.setup(source);
  ASSERT_TRUE(s.update(kCam, kCam));
  EXPECT_EQ(c.starts, 1);
  EXPECT_TRUE(s.busy());
  EXPECT_FALSE(s.take().has_value());
  EXPECT_EQ(s.take_failure().why, "no chunk here") << "the chunk's own reason, not a summary";
  EXPECT_EQ(s.take_failure().why, "") << "once";
  EXPECT_FALSE(s.busy());
  source->fail = false;
  s.set_tree_detail(1);
  EXPECT_TRUE(starts(s, c, kCam, kCam));
}

// A failed rebuild that the next update notices is rebuilt there at once:
// the camera need not move, nor anything change.
TEST(Streamer, UpdateNoticesAFailedRebuildAndRebuildsAtOnce) {
  Deferred d;
  Streamer s({nullptr, d.spawn(), 1});
  auto source = flower_source();
  source->fail = true;
  s.setup(source);
  ASSERT_TRUE(s.update(kCam, kCam));
  d.run();
  source->fail = false;
  ASSERT_TRUE(s.update(kCam, kCam));
  EXPECT_EQ(s.take_failure().why, "no chunk here");
  EXPECT_EQ(d.starts, 2);
  d.run();
  const auto t = s.take();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->items, 1);
  ASSERT_TRUE(s.update(kCam, kCam));
  EXPECT_EQ(d.starts, 2) << "built: nothing to do";
}

// Rebuilds that keep failing: each failure is counted; the second and later
// ones hold the next rebuild back for a delay that doubles (the camera
// still), and the rebuild that finishes ends the run.
TEST(Streamer, RebuildsThatKeepFailingWaitLongerEachTime) {
  using namespace std::chrono_literals;
  Deferred d;
  Streamer s({nullptr, d.spawn(), 1});
  const ManualClock clock;
  s.retry().set_clock(clock.fn());
  auto source = flower_source();
  source->fail = true;
  s.setup(source);
  ASSERT_TRUE(s.update(kCam, kCam));
  d.run();
  ASSERT_TRUE(s.update(kCam, kCam));
  EXPECT_EQ(d.starts, 2) << "a first failure is built again at once";
  EXPECT_EQ(s.take_failure().times, 1u);
  d.run();
  for (const auto& [times, wait] : {std::pair{2u, 125ms}, std::pair{3u, 250ms}, std::pair{4u, 500ms}}) {
    SCOPED_TRACE(times);
    const int starts = d.starts;
    ASSERT_TRUE(s.update(kCam, kCam));
    const common::FailureNote note = s.take_failure();
    EXPECT_EQ(note.why, "no chunk here");
    EXPECT_EQ(note.times, times);
    EXPECT_EQ(d.starts, starts) << "held back";
    clock.advance(wait - 1ms);
    ASSERT_TRUE(s.update(kCam, kCam));
    EXPECT_EQ(d.starts, starts) << "still held back";
    EXPECT_TRUE(s.dirty()) << "the rebuild is owed";
    clock.advance(1ms);
    ASSERT_TRUE(s.update(kCam, kCam));
    ASSERT_EQ(d.starts, starts + 1) << "its delay has passed";
    d.run();
  }
  source->fail = false;
  ASSERT_TRUE(s.update(kCam, kCam));  // notices the 5th failure
  EXPECT_EQ(s.take_failure().times, 5u);
  clock.advance(1s);
  ASSERT_TRUE(s.update(kCam, kCam));
  d.run();
  const auto t = s.take();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->items, 1);
  EXPECT_EQ(s.retry().failures(), 0u) << "a finished rebuild ends the run";

  // A worker thread the system refuses counts among the failures, and its
  // delay holds back the rebuild that a change asks for.
  s.set_spawn([](common::Thread::Body) -> std::expected<common::Thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  });
  for (uint32_t times = 1; times <= 2; ++times) {
    s.set_cast_reach(times);
    const auto r = s.update(kCam, kCam);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().times, times);
  }
  s.set_spawn(d.spawn());
  s.set_cast_reach(3);
  ASSERT_TRUE(s.update(kCam, kCam));
  EXPECT_FALSE(s.busy()) << "held back";
  clock.advance(125ms);
  ASSERT_TRUE(s.update(kCam, kCam));
  EXPECT_TRUE(s.busy());
}

// A rebuild asked to stop (the library ending its threads) delivers
// nothing and says nothing, even when it failed; it is not tried again
// until something changes.
TEST(Streamer, AStoppedRebuildHasNothingToSay) {
  int runs = 0;
  Streamer s({nullptr,
              [&runs](common::Thread::Body body) -> std::expected<common::Thread, std::string> {
                ++runs;
                std::stop_source stopped;
                stopped.request_stop();
                body(stopped.get_token());
                return common::Thread();
              },
              1});
  s.setup(std::make_shared<ListSource>());
  std::optional<test_support::JobFault> fault(std::in_place, "scatter");
  ASSERT_TRUE(s.update(kCam, kCam));
  fault.reset();
  EXPECT_FALSE(s.take().has_value());
  EXPECT_EQ(s.take_failure().why, "");
  EXPECT_FALSE(s.busy());
  ASSERT_TRUE(s.update(kCam, kCam));
  EXPECT_EQ(runs, 1);
}

TEST(Streamer, TrunksArePublishedForTheWorldTheJobRanOn) {
  Deferred d;
  Streamer s({thick_profiles, d.spawn(), 1});
  scene::FixtureTerrain::Options first;
  first.seed = 111;
  auto old_world = std::make_shared<ListSource>(scene::FixtureTerrain(first));
  old_world->put(65, 65, list({{1, 1, 4170, 10, 4170}, {1, 2, 4180, 10, 4175}}));
  s.setup(old_world);
  ASSERT_TRUE(s.update(kCam, kCam));
  // The scripts switch worlds while the job runs.
  scene::FixtureTerrain::Options second;
  second.seed = 222;
  s.setup(std::make_shared<ListSource>(scene::FixtureTerrain(second)));
  d.run();
  EXPECT_EQ(s.cache()->size(), 0u) << "the old world's chunks stay out of the new cache";
  const auto t = s.take();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->seed, 111u);
  EXPECT_EQ(t->trunks, 2);
  const auto published = scene::scatter::trunks();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->seed(), 111u) << "the walker must not meet the old trees in the new world";
  EXPECT_EQ(published->size(), 2u);
}

// A finished rebuild looked at in place stays held, and the streamer busy
// (a camera move starts nothing), until the owner lets go of it after
// handing it on; only then are its trunks published.
TEST(Streamer, AFinishedRebuildIsHeldUntilReleased) {
  Deferred d;
  Streamer s({thick_profiles, d.spawn(), 1});
  scene::FixtureTerrain::Options terrain;
  terrain.seed = 333;
  auto source = std::make_shared<ListSource>(scene::FixtureTerrain(terrain));
  source->put(65, 65, list({{1, 1, 4170, 10, 4170}, {1, 2, 4180, 10, 4175}}));
  s.setup(source);
  ASSERT_TRUE(s.update(kCam, kCam));
  EXPECT_EQ(s.ready(), nullptr) << "not delivered yet";
  d.run();
  const auto before = scene::scatter::trunks();
  const Taken* held = s.ready();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->trunks, 2);
  EXPECT_EQ(scene::scatter::trunks(), before) << "nothing published before the hand-over";
  EXPECT_TRUE(s.busy());
  ASSERT_TRUE(s.update(kCam + 64, kCam));
  EXPECT_EQ(d.starts, 1);
  EXPECT_EQ(s.ready(), held);
  s.release();
  const auto published = scene::scatter::trunks();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->seed(), 333u);
  EXPECT_FALSE(s.busy());
  EXPECT_EQ(s.ready(), nullptr);
  ASSERT_TRUE(s.update(kCam + 64, kCam));
  EXPECT_EQ(d.starts, 2) << "the move made meanwhile";
}

TEST(Streamer, WithoutProfilesNoTrunksArePlacedOrPublished) {
  Counter c;
  Streamer s({[] { return std::shared_ptr<const trunks::Profiles>(); }, c.spawn(), 1});
  auto source = std::make_shared<ListSource>();
  source->put(65, 65, list({{1, 1, 4170, 10, 4170}}));
  s.setup(source);
  const auto before = scene::scatter::trunks();
  ASSERT_TRUE(s.update(kCam, kCam));
  const auto t = s.take();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->trunks, 0);
  EXPECT_EQ(scene::scatter::trunks(), before);
}

TEST(Streamer, TakeBoundsTheOriginsOfEachPiece) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> v(16 * 2 + 5, 0);
  v[3] = 1, v[7] = nan, v[11] = -4;
  v[16 + 3] = -2, v[16 + 7] = 6, v[16 + 11] = 8;
  v[32 + 3] = -100;  // part of an incomplete instance
  const auto b = origin_bounds(v);
  EXPECT_EQ(b, (std::array<float, 6>{-2, 6, -4, 1, 6, 8}));
  const float big = std::numeric_limits<float>::max();
  EXPECT_EQ(origin_bounds({}), (std::array<float, 6>{big, big, big, -big, -big, -big}));

  Counter c;
  Streamer s({nullptr, c.spawn(), 1});
  auto source = std::make_shared<ListSource>();
  source->put(65, 65, list({{4, 1, 4170, 10, 4171}, {4, 2, 4175, 12, 4169}}));
  s.setup(source);
  ASSERT_TRUE(s.update(kCam, kCam));
  const auto t = s.take();
  ASSERT_EQ(t->pieces.size(), 1u);
  EXPECT_EQ(t->bounds[0], (std::array<float, 6>{4170, static_cast<float>(10 - 0.02), 4169, 4175, static_cast<float>(12 - 0.02), 4171}));
  EXPECT_EQ(t->chunks, 137);
  EXPECT_EQ(t->items, 2);
}

// A real rebuild thread over a generated world while the engine thread asks
// for items around the camera (which builds and caches chunks too); run
// under ThreadSanitizer by the test command.
// A real rebuild thread held at a gate until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(Streamer, DroppedMidRebuildItNeitherWaitsNorOutlivesTheLibrarysEnd) {
  common::end_threads();  // threads of earlier tests
  auto gate = std::make_shared<Gate>();
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  Streamer::Spawn held = [gate, stopped, finished](common::Thread::Body body) {
    return common::Thread::start({}, [gate, stopped, finished, body = std::move(body)](std::stop_token stop) {
      gate->wait();
      *stopped = stop.stop_requested();
      body(stop);
      *finished = true;
    });
  };
  auto source = flower_source();
  // Should dropping wait for the job, this opens the gate after a while, so
  // that the test fails rather than hangs.
  std::atomic<bool> dropped{false}, forced{false};
  std::jthread watchdog([&] {
    for (int i = 0; i < 20000 && !dropped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!dropped) {
      forced = true;
      gate->release();
    }
  });
  {
    Streamer s({nullptr, held, 1});
    s.setup(source);
    ASSERT_TRUE(s.update(kCam, kCam));
    ASSERT_TRUE(s.busy());
  }  // the job is still held at the gate: dropping the streamer did not wait for it
  dropped = true;
  EXPECT_FALSE(forced) << "dropping waited for the rebuild";
  EXPECT_FALSE(*finished);
  EXPECT_EQ(common::let_go_threads(), 1u);
  gate->release();
  for (int i = 0; i < 60000 && !*finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(*finished);
  EXPECT_TRUE(*stopped) << "a rebuild nobody will take is asked to stop";
  // What the library runs before it unloads: every thread let go of is
  // joined.
  common::end_threads();
  EXPECT_EQ(common::let_go_threads(), 0u);
}

TEST(Streamer, QueriesRaceARealRebuild) {
  const auto gen = world::WorldGen::create(0x00BEEF01u, 1);
  auto source = std::make_shared<GenSource>(gen);
  // Near the world's corner, so that the window holds few chunks.
  const double x = 3 * 64 + 10, z = 4 * 64 + 20;
  for (int round = 0; round < 2; ++round) {
    Streamer s({thick_profiles, nullptr, 4});
    s.setup(source);
    ASSERT_TRUE(s.update(x, z));
    ASSERT_TRUE(s.busy());
    if (round == 1) continue;  // dropped while it runs: asked to stop, let go of
    const Items items{s.source().get(), s.cache().get(), &s.depleted()};
    const std::vector<std::string> kinds{"rock", "pine", "broadleaf", "bush"};
    std::optional<Taken> t;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::size_t seen = 0;
    for (int i = 0; !t; ++i) {
      seen = nearby(items, x + (i % 7) * 9, z - (i % 5) * 11, 40, kinds).size();
      t = s.take();
      if (!t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }
    (void)seen;
    EXPECT_FALSE(s.busy());
    EXPECT_GT(t->chunks, 30);
    EXPECT_EQ(t->seed, 0x00BEEF01u);
  }
}

}  // namespace

}  // namespace streamer_test_unit
