// The map base image: picture size, bytes independent of the worker count
// (also when helpers run out of memory), water and land colours, trees at
// the world's edge, cancellation, and the one-result slot the engine polls
// (with the reason of a failed job).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sim/territory/base_image.hpp"
#include "sim/territory/base_job.hpp"
#include "sim/world/scatter.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/territory/fake_world.hpp"
#include "tests/support/refuse_threads.hpp"

namespace {

using territory::BaseImage;
using territory::BaseParams;
using territory::BaseSlot;
using territory::Rgb;
using territorytest::FakeWorld;

BaseParams params(uint32_t size) {
  BaseParams p;
  p.size = size;
  p.palette = {{0.1, 0.2, 0.6}, {0.8, 0.75, 0.5}, {0.3, 0.6, 0.25}, {0.2, 0.45, 0.2}};
  p.trees = {0, 0, 0.2, 1};
  p.water = {0.15, 0.3, 0.5};
  return p;
}

std::vector<uint8_t> render(const territory::BaseSource& src, const BaseParams& p, unsigned workers) {
  auto bytes = territory::render_base(src, p, workers);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<uint8_t>{});
}

TEST(BaseImage, SizeIsClampedToTheSupportedRange) {
  struct Case {
    int64_t px;
    uint32_t size;
  } cases[] = {{10, 64}, {-5, 64}, {64, 64}, {65, 65}, {512, 512}, {4096, 4096}, {10000, 4096},
               {INT64_MAX, 4096}, {INT64_MIN, 64}};
  for (const Case& c : cases) EXPECT_EQ(territory::base_size(c.px), c.size) << c.px;
}

// The picture is defined pixel by pixel and tree by tree in list order, so
// however the samples, the sun and the trees are split the bytes agree; and
// every pixel is opaque.
TEST(BaseImage, SameBytesForOneTwoAndEightWorkers) {
  const FakeWorld world;
  const BaseParams p = params(96);
  const std::vector<uint8_t> one = render(world, p, 1);
  ASSERT_EQ(one.size(), 96u * 96u * 4u);
  EXPECT_EQ(render(world, p, 2), one);
  EXPECT_EQ(render(world, p, 8), one);
  // More workers than rows of the sun grid (24 rows at this size).
  EXPECT_EQ(render(world, p, 40), one);
  for (std::size_t i = 3; i < one.size(); i += 4) ASSERT_EQ(one[i], 255) << "pixel " << i / 4;
  // Workers the system refuses: the threads it gives draw the same picture.
  for (const int allowed : {0, 1}) {
    const test_support::RefuseThreads refused(allowed, "zelk-map-w");
    EXPECT_EQ(render(world, p, 8), one) << allowed;
    EXPECT_GT(refused.refused(), 0) << allowed;
  }
}

// A world whose answers run out of memory on the pool's helpers: the first
// few of them (a shortage that a run on fewer threads no longer meets), or
// every one (a process whose helpers do not fit, so that only the calling
// thread gets through), and, when `fault` is set, one answer on a helper
// fails for another reason.
class ShortWorld final : public FakeWorld {
 public:
  ShortWorld(int shortages, bool fault) : shortages_(shortages), fault_(fault) {}

  double height(double x, double z) const override {
    check();
    return FakeWorld::height(x, z);
  }
  world::TerrainSample sample(double x, double z) const override {
    check();
    return FakeWorld::sample(x, z);
  }
  std::vector<world::ScatterItem> chunk(double cx, double cz) const override {
    check();
    return FakeWorld::chunk(cx, cz);
  }

  mutable std::atomic<int> short_answers{0};

 private:
  void check() const {
    if (std::this_thread::get_id() == caller_) return;
    if (fault_ && short_answers.load() > 0 && !faulted_.exchange(true)) throw std::runtime_error("bad source");
    if (shortages_ < 0 || left_.fetch_sub(1) > 0) {
      short_answers.fetch_add(1);
      throw std::bad_alloc();
    }
  }

