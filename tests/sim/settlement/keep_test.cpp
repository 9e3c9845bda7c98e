#include "sim/settlement/keep.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace settlement::keep {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Frame, CentreOfTheCampfirePlot) {
  const Frame f = Frame::of(10, 20, 0, 0);
  EXPECT_EQ(f.x, 22);
  EXPECT_EQ(f.z, 42);
  EXPECT_EQ(f.yaw, 0);
  EXPECT_TRUE(std::signbit(f.yaw));  // 0 x -pi/2 - 0 is -0
  EXPECT_EQ(Frame::of(10, 20, 1, 0).yaw, -1.5707963267948966);
  EXPECT_EQ(Frame::of(10, 20, 0, 0.25).yaw, -0.25);
  EXPECT_EQ(Frame::of(10, 20, 1, kInf).yaw, -1.5707963267948966);
  EXPECT_EQ(Frame::of(10, 20, 1, kNaN).yaw, -1.5707963267948966);
}

TEST(Layout, SegmentsAndBlocksByLevel) {
  EXPECT_TRUE(segs(0).empty());
  EXPECT_TRUE(segs(1).empty());
  EXPECT_EQ(segs(2).size(), 5u);
  EXPECT_EQ(segs(3).size(), 49u);
  EXPECT_EQ(segs(200).size(), 49u);

  // The ring leaves its gate open round +z and closes everywhere else.
  const auto r = ring();
  ASSERT_EQ(r.size(), 44u);
  for (size_t i = 0; i + 1 < r.size(); ++i) {
    EXPECT_EQ(r[i].x1, r[i + 1].x0);
    EXPECT_EQ(r[i].z1, r[i + 1].z0);
  }
  const double gap = std::hypot(r.front().x0 - r.back().x1, r.front().z0 - r.back().z1);
  EXPECT_GT(gap, 1.5);
  EXPECT_GT(r.front().z0, 8.5);
  EXPECT_GT(r.back().z1, 8.5);
  EXPECT_LT(r.front().x0 * r.back().x1, 0);  // one end each side of the z axis

  EXPECT_TRUE(blocks(1).empty());
  EXPECT_EQ(blocks(2), (std::vector<Block>{{-1.2, -1.2, 1.2, 1.2, 0.5}}));
  const auto five = blocks(5);
  ASSERT_EQ(five.size(), 2u);
  EXPECT_EQ(five[1], (Block{-9.55, -2.45, -7.050000000000001, 0.050000000000000044, 3}));
}

TEST(PlotOverlaps, StrictTenAndAHalfMetres) {
  const Rect plot{0, 0, 4, 4};
  EXPECT_EQ(plot_overlaps(plot, 14.5, 2), std::make_pair(false, 10.5));
  EXPECT_TRUE(plot_overlaps(plot, 14.49, 2).first);
  EXPECT_EQ(plot_overlaps(plot, 1, 3), std::make_pair(true, 0.0));
  EXPECT_EQ(plot_overlaps({4, 4, 0, 0}, 14.5, 2), std::make_pair(false, 10.5));  // unordered
  EXPECT_EQ(plot_overlaps({kNaN, 0, 4, 4}, 14.5, 2).second, 10.5);              // NaN bound
  const auto nan_point = plot_overlaps(plot, kNaN, 2);
  EXPECT_FALSE(nan_point.first);
  EXPECT_TRUE(std::isnan(nan_point.second));
}

TEST(WayIn, HallDoorAndRing) {
  const struct {
    uint8_t level;
    double px, pz, tx, tz;
    XZ want;
  } cases[] = {
      {1, 0, 10, 0, 0, {0, 0}},          // no interior: the target
      {2, 0, 10, 0, 0, {0, 4.8}},        // centred in front of the door
      {2, 2, 10, 0, 0, {0.6, 7}},        // in front, off centre
      {2, 5, 0, 0, 0, {4.7, 7.2}},       // beside the hall: round to the front
      {2, -5, 0, 0, 0, {-4.7, 7.2}},
      {2, 1, -8, 0, 0, {4.7, -7.2}},     // behind the hall: by the back corner
      {2, 5, -8, 0, 0, {4.7, 7.2}},      // far enough out to pass the corner
      {2, 1, 1, 0, 0, {0, 0}},           // already inside
      {2, 0, 10, 0, 9, {0, 9}},          // target outside the hall
      {3, 0, 12, 0, 0, {0, 7.300000000000001}},  // at the gate
      {3, 0, 8, 0, 0, {0, 4.8}},         // inside the ring: the hall rules
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.level) << " (" << c.px << ", " << c.pz << ")");
    const XZ got = way_in(c.level, c.px, c.pz, c.tx, c.tz);
    EXPECT_DOUBLE_EQ(got.x, c.want.x);
    EXPECT_DOUBLE_EQ(got.z, c.want.z);
  }

  // Behind the keep (|d| = pi): 0.6 rad round the ring toward the gate.
  const XZ back = way_in(3, 0, -12, 0, 0);
  const double a = std::atan2(-12.0, 0.0) + 0.6;
  EXPECT_DOUBLE_EQ(back.x, std::cos(a) * 10.700000000000001);
  EXPECT_DOUBLE_EQ(back.z, std::sin(a) * 10.700000000000001);
  EXPECT_NEAR(std::hypot(back.x, back.z), 10.7, 1e-12);
}

