#include "sim/trunks/trunks.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include <gtest/gtest.h>

#include "mesh.hpp"

namespace {

using trunks::Profile;
using trunks::Profiles;
using trunks::TrunkPlace;
using trunks::Trunks;
using trunks::Vec3;

constexpr double kPi = std::numbers::pi;

// A profile of `slices` slices with radius r in the listed bins (all bins
// when the list is empty).
Profile solid(uint32_t slices, float r, std::vector<uint32_t> bins = {}) {
  Profile p;
  p.slices = slices;
  p.radii.assign(slices * 32, 0.0f);
  for (uint32_t s = 0; s < slices; ++s) {
    if (bins.empty()) {
      for (uint32_t b = 0; b < 32; ++b) p.radii[s * 32 + b] = r;
    } else {
      for (uint32_t b : bins) p.radii[s * 32 + b] = r;
    }
  }
  return p;
}

std::shared_ptr<const Profiles> shared(std::vector<Profile> v) {
  return std::make_shared<const Profiles>(std::move(v));
}

TrunkPlace place(double x, double z, uint16_t profile = 0, double spread = 1, double yaw = 0, double y = 0,
                 double stretch = 1) {
  TrunkPlace p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.spread = spread;
  p.stretch = stretch;
  p.yaw = yaw;
  p.profile = profile;
  return p;
}

double dist(const Vec3& p, double x, double z) { return std::hypot(p.x - x, p.z - z); }

TEST(Trunks, ReachAndSeed) {
  const Trunks empty({}, 7, shared({}));
  EXPECT_EQ(empty.reach(), 0.0);
  EXPECT_EQ(empty.seed(), 7u);
  Vec3 pos{100, 0, 100};
  empty.collide(pos, 1.65);
  EXPECT_EQ(pos, (Vec3{100, 0, 100}));

  // spread * largest radius + 0.3; an unknown profile contributes 0.3.
  const Trunks set({place(10, 10, 0, 2.0), place(20, 20, 5, 9.0)}, 1, shared({solid(4, 0.5f)}));
  EXPECT_DOUBLE_EQ(set.reach(), 1.3);
}

TEST(Trunks, BodyInsideABinEndsAtRadiusPlusBody) {
  const Trunks set({place(100, 100, 0, 2.0)}, 1, shared({solid(8, 0.5f)}));  // R' = 1
  for (double a : {0.1, 1.0, 2.5, -2.0}) {
    Vec3 pos{100 + 0.4 * std::cos(a), 0, 100 + 0.4 * std::sin(a)};
    set.collide(pos, 1.65);
    EXPECT_NEAR(dist(pos, 100, 100), 1.3, 1e-9) << a;
    // Pushed straight away from the axis.
    EXPECT_NEAR(std::atan2(pos.z - 100, pos.x - 100), a, 1e-9) << a;
    EXPECT_EQ(pos.y, 0.0);
  }
  // Already clear: untouched.
  Vec3 far{101.5, 0, 100};
  set.collide(far, 1.65);
  EXPECT_EQ(far, (Vec3{101.5, 0, 100}));
  // On the axis: no direction, untouched.
  Vec3 axis{100, 0, 100};
  set.collide(axis, 1.65);
  EXPECT_EQ(axis, (Vec3{100, 0, 100}));
}

TEST(Trunks, VerticalBand) {
  // Trunk base at y = 10, 8 slices (2 units tall), stretched twice: it
  // covers world heights 10..14.
  const Trunks set({place(50, 50, 0, 1.0, 0, 10, 2.0)}, 1, shared({solid(8, 0.5f)}));
  struct Case {
    const char* name;
    double y, height;
    bool pushed;
  } cases[] = {
      {"body entirely below the base", 5, 1.65, false},   // top 5 + 1.95 < 10
      {"body reaching the base", 8.5, 1.65, true},        // top 10.45
      {"body within the trunk", 12, 1.65, true},
      {"feet in the top slice", 13.9, 1.65, true},
      {"feet at the profile top", 14, 1.65, false},       // bottom = slices * 0.25: no slice left
      {"body above the profile", 14.2, 1.65, false},
  };
  for (const auto& c : cases) {
    Vec3 pos{50.5, c.y, 50};
    set.collide(pos, c.height);
    EXPECT_EQ(pos.x != 50.5, c.pushed) << c.name;
  }
}

TEST(Trunks, BinsAQuarterTurnAwayNeverPush) {
  // Solid only in bin 0, the model direction just above -pi: toward -x.
  const Trunks set({place(100, 100, 0, 1.0)}, 1, shared({solid(8, 1.0f, {0})}));
  Vec3 east{100.5, 0, 100};
  set.collide(east, 1.65);
  EXPECT_EQ(east, (Vec3{100.5, 0, 100}));
  Vec3 north{100, 0, 100.5};  // more than a quarter turn from bin 0
  set.collide(north, 1.65);
  EXPECT_EQ(north, (Vec3{100, 0, 100.5}));
  Vec3 west{99.5, 0, 99.999};  // direction just below +-pi: inside bin 0
  set.collide(west, 1.65);
  EXPECT_NEAR(dist(west, 100, 100), 1.3, 1e-9);
  EXPECT_LT(west.x, 99.5);
}

TEST(Trunks, NearbyBinPushesByItsOutline) {
  // Solid only in bin 16 ([0, pi/16) in the model). A body outside the bin
  // is pushed to where a circle of 0.3 clears the bin's outline: by the
  // straight edge when the bin is well away, by the round end when close.
  const Trunks set({place(0, 0, 0, 1.0)}, 1, shared({solid(8, 1.0f, {16})}));
  struct Case {
    double theta, start, need;
  } cases[] = {
      {-1.0, 0.3, 0.3 / std::sin(1.0)},
      {-0.2, 0.5, std::sqrt(0.09 - std::sin(0.2) * std::sin(0.2)) + std::cos(0.2)},
  };
  for (const auto& c : cases) {
    Vec3 pos{c.start * std::cos(c.theta), 0, c.start * std::sin(c.theta)};
    set.collide(pos, 1.65);
    EXPECT_NEAR(dist(pos, 0, 0), c.need, 1e-9) << c.theta;
    EXPECT_NEAR(std::atan2(pos.z, pos.x), c.theta, 1e-9) << c.theta;
  }
}

TEST(Trunks, YawTurnsTheProfile) {
  // Solid toward model +x only (bin 16). Yaw pi/2 turns it to world -z.
  for (double yaw : {0.0, kPi / 2}) {
    const Trunks set({place(0, 0, 0, 1.0, yaw)}, 1, shared({solid(8, 1.0f, {16})}));
    Vec3 ex{0.6, 0, 1e-4};       // world +x
    Vec3 sz{1e-4, 0, -0.6};      // world -z
    set.collide(ex, 1.65);
    set.collide(sz, 1.65);
    EXPECT_EQ(dist(ex, 0, 0) > 1.0, yaw == 0.0) << yaw;
    EXPECT_EQ(dist(sz, 0, 0) > 1.0, yaw != 0.0) << yaw;
  }
}

TEST(Trunks, TwoTrunksInOneCellPushInIndexOrder) {
  const auto profiles = shared({solid(8, 0.5f)});
  // Both axes in cell (0, 0); the body sits between them.
  const Trunks ab({place(2.0, 2.0), place(3.0, 2.0)}, 1, profiles);
  const Trunks ba({place(3.0, 2.0), place(2.0, 2.0)}, 1, profiles);
  Vec3 p1{2.5, 0, 2.1}, p2{2.5, 0, 2.1};
  ab.collide(p1, 1.65);
  ba.collide(p2, 1.65);
  // The later trunk has the last word: the body clears it exactly.
  EXPECT_NEAR(dist(p1, 3.0, 2.0), 0.8, 1e-9);
  EXPECT_NEAR(dist(p2, 2.0, 2.0), 0.8, 1e-9);
  EXPECT_GT(std::abs(p1.x - p2.x), 0.01);
}

TEST(Trunks, TrunksInNeighbouringCellsReach) {
  // The axis is in cell (1, 0), the body in cell (0, 0).
  const Trunks set({place(8.2, 4.0, 0, 2.0)}, 1, shared({solid(8, 0.5f)}));
  Vec3 pos{7.8, 0, 4.0};
  set.collide(pos, 1.65);
  EXPECT_NEAR(pos.x, 8.2 - 1.3, 1e-9);
}

TEST(Trunks, PushCircleUsesItsRadiusAndBand) {
  const Trunks set({place(10, 10, 0, 1.0, 0, 0, 1.0)}, 1, shared({solid(8, 0.5f)}));  // covers 0..2
  Vec3 pos{10.6, 0, 10};
  set.push_circle(pos, 0.3, 0.8, 1.9);
  EXPECT_NEAR(pos.x, 10.8, 1e-9);
  pos = {10.6, 0, 10};
  set.push_circle(pos, 0.23, 1.2, 2.1);
  EXPECT_NEAR(pos.x, 10.73, 1e-9);
  pos = {10.6, 0, 10};
  set.push_circle(pos, 0.3, 2.5, 3.0);  // band above the trunk
  EXPECT_EQ(pos.x, 10.6);
  // The reach of push_circle follows its own radius: a wide circle whose
  // centre is beyond the body's reach is still pushed.
  pos = {11.0, 0, 10};
  set.push_circle(pos, 0.8, 0.0, 1.0);
  EXPECT_NEAR(pos.x, 11.3, 1e-9);
}

TEST(Trunks, MeshBuiltCylinder) {
  const auto mesh = trunks::test::frustum(0.5, 0.5, 3.0, 32, 6);
  const auto profiles = shared({Profile::from_triangles(mesh.positions, mesh.normals, {})});
  const Trunks set({place(300, 300, 0, 1.5, 0.3)}, 9, profiles);
  for (double a = -3.0; a < 3.1; a += 0.5) {
    Vec3 pos{300 + 0.2 * std::cos(a), 0, 300 + 0.2 * std::sin(a)};
    set.collide(pos, 1.65);
    EXPECT_NEAR(dist(pos, 300, 300), 0.75 + 0.3, 0.01) << a;
  }
}

TEST(Trunks, HostileValuesStayBounded) {
  // An absurd spread makes the reach span more cells than the grid holds:
  // the query walks the occupied cells instead and still pushes.
  const Trunks wide({place(100, 100, 0, 1e300, 0, 1000), place(4000, 4000, 0, 1.0)}, 1, shared({solid(8, 0.5f)}));
  EXPECT_TRUE(std::isinf(wide.reach()) || wide.reach() > 1e299);
  Vec3 pos{4000.5, 0, 4000};
  wide.collide(pos, 1.65);
  EXPECT_NEAR(pos.x, 4000.8, 1e-9);
  // Positions that are not finite are left alone.
  const Trunks set({place(1, 1)}, 1, shared({solid(8, 0.5f)}));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Vec3 a{inf, 0, 1}, b{1, 0, nan};
  set.collide(a, 1.65);
  set.push_circle(b, 0.3, 0, 2);
  EXPECT_EQ(a.x, inf);
  EXPECT_TRUE(std::isnan(b.z));
  // A stretch of 0 or NaN never pushes and never fails.
  const Trunks flat({place(1, 1, 0, 1, 0, 0, 0.0), place(1, 1, 0, 1, 0, 0, nan)}, 1, shared({solid(8, 0.5f)}));
  Vec3 c{1.2, 0, 1};
  flat.collide(c, 1.65);
  EXPECT_TRUE(std::isfinite(c.x));
  // A profile whose radii list is shorter than its slices claim is ignored.
  Profile broken;
  broken.slices = 10;
  broken.radii.assign(3, 1.0f);
  const Trunks bad({place(5, 5)}, 1, shared({broken}));
  Vec3 d{5.2, 0, 5};
  bad.collide(d, 1.65);
  EXPECT_EQ(d.x, 5.2);
}

}  // namespace
