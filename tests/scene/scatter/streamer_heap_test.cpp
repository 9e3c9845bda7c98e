// The streamer when the main thread runs out of memory as it starts a
// rebuild or takes a finished one (its allocations refused there, the
// workers' not): the rebuild is never lost, and comes with the camera
// still.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/retry.hpp"
#include "scene/scatter/streamer.hpp"
#include "scene/scatter/trunk_set.hpp"
#include "tests/scene/scatter/fixture.hpp"
#include "tests/support/heap_meter.hpp"
#include "tests/support/refused_take.hpp"

namespace {

using namespace scene::scatter;
using scatter_test::Counter;
using scatter_test::Deferred;
using scatter_test::list;
using scatter_test::ListSource;

constexpr double kCam = 4160 + 10;  // inside chunk (65, 65)
constexpr uint32_t kSeed = 444;

std::shared_ptr<const trunks::Profiles> thick_profiles() {
  static const auto p =
      std::make_shared<const trunks::Profiles>(20, trunks::Profile{std::vector<float>(32, 1.0f), 1});
  return p;
}

// Two trees with trunks and a flower in the camera's chunk.
std::shared_ptr<ListSource> grove() {
  scene::FixtureTerrain::Options terrain;
  terrain.seed = kSeed;
  auto source = std::make_shared<ListSource>(scene::FixtureTerrain(terrain));
  source->put(65, 65, list({{1, 1, 4170, 10, 4170}, {1, 2, 4180, 10, 4175}, {5, 3, 4172, 10, 4178}}));
  return source;
}

// A streamer whose first rebuild has finished (run inline by its update),
// not yet taken.
struct Finished {
  Counter starts;
  Streamer streamer{{thick_profiles, starts.spawn(), 1}};
  Finished() {
    publish_trunks(nullptr);  // so that a publication by this streamer shows
    streamer.setup(grove());
    EXPECT_TRUE(streamer.update(kCam, kCam).has_value());
    EXPECT_EQ(starts.starts, 1);
  }
};

// The grove's rebuild, whole, and its trunks published.
void expect_the_grove(const Taken& t) {
  EXPECT_EQ(t.items, 3);
  EXPECT_EQ(t.trunks, 2);
  const auto published = scene::scatter::trunks();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->seed(), kSeed);
  EXPECT_EQ(published->size(), 2u);
}

// Taking a finished rebuild asks the main thread for no memory: with every
// request of the thread refused, the first take hands it over whole and
// publishes its trunks.
TEST(StreamerShortOfMemory, TakingAFinishedRebuildNeedsNoMemory) {
  Finished f;
  std::optional<Taken> t;
  uint64_t refused = 0;
  {
    const heap_meter::OnThisThread refuse;
    t = f.streamer.take();
    refused = refuse.refused();
  }
  EXPECT_EQ(refused, 0u);
  ASSERT_TRUE(t.has_value());
  expect_the_grove(*t);
  EXPECT_FALSE(f.streamer.busy());
}

// Whatever request of the take is refused (the k-th, for every k up to a
// take that meets none; refused once, or from there on for the rest of the
// take), the same rebuild is handed over exactly once, whole, by that take
// or one of the next 600 frames (10 s) with the camera still, and no
// rebuild is started again for it.
TEST(StreamerShortOfMemory, AFinishedRebuildIsNeverLostToAFailedTake) {
  heap_meter::sweep_refused_take<Finished>(
      [](Finished& f) { return f.streamer.take(); },
      [](Finished& f) { return f.streamer.update(kCam, kCam).has_value(); },
      [](const Finished& f, const heap_meter::Handed<Taken>& handed) {
        EXPECT_EQ(handed.times, 1);
        EXPECT_EQ(f.starts.starts, 1) << "the finished rebuild itself, not one made again";
        ASSERT_TRUE(handed.first.has_value());
        expect_the_grove(*handed.first);
      });
}

// A streamer over the grove whose first rebuild is due, not yet started;
// its job is held until a frame runs it.
struct Due {
  Deferred jobs;
  Streamer streamer{{thick_profiles, jobs.spawn(), 1}};
  Due() {
    publish_trunks(nullptr);
    thick_profiles();  // made before any request is refused
    streamer.setup(grove());
  }
};

