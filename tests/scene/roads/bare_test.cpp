// The bare-ground grid: cells and chunks of world points, marks that only
// raise, windows of whole chunks, and the store's versions under readers on
// other threads.
#include "scene/roads/bare.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using roads::Bare;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Bare, CellsAndChunksOfWorldPoints) {
  Bare b;
  EXPECT_EQ(b.at(3, 4), 0);  // no chunk at all
  b.mark(-1, 0, 200);
  b.mark(16, 31, 150);
  b.mark(7, 7, 96);
  struct Case {
    double x, z;
    uint8_t want;
  };
  const Case cases[] = {
      {-0.5, 0.2, 200},   // chunk (-1, 0), index 15
      {-0.001, 0.99, 200},
      {16.0, 31.99, 150}, // chunk (1, 1), index 240
      {7.9, 7.1, 96},
      {8, 7, 0},          // a cell of an existing chunk no mark touched
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
    EXPECT_EQ(b.at(c.x, c.z), c.want);
  }
  ASSERT_NE(b.chunk(-1, 0), nullptr);
  EXPECT_EQ((*b.chunk(-1, 0))[15], 200);
  ASSERT_NE(b.chunk(1, 1), nullptr);
  EXPECT_EQ((*b.chunk(1, 1))[240], 150);
  EXPECT_EQ(Bare::index(16, 31), 240u);
  EXPECT_EQ(b.chunks(), 3u);
}

TEST(Bare, NaNAndFarCoordinatesReadSaturatedCells) {
  Bare b;
  b.mark(0, 0, 100);
  b.mark(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 120);
  EXPECT_EQ(b.at(kNaN, kNaN), 100);
  EXPECT_EQ(b.at(1e300, -1e300), 120);
  EXPECT_EQ(b.at(std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()), 120);
}

TEST(Bare, MarksOnlyRaise) {
  Bare b;
  b.mark(5, 5, 180);
  b.mark(5, 5, 96);
  EXPECT_EQ(b.cell(5, 5), 180);
  b.mark(5, 5, 255);
  b.mark(5, 5, 217);
  EXPECT_EQ(b.cell(5, 5), 255);
  b.mark(40, 40, 0);  // a zero write makes no chunk
  EXPECT_EQ(b.chunks(), 1u);
}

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

TEST(BareStore, VersionsAndReadersOnOtherThreads) {
  roads::BareStore store;
  EXPECT_EQ(store.current(), nullptr);
  EXPECT_EQ(store.version(), 0u);
  auto first = std::make_shared<Bare>();
  first->mark(1, 1, 255);
  store.publish(first);
  EXPECT_EQ(store.version(), 1u);
  // An equal grid is still a publication.
  store.publish(std::make_shared<Bare>(*first));
  EXPECT_EQ(store.version(), 2u);

  // Readers keep the grid they took while new ones are published.
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::jthread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const uint64_t v = store.version();
        const auto g = store.current();
        if (!g || g->at(1, 1) != 255) ++bad;
        if (store.version() < v) ++bad;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    auto g = std::make_shared<Bare>();
    g->mark(1, 1, 255);
    g->mark(i, 2, 100);
    store.publish(std::move(g));
  }
  stop = true;
  readers.clear();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(store.version(), 202u);
}

}  // namespace
