// The bare-ground grid: cells and chunks, saturated and not-a-number
// coordinates, marks that never lower a byte, and the version counter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "scene/scatter/bare.hpp"

namespace {

using scene::roads::Bare;

TEST(BareGround, CellsOfNegativeAndChunkEdgePoints) {
  Bare b;
  b.mark(-1, 0, 217);  // chunk (-1, 0), byte 15
  b.mark(16, 31, 255);  // chunk (1, 1), byte 240
  EXPECT_EQ(b.chunks(), 2u);
  EXPECT_EQ(b.at(-0.5, 0.2), 217);
  EXPECT_EQ(b.at(-1.0, 0.99), 217);
  EXPECT_EQ(b.at(0.0, 0.2), 0);
  EXPECT_EQ(b.at(-1.01, 0.2), 0) << "cell -2 of the same chunk, untouched";
  EXPECT_EQ(b.at(16.0, 31.99), 255);
  EXPECT_EQ(b.at(15.99, 31.5), 0);
  EXPECT_EQ(b.at(16.5, 32.0), 0);
  EXPECT_EQ(b.cell(16, 31), 255);
}

TEST(BareGround, NotANumberReadsCellZeroAndFarPointsTheLimits) {
  Bare b;
  b.mark(0, 0, 180);
  b.mark(INT32_MAX, INT32_MIN, 96);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(b.at(nan, nan), 180);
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
  const uint64_t v = scene::roads::bare_version();
  auto grid = std::make_shared<Bare>();
  grid->mark(1, 1, 217);
  scene::roads::publish(grid);
  EXPECT_EQ(scene::roads::bare_version(), v + 1);
  const auto held = scene::roads::bare();
  ASSERT_EQ(held, grid);
  scene::roads::publish(grid);
  EXPECT_EQ(scene::roads::bare_version(), v + 2) << "also for the same grid";
  scene::roads::publish(nullptr);
  EXPECT_EQ(scene::roads::bare(), nullptr);
  EXPECT_EQ(held->at(1, 1), 217) << "a reader keeps the grid it took";
}

}  // namespace