// Whatever request of the update that starts the rebuild is refused (the
// k-th, for every k up to an update that meets none; refused once, or from
// there on for the rest of the update), the rebuild is started once and
// handed over once, whole, within the next 600 frames (10 s) with the
// camera still: nothing is marked built before its job has started.
TEST(StreamerShortOfMemory, ARebuildRefusedMemoryAsItStartsStillComes) {
  heap_meter::sweep_refused_take<Due>(
      [](Due& f) {
        (void)f.streamer.update(kCam, kCam);  // fails or starts; the frames tell
        return f.streamer.take();
      },
      [](Due& f) {
        f.jobs.run_held();
        return true;
      },
      [](const Due& f, const heap_meter::Handed<Taken>& handed) {
        EXPECT_EQ(handed.times, 1);
        EXPECT_EQ(f.jobs.starts, 1) << "started once it could be, and not again";
        ASSERT_TRUE(handed.first.has_value());
        expect_the_grove(*handed.first);
      });
}

// A shortage that lasts through eight updates, each after the delay of the
// failures before it: each is a failed start, counted in a row and told on
// the 1st, 2nd, 4th and 8th; once memory is back the rebuild waits out the
// delay of the last failure, then comes with the camera still.
TEST(StreamerShortOfMemory, AShortageThatLastsIsRetriedAsFailingRebuildsAre) {
  Due f;
  auto now = std::make_shared<common::Retry::Instant>(std::chrono::steady_clock::now());
  f.streamer.retry().set_clock([now] { return *now; });
  std::array<common::FailureNote, 8> notes;
  std::array<bool, 8> failed{};
  {
    const heap_meter::OnThisThread refuse;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      auto started = f.streamer.update(kCam, kCam);
      failed[i] = !started;
      if (!started) notes[i] = std::move(started.error());
      *now += common::Retry::kMaxDelay;
    }
  }
  for (std::size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(failed[i]);
    EXPECT_EQ(notes[i].why, "out of memory");
    EXPECT_EQ(notes[i].times, i + 1);
    EXPECT_EQ(notes[i].told, common::told(static_cast<uint32_t>(i + 1)));
  }
  EXPECT_EQ(f.jobs.starts, 0);
  *now -= common::Retry::kMaxDelay;  // back to the time of the last failure
  EXPECT_TRUE(f.streamer.update(kCam, kCam));
  EXPECT_EQ(f.jobs.starts, 0) << "the delay first";
  *now += common::Retry::kMaxDelay;
  EXPECT_TRUE(f.streamer.update(kCam, kCam));
  ASSERT_EQ(f.jobs.starts, 1);
  f.jobs.run();
  const std::optional<Taken> t = f.streamer.take();
  ASSERT_TRUE(t);
  expect_the_grove(*t);
}

// The finished streamer with its rebuild taken (the chunks around the
// camera cached) and another world ready to set up.
struct Swapping : Finished {
  std::shared_ptr<const Source> old_source;
  std::shared_ptr<const Source> fresh = std::make_shared<ListSource>();
  std::size_t cached = 0;
  Swapping() {
    EXPECT_TRUE(streamer.take());
    old_source = streamer.source();
    cached = streamer.cache()->size();
    EXPECT_GT(cached, 0u);
  }
};

// Whatever request of a setup is refused, the streamer holds the old world
// with its chunks or the new world with an empty cache, never the new world
// over the old world's chunks.
TEST(StreamerShortOfMemory, ASetupShortOfMemoryNeverMixesTheWorlds) {
  // Looked at in each frame, the first of which follows the refused setup.
  const auto whole = [](Swapping& f) {
    const bool kept = f.streamer.source() == f.old_source && f.streamer.cache()->size() == f.cached;
    const bool replaced = f.streamer.source() == f.fresh && f.streamer.cache()->size() == 0;
    EXPECT_TRUE(kept || replaced);
    return true;
  };
  heap_meter::sweep_refused_take<Swapping>(
      [](Swapping& f) {
        f.streamer.setup(f.fresh);
        return std::optional<bool>();
      },
      whole, [](const Swapping& f, const heap_meter::Handed<bool>&) { EXPECT_EQ(f.streamer.source(), f.fresh); });
}

}  // namespace
