// Windows of the bare-ground grid, and the grid of a road build reaching the
// scatter.
#include "scene/roads/bare.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "fixtures.hpp"
#include "scene/roads/build.hpp"
#include "scene/scatter/queries.hpp"
#include "scene/scatter/streamer.hpp"
#include "tests/scene/scatter/fixture.hpp"

namespace {

using roads::Bare;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(BareWindow, SideFromN) {
  Bare b;
  struct Case {
    int64_t n;
    int64_t side;
  };
  const Case cases[] = {{0, 16},  {15, 16},       {31, 16},         {32, 32},       {40, 32},
                        {-64, 16}, {1 << 20, 4096}, {(int64_t{1} << 32) + 48, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const roads::BareWindow w = roads::window(b, 0, 0, c.n);
    EXPECT_EQ(w.n, c.side);
    EXPECT_EQ(w.data.size(), static_cast<std::size_t>(c.side * c.side));
  }
}

TEST(BareWindow, OriginAndPlacementOfChunks) {
  // x 100.9 truncates to 100: floor((100 - 16) / 16) = 5, so x0 = 80; z -0.5
  // truncates to 0: floor(-16 / 16) = -1, so z0 = -16.
  Bare b;
  b.mark(80, -16, 10);   // first cell of the window
  b.mark(111, 15, 20);   // last cell
  b.mark(95, 3, 30);
  b.mark(112, 0, 40);    // just outside (next chunk column)
  b.mark(79, 0, 50);     // just outside (previous chunk column)
  const roads::BareWindow w = roads::window(b, 100.9, -0.5, 32);
  EXPECT_EQ(w.x0, 80);
  EXPECT_EQ(w.z0, -16);
  ASSERT_EQ(w.n, 32);
  const auto at = [&](int64_t x, int64_t z) { return w.data[static_cast<std::size_t>((z - w.z0) * w.n + (x - w.x0))]; };
  EXPECT_EQ(at(80, -16), 10);
  EXPECT_EQ(at(111, 15), 20);
  EXPECT_EQ(at(95, 3), 30);
  int nonzero = 0;
  for (uint8_t v : w.data) nonzero += v != 0;
  EXPECT_EQ(nonzero, 3);
}

TEST(BareWindow, FarAndNaNOriginsStayInRange) {
  Bare b;
  b.mark(std::numeric_limits<int32_t>::max(), 0, 9);
  // x saturates to the largest 32-bit cell; the window still reaches it.
  const roads::BareWindow far = roads::window(b, 1e300, kNaN, 64);
  ASSERT_EQ(far.n, 64);
  EXPECT_EQ(far.x0, 2147483600);
  EXPECT_EQ(far.z0, -32);  // NaN reads as 0
  EXPECT_EQ(far.data[static_cast<std::size_t>(32 * 64 + 47)], 9);
  const roads::BareWindow low = roads::window(b, -1e300, 0, 64);
  EXPECT_EQ(low.x0, -2147483680);
  EXPECT_EQ(std::count(low.data.begin(), low.data.end(), 0), 64 * 64);
}

// The grid a road build publishes is the one the scatter reads: an item on
// the new country road is hidden from the scatter's queries, and the
// streamer rebuilds for the new ground.
TEST(BareGround, ARoadBuildsGroundReachesTheScatter) {
  roads::publish(nullptr);
  namespace sc = scene::scatter;
  auto source = std::make_shared<scatter_test::ListSource>();
  // A fruit tree (model 16) halfway between two settlements of one owner.
  source->put(3, 1, scatter_test::list({{10, 1, 200, 10, 100}}));
  auto cache = std::make_shared<sc::ChunkCache>();
  const sc::KeySet depleted;
  const sc::Items items{source.get(), cache.get(), &depleted};
  ASSERT_TRUE(sc::find_model(items, 200, 100, 5, 16).has_value());

  scatter_test::Counter c;
  sc::Streamer streamer({nullptr, c.spawn(), 1});
  streamer.setup(source);
  ASSERT_TRUE(streamer.update(200, 100));
  ASSERT_TRUE(streamer.take());
  ASSERT_TRUE(streamer.update(200, 100));
  EXPECT_EQ(c.starts, 1) << "nothing changed yet";

  roads::Snap snap;
  snap.settles = {{"1", "a", 100, 100, 1, false, false}, {"2", "a", 300, 100, 1, false, false}};
  const auto shared = roads::Shared::over(roads_test::flat());
  const std::optional<roads::Built> built = roads::rebuild(*shared, snap, {});
  ASSERT_TRUE(built);
  ASSERT_EQ(built->roads, 1u);

  const std::shared_ptr<const Bare> grid = roads::bare();
  ASSERT_TRUE(grid);
  EXPECT_GE(grid->at(200, 100), Bare::kHidden);
  EXPECT_FALSE(sc::find_model(items, 200, 100, 5, 16).has_value()) << "the tree stands on the road";
  ASSERT_TRUE(streamer.update(200, 100));
  EXPECT_EQ(c.starts, 2) << "new bare ground: a new rebuild";
  roads::publish(nullptr);
}

}  // namespace