  const std::thread::id caller_ = std::this_thread::get_id();
  const int shortages_;
  const bool fault_;
  mutable std::atomic<int> left_{shortages_};
  mutable std::atomic<bool> faulted_{false};
};

// Memory that runs out on several workers draws the rows left again on
// fewer, down to the calling thread alone: the same picture as one worker
// draws. Another failure beside a shortage fails the picture with its own
// reason.
TEST(BaseImage, AShortageOnSeveralWorkersDrawsTheSamePicture) {
  const BaseParams p = params(96);
  const std::vector<uint8_t> one = render(FakeWorld(), p, 1);
  struct Case {
    const char* name;
    int shortages;  // negative: every answer on a helper
  };
  for (const Case c : {Case{"a few", 3}, Case{"lasting", -1}}) {
    SCOPED_TRACE(c.name);
    const ShortWorld world(c.shortages, false);
    EXPECT_EQ(render(world, p, 8), one);
    EXPECT_GT(world.short_answers.load(), 0);
  }
  const ShortWorld faulty(-1, true);
  try {
    (void)territory::render_base(faulty, p, 8);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "bad source");
  }
}

// With a one-colour palette the sea takes that colour mixed with the water
// colour (weight 0.08 in deep water, lit by the full sun over flat ground),
// and every land biome is plain grey.
TEST(BaseImage, OneColourPaletteGreyLandAndMixedSea) {
  const FakeWorld world(/*trees=*/false);
  BaseParams p;
  p.size = 64;
  p.palette = {{0.9, 0.1, 0.1}};
  p.water = {0.1, 0.2, 0.7};
  const std::vector<uint8_t> img = render(world, p, 3);
  // Pixel (0, 0) lies far out at sea: deeper than 3 m, flat, fully lit.
  const auto expect = [&](double pal, double water) {
    const double lit = std::min(0.612056372482123 * 0.75 * 1.0 + 0.55, 1.25);
    const float c = static_cast<float>((pal * lit * 0.08 + (1.0 - 0.08) * water) * (0.82 + 0.18 * 1.0));
    return static_cast<uint8_t>(std::lround(std::min(std::max(static_cast<double>(c), 0.0), 1.0) * 255.0));
  };
  EXPECT_EQ(img[0], expect(0.9, 0.1));
  EXPECT_EQ(img[1], expect(0.1, 0.2));
  EXPECT_EQ(img[2], expect(0.1, 0.7));
  int land = 0;
  for (uint32_t row = 0; row < 64; ++row) {
    for (uint32_t col = 0; col < 64; ++col) {
      const double x = (col + 0.5) * 128.0;
      const double z = (row + 0.5) * 128.0;
      // Land pixels away from the shore (all four corners above ground).
      bool dry = true;
      for (double dx : {-64.0, 64.0})
        for (double dz : {-64.0, 64.0}) dry = dry && FakeWorld::ground(x + dx, z + dz) > 2.0;
      if (!dry) continue;
      const uint8_t* px = &img[(row * 64 + col) * 4];
      ASSERT_EQ(px[0], px[1]) << col << "," << row;
      ASSERT_EQ(px[1], px[2]) << col << "," << row;
      ++land;
    }
  }
  EXPECT_GT(land, 100);
}

// Trees on the world's very edge: their canopies and shadows are drawn on
// the part of the picture they cover and clipped at its border.
TEST(BaseImage, TreesAtTheEdgeAreClippedNotLost) {
  const BaseParams p = params(128);
  const std::vector<uint8_t> bare = render(FakeWorld(false), p, 2);
  const std::vector<uint8_t> wooded = render(FakeWorld(true), p, 2);
  ASSERT_EQ(bare.size(), wooded.size());
  const auto differs = [&](uint32_t col, uint32_t row) {
    const std::size_t i = (std::size_t{row} * 128 + col) * 4;
    return bare[i] != wooded[i] || bare[i + 1] != wooded[i + 1] || bare[i + 2] != wooded[i + 2];
  };
  EXPECT_TRUE(differs(0, 0)) << "the tree at the origin corner";
  EXPECT_TRUE(differs(127, 127)) << "the tree at the far corner";
  std::size_t changed = 0;
  for (uint32_t row = 0; row < 128; ++row)
    for (uint32_t col = 0; col < 128; ++col) changed += differs(col, row);
  EXPECT_LT(changed, 128u * 128u / 10) << "trees only touch the pixels round them";
}

