// A rebuild whose chunk builders fail in two ways in one run: one chunk runs
// out of memory and another cannot be built for a reason of its own. The
// builders give up once a chunk has failed, so a run again after the
// shortage would find nothing left to build; the rebuild must fail with the
// chunk's own reason, not come as a success with chunks missing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "scene/scatter/rebuild.hpp"
#include "scene/world/fixture_terrain.hpp"
#include "tests/scene/scatter/fixture.hpp"

namespace {

using namespace scene::scatter;

// The camera stands at the corner of chunk (65, 65).
constexpr double kCam = 4160;

// The first chunk of the window runs out of memory at once; the second,
// once it has, fails for a reason of its own. The others are empty.
class TwoFailuresSource final : public Source {
 public:
  const scene::Terrain& terrain() const override { return terrain_; }
  std::vector<float> build(int32_t cx, int32_t cz) const override {
    if (cx == window_[0].cx && cz == window_[0].cz) {
      short_met_ = true;
      throw std::bad_alloc();
    }
    if (cx == window_[1].cx && cz == window_[1].cz) {
      while (!short_met_.load()) std::this_thread::yield();
      throw std::runtime_error("a broken chunk");
    }
    return scatter_test::list({{1, 1, static_cast<float>(cx * 64 + 5), 10, static_cast<float>(cz * 64 + 5)}});
  }
  uint64_t pads_rev() const override { return 0; }
  std::shared_ptr<const world::Pads> pads() const override { return nullptr; }

 private:
  const std::vector<ChunkKey> window_ = window_chunks(65, 65);
  scene::FixtureTerrain terrain_ = scene::FixtureTerrain::flat(10);
  mutable std::atomic<bool> short_met_{false};
};

TEST(RebuildFailures, AShortageBesideAnotherFailureFailsWithTheOthersReason) {
  for (const unsigned workers : {2u, 8u}) {
    SCOPED_TRACE(workers);
    const auto cache = std::make_shared<ChunkCache>();
    Job job{std::make_shared<TwoFailuresSource>(), cache, nullptr, nullptr, kCam, kCam, {}, workers};
    try {
      const std::optional<Built> built = rebuild(job);
      ADD_FAILURE() << "a success with " << (built ? built->chunks : -1) << " chunks";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "a broken chunk");
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "the shortage was told instead";
    }
  }
}

}  // namespace