TEST(PushOut, WallsOfTheHall) {
  XZ p{-3.8, 0};  // 0.3 m outside the west wall
  push_out(2, p, 0, 0.4);
  EXPECT_DOUBLE_EQ(p.x, -4.1);
  EXPECT_DOUBLE_EQ(p.z, 0);

  p = {-3.2, 0};  // 0.3 m inside it
  push_out(2, p, 0, 0.4);
  EXPECT_DOUBLE_EQ(p.x, -2.9);

  p = {-3.8, 0};
  push_out(2, p, 2.6, 0.4);  // above the low side wall
  EXPECT_EQ(p, (XZ{-3.8, 0}));
  p = {0, -6.1};
  push_out(2, p, 6.2, 0.4);  // above every wall
  EXPECT_EQ(p, (XZ{0, -6.1}));

  // Exactly on a wall line: out along the normal picked by the cross product.
  p = {-3.5, 0};
  push_out(2, p, 0, 0.4);
  EXPECT_DOUBLE_EQ(p.x, -4.1);
  p = {3.5, 0};
  push_out(2, p, 0, 0.4);
  EXPECT_DOUBLE_EQ(p.x, 4.1);
}

TEST(PushOut, BlocksAndLevels) {
  XZ p{0, 0};  // hearth centre: four equal depths, the first wins
  push_out(2, p, 0, 0.4);
  EXPECT_EQ(p, (XZ{-1.6, 0}));

  p = {1.0, 0.5};  // nearest the +x side
  push_out(2, p, 0, 0.4);
  EXPECT_EQ(p, (XZ{1.6, 0.5}));

  p = {0, 0};
  push_out(2, p, 0.6, 0.4);  // above the hearth
  EXPECT_EQ(p, (XZ{0, 0}));
  push_out(1, p, 0, 0.4);  // no interior
  EXPECT_EQ(p, (XZ{0, 0}));

  p = {-7.3, -1.2};  // in the lookout at level 3, clear of the ring
  push_out(3, p, 0, 0.4);
  EXPECT_DOUBLE_EQ(p.x, -6.65);
  EXPECT_DOUBLE_EQ(p.z, -1.2);
  p = {-7.3, -1.2};
  push_out(2, p, 0, 0.4);  // a level-2 keep has no lookout
  EXPECT_EQ(p, (XZ{-7.3, -1.2}));
}

TEST(PushOut, RingWallFromBothSides) {
  // Mid-way along ring segment 10; y above the lookout block, below the ring.
  const double a = 1.7629885744950193 + 10.5 * (7.66178938627436 - 1.7629885744950193) / 44;
  const double chord = 8.9 * std::cos((7.66178938627436 - 1.7629885744950193) / 88);
  XZ out{std::cos(a) * 9.0, std::sin(a) * 9.0};
  push_out(3, out, 3.5, 0.4);
  EXPECT_NEAR(std::hypot(out.x, out.z), chord + 0.6, 1e-9);
  XZ in{std::cos(a) * 8.6, std::sin(a) * 8.6};
  push_out(3, in, 3.5, 0.4);
  EXPECT_NEAR(std::hypot(in.x, in.z), chord - 0.6, 1e-9);
  XZ over{std::cos(a) * 8.6, std::sin(a) * 8.6};
  push_out(3, over, 4.5, 0.4);  // above the ring
  EXPECT_NEAR(std::hypot(over.x, over.z), 8.6, 1e-12);
}

TEST(PushOut, NonFinitePositionsStayPut) {
  for (XZ p : {XZ{kNaN, 0}, XZ{0, kNaN}, XZ{kInf, 0}, XZ{-kInf, kNaN}}) {
    XZ q = p;
    push_out(3, q, 0, 0.4);
    EXPECT_EQ(std::isnan(q.x), std::isnan(p.x));
    EXPECT_EQ(std::isnan(q.z), std::isnan(p.z));
    if (!std::isnan(p.x)) {
      EXPECT_EQ(q.x, p.x);
    }
    if (!std::isnan(p.z)) {
      EXPECT_EQ(q.z, p.z);
    }
  }
}

}  // namespace
}  // namespace settlement::keep