// A source that holds its first height query until released, to stop a job
// in the middle of its work.
class HeldWorld : public FakeWorld {
 public:
  double height(double x, double z) const override {
    {
      std::unique_lock lock(mutex_);
      if (!entered_) {
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
      }
    }
    return FakeWorld::height(x, z);
  }
  void wait_entered() const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void release() const {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable bool entered_ = false;
  mutable bool released_ = false;
};

TEST(BaseImage, AStopRequestEndsTheWorkEarlyWithoutAPicture) {
  const HeldWorld world;
  std::stop_source stop;
  std::optional<std::optional<std::vector<uint8_t>>> result;
  std::jthread job([&] { result = territory::render_base(world, params(256), 1, stop.get_token()); });
  world.wait_entered();
  stop.request_stop();
  world.release();
  job.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
  // One row of heights and samples at most, of 257 rows.
  EXPECT_LE(world.calls.load(), 2u * 257u);
}

TEST(BaseSlot, NothingBeforeAStartAndNothingAfterATake) {
  BaseSlot slot(2);
  EXPECT_FALSE(slot.take().has_value());
  EXPECT_FALSE(slot.start(nullptr, params(64))) << "no world: nothing starts";
  EXPECT_EQ(slot.running(), 0u);

  ASSERT_TRUE(slot.start(std::make_shared<FakeWorld>(), params(10)));
  slot.wait();
  const std::optional<BaseImage> image = slot.take();
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->size, 64u) << "px 10 draws 64 a side";
  EXPECT_EQ(image->rgba.size(), 64u * 64u * 4u);
  EXPECT_FALSE(slot.take().has_value()) << "a take empties the slot";
}

// Of two starts in a row only the second job's picture arrives, and the
// first job is stopped rather than left running to its end.
TEST(BaseSlot, ASecondStartStopsTheFirstAndOnlyItsPictureArrives) {
  BaseSlot slot(1);
  const auto held = std::make_shared<HeldWorld>();
  ASSERT_TRUE(slot.start(held, params(256)));
  held->wait_entered();
  ASSERT_TRUE(slot.start(std::make_shared<FakeWorld>(), params(70)));
  held->release();
  slot.wait();
  EXPECT_LE(held->calls.load(), 2u * 257u) << "the first job stopped after its current row";
  const std::optional<BaseImage> image = slot.take();
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->size, 70u);
  EXPECT_EQ(image->rgba, render(FakeWorld(), params(70), 1));
  EXPECT_FALSE(slot.take().has_value());
}

TEST(BaseSlot, AThreadThatCannotStartLeavesEverythingAsItWas) {
  std::atomic<bool> refuse = false;
  BaseSlot slot(1, [&](std::function<void(std::stop_token)> body) -> std::expected<common::Thread, std::string> {
    if (refuse) return std::unexpected(std::string("Resource temporarily unavailable"));
    return common::Thread::start({}, std::move(body));
  });
  ASSERT_TRUE(slot.start(std::make_shared<FakeWorld>(false), params(64)));
  refuse = true;
  EXPECT_FALSE(slot.start(std::make_shared<FakeWorld>(), params(128)));
  slot.wait();
  const std::optional<BaseImage> image = slot.take();
  ASSERT_TRUE(image.has_value()) << "the running job was neither stopped nor dropped";
  EXPECT_EQ(image->size, 64u);
}

