// The bare-ground grid: cells and chunks, saturated and not-a-number
// coordinates, marks that never lower a byte, the version counter, and
// readers on other threads while grids are published.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "scene/scatter/bare.hpp"

namespace {

using roads::Bare;

TEST(BareGround, CellsOfNegativeAndChunkEdgePoints) {
  Bare b;
  // A missing chunk reads as 0, the same value as an unmarked cell.
  EXPECT_EQ(b.at(3, 4), 0) << "no chunk at all";
  b.mark(-1, 0, 217);  // chunk (-1, 0), byte 15
  b.mark(16, 31, 255);  // chunk (1, 1), byte 240
  EXPECT_EQ(b.chunks(), 2u);
  // Coordinates are floored, not truncated: -0.5 belongs to cell -1, where truncation would give
  // cell 0.
  EXPECT_EQ(b.at(-0.5, 0.2), 217);
  EXPECT_EQ(b.at(-1.0, 0.99), 217);
  EXPECT_EQ(b.at(0.0, 0.2), 0);
  EXPECT_EQ(b.at(-1.01, 0.2), 0) << "cell -2 of the same chunk, untouched";
  EXPECT_EQ(b.at(16.0, 31.99), 255);
  // Cell 15 lies in chunk (0, 1) and z 32.0 already belongs to chunk (1, 2). Neither chunk exists,
  // so an error of one cell at an edge would show here.
  EXPECT_EQ(b.at(15.99, 31.5), 0);
  EXPECT_EQ(b.at(16.5, 32.0), 0);
  EXPECT_EQ(b.cell(16, 31), 255);
  ASSERT_NE(b.chunk(-1, 0), nullptr);
  EXPECT_EQ((*b.chunk(-1, 0))[15], 217);
  ASSERT_NE(b.chunk(1, 1), nullptr);
  EXPECT_EQ((*b.chunk(1, 1))[240], 255);
  // Cell (16, 31) is column 0, row 15 of its chunk, and rows hold 16 bytes: 15 * 16 + 0 = 240.
  EXPECT_EQ(Bare::index(16, 31), 240u);
  // The reads at (0.0, 0.2) above made no chunk.
  EXPECT_EQ(b.chunk(0, 0), nullptr);
}

TEST(BareGround, NotANumberReadsCellZeroAndFarPointsTheLimits) {
  Bare b;
  b.mark(0, 0, 180);
  b.mark(INT32_MAX, INT32_MIN, 96);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(b.at(nan, nan), 180);
  // Values beyond the 32-bit range are held at its ends before the cell lookup, so these read the
  // cell marked at (INT32_MAX, INT32_MIN).
  EXPECT_EQ(b.at(1e300, -1e300), 96);
  EXPECT_EQ(b.at(std::numeric_limits<double>::infinity(), -3e9), 96);
}

TEST(BareGround, MarksNeverLowerAByte) {
  Bare b;
  b.mark(5, 5, 200);
  b.mark(5, 5, 96);
  EXPECT_EQ(b.at(5.5, 5.5), 200);
  b.mark(5, 5, 255);
  EXPECT_EQ(b.at(5.5, 5.5), 255);
  b.mark(100, 100, 0);
  EXPECT_EQ(b.chunks(), 1u) << "a zero mark makes no chunk";
}

TEST(BareGround, EachPublicationRaisesTheVersionByOne) {
  // The version belongs to the whole process and other tests publish too, so only differences from
  // this start are checked.
  const uint64_t v = roads::bare_version();
  auto grid = std::make_shared<Bare>();
  grid->mark(1, 1, 217);
  roads::publish(grid);
  EXPECT_EQ(roads::bare_version(), v + 1);
  const auto held = roads::bare();
  ASSERT_EQ(held, grid);
  roads::publish(grid);
  EXPECT_EQ(roads::bare_version(), v + 2) << "also for the same grid";
  roads::publish(nullptr);
  EXPECT_EQ(roads::bare(), nullptr);
  EXPECT_EQ(held->at(1, 1), 217) << "a reader keeps the grid it took";
}

TEST(BareGround, ReadersOnOtherThreadsKeepTheGridTheyTook) {
  auto first = std::make_shared<Bare>();
  first->mark(1, 1, 255);
  // A grid must be published before the readers start, since they count a null grid as bad.
  roads::publish(first);
  const uint64_t v = roads::bare_version();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::jthread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const uint64_t seen = roads::bare_version();
        const auto g = roads::bare();
        // Readers only count failures; the main thread asserts on the total after they have ended.
        if (!g || g->at(1, 1) != 255) ++bad;
        if (roads::bare_version() < seen) ++bad;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    auto g = std::make_shared<Bare>();
    g->mark(1, 1, 255);
    g->mark(i, 2, 100);
    roads::publish(std::move(g));
  }
  stop = true;
  // Clearing joins the threads. The flag must be set first, because the loops watch it and not a
  // stop token, and the join would otherwise never return.
  readers.clear();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(roads::bare_version(), v + 200);
  roads::publish(nullptr);
}

}  // namespace