// A job that fails (here: memory runs out in a worker) ends without a
// picture; the next take clears the slot.
TEST(BaseSlot, AFailedJobDeliversNothingAndClearsTheSlot) {
  struct Failing : FakeWorld {
    world::TerrainSample sample(double, double) const override { throw std::bad_alloc(); }
  };
  BaseSlot slot(4);
  ASSERT_TRUE(slot.start(std::make_shared<Failing>(), params(64)));
  slot.wait();
  EXPECT_EQ(slot.take_failure().why, "") << "not taken yet";
  EXPECT_FALSE(slot.take().has_value());
  const common::FailureNote first = slot.take_failure();
  EXPECT_EQ(first.why, "out of memory");
  EXPECT_EQ(first.times, 1u);
  EXPECT_EQ(slot.take_failure().why, "") << "once";
  // Failing again: counted in a row, so that the owner can thin out what it
  // says.
  ASSERT_TRUE(slot.start(std::make_shared<Failing>(), params(64)));
  slot.wait();
  EXPECT_FALSE(slot.take().has_value());
  EXPECT_EQ(slot.take_failure().times, 2u);
  // The slot is empty again: a new job delivers normally, and ends the run.
  ASSERT_TRUE(slot.start(std::make_shared<FakeWorld>(false), params(64)));
  slot.wait();
  EXPECT_TRUE(slot.take().has_value());
  EXPECT_EQ(slot.take_failure().why, "");
  ASSERT_TRUE(slot.start(std::make_shared<Failing>(), params(64)));
  slot.wait();
  EXPECT_FALSE(slot.take().has_value());
  EXPECT_EQ(slot.take_failure().times, 1u) << "counted afresh";
}

// A job asked to stop (by a newer start, or the library's end) says
// nothing, even when it failed.
TEST(BaseSlot, AStoppedJobHasNothingToSay) {
  struct Failing : FakeWorld {
    world::TerrainSample sample(double, double) const override { throw std::bad_alloc(); }
  };
  BaseSlot slot(1, [](std::function<void(std::stop_token)> body) -> std::expected<common::Thread, std::string> {
    return common::Thread::start({}, [body = std::move(body)](std::stop_token) {
      std::stop_source stopped;
      stopped.request_stop();
      body(stopped.get_token());
    });
  });
  ASSERT_TRUE(slot.start(std::make_shared<Failing>(), params(64)));
  slot.wait();
  EXPECT_FALSE(slot.take().has_value());
  EXPECT_EQ(slot.take_failure().why, "");
}

// A picture its receiver could not hold (out of memory) is put back for the
// next take, unless a newer job was started meanwhile.
TEST(BaseSlot, APictureGivenBackIsTakenAgainUntilANewStart) {
  BaseSlot slot(2);
  ASSERT_TRUE(slot.start(std::make_shared<FakeWorld>(), params(64)));
  slot.wait();
  std::optional<BaseImage> image = slot.take();
  ASSERT_TRUE(image.has_value());
  const std::vector<uint8_t> bytes = image->rgba;
  slot.give_back(std::move(*image));
  std::optional<BaseImage> again = slot.take();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->size, 64u);
  EXPECT_EQ(again->rgba, bytes);
  EXPECT_FALSE(slot.take().has_value());

  slot.give_back(std::move(*again));
  ASSERT_TRUE(slot.start(std::make_shared<FakeWorld>(), params(70)));
  slot.wait();
  const std::optional<BaseImage> newer = slot.take();
  ASSERT_TRUE(newer.has_value());
  EXPECT_EQ(newer->size, 70u) << "the picture given back went with the new start";
  EXPECT_FALSE(slot.take().has_value());
}

TEST(BaseImage, WorldSourceReadsTheGenerator) {
  EXPECT_EQ(territory::world_source(nullptr), nullptr);
  const auto gen = world::WorldGen::create(12345, 0);
  const auto src = territory::world_source(gen);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->seed(), 12345.0);
  EXPECT_EQ(src->height(4100.5, 3900.25), gen->height_at(4100.5, 3900.25));
  EXPECT_EQ(src->sample(4100.5, 3900.25).biome, gen->sample(4100.5, 3900.25).biome);
  EXPECT_EQ(src->chunk(64, 60), world::scatter::scatter_chunk(*gen, 64, 60));
}

}  // namespace
