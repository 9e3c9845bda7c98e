// The pieces of a footbridge: boxes, cylinders and rings wound outward, the
// placing of a piece, and the painter's brightness stream.
#include "scene/roads/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using roads::Triangle;
using roads::Vec3;

Vec3 normal(const Triangle& t) {
  const Vec3 u{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
  const Vec3 v{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

// The dot product of the normal with the centroid's offset from `centre`.
double facing(const Triangle& t, const Vec3& centre = {0, 0, 0}) {
  const Vec3 n = normal(t);
  double d = 0;
  for (int k = 0; k < 3; ++k) d += n[k] * ((t[0][k] + t[1][k] + t[2][k]) / 3 - centre[k]);
  return d;
}

TEST(BoxGeo, TwelveOutwardTrianglesOnTheCorners) {
  const auto box = roads::box_geo(1, 2, 3);
  ASSERT_EQ(box.size(), 12u);
  for (const Triangle& t : box) {
    EXPECT_GT(facing(t), 0);
    for (const Vec3& v : t) {
      EXPECT_EQ(std::fabs(v[0]), 1);
      EXPECT_EQ(std::fabs(v[1]), 2);
      EXPECT_EQ(std::fabs(v[2]), 3);
    }
  }
  // The faces come in the order +x, -x, +y, -y, +z, -z.
  const double want[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 2; ++k) {
      const Vec3 n = normal(box[static_cast<std::size_t>(2 * f + k)]);
      for (int a = 0; a < 3; ++a) EXPECT_EQ(n[a] > 0 ? 1 : (n[a] < 0 ? -1 : 0), want[f][a]) << f;
    }
  }
}

// The table's triangles for these extents, before any flip.
std::vector<Triangle> table(double hx, double hy, double hz) {
  const auto c = [&](int k) { return Vec3{(k & 1) ? hx : -hx, (k & 2) ? hy : -hy, (k & 4) ? hz : -hz}; };
  const int faces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
  std::vector<Triangle> out;
  for (const auto& f : faces) {
    out.push_back({c(f[0]), c(f[1]), c(f[2])});
    out.push_back({c(f[0]), c(f[2]), c(f[3])});
  }
  return out;
}

TEST(BoxGeo, AnOddNumberOfNegativeExtentsFlipsEveryTriangle) {
  for (const Vec3& e : {Vec3{1, 2, 3}, Vec3{-1, 2, 3}, Vec3{1, -2, -3}, Vec3{-1, -2, -3}}) {
    const int negative = (e[0] < 0) + (e[1] < 0) + (e[2] < 0);
    const auto box = roads::box_geo(e[0], e[1], e[2]);
    const auto tbl = table(e[0], e[1], e[2]);
    ASSERT_EQ(box.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
      SCOPED_TRACE(testing::Message() << negative << " negative, triangle " << i);
      EXPECT_GT(facing(box[i]), 0);
      const Triangle want = negative % 2 ? Triangle{tbl[i][0], tbl[i][2], tbl[i][1]} : tbl[i];
      EXPECT_EQ(box[i], want);
    }
  }
}

TEST(BoxGeo, AZeroExtentKeepsTheTableWinding) {
  const auto box = roads::box_geo(1, 0, 3);
  ASSERT_EQ(box.size(), 12u);
  // The y faces are flat through the centre: their dot product is 0 and
  // nothing is flipped, so their normals follow the table (+y first, -y next).
  EXPECT_EQ(facing(box[4]), 0);
  EXPECT_GT(normal(box[4])[1], 0);
  EXPECT_LT(normal(box[6])[1], 0);
}

TEST(CylinderGeo, FourTrianglesPerSideAllOutward) {
  for (int sides : {5, 6}) {
    const auto c = roads::cylinder_geo(sides, 0.09, 0.12, 2.5);
    ASSERT_EQ(c.size(), static_cast<std::size_t>(4 * sides));
    for (const Triangle& t : c) {
      EXPECT_GT(facing(t), 0);
      for (const Vec3& v : t) EXPECT_EQ(std::fabs(v[1]), 1.25);
    }
  }
  EXPECT_TRUE(roads::cylinder_geo(0, 1, 1, 1).empty());
}

TEST(RingGeo, SixtyFourTrianglesWoundAwayFromTheTube) {
  const auto ring = roads::ring_geo();
  ASSERT_EQ(ring.size(), 64u);
  for (const Triangle& t : ring) {
    const double mx = (t[0][0] + t[1][0] + t[2][0]) / 3;
    const double my = (t[0][1] + t[1][1] + t[2][1]) / 3;
    const double l = std::hypot(mx, my);
    EXPECT_GT(facing(t, {0.11 * mx / l, 0.11 * my / l, 0}), 0);
    for (const Vec3& v : t) EXPECT_LE(std::hypot(v[0], v[1]), 0.11 + 0.025 + 1e-12);
  }
}

TEST(Place, QuarterTurnPitchYawAndTranslation) {
  std::vector<Triangle> piece = {{Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{1, 0, 0}}};
  roads::quarter_turn(piece);
  // y becomes z and z becomes -y (up to the tiny cosine of a quarter turn).
  EXPECT_NEAR(piece[0][0][2], 1, 1e-15);
  EXPECT_NEAR(piece[0][1][1], -1, 1e-15);
  std::vector<Triangle> p2 = {{Vec3{0, 0, 1}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}};
  // Yaw by a quarter turn (sin 1, cos 0): +z goes to +x, +x to -z.
  roads::place(p2, 0, 1, 0, {10, 20, 30});
  EXPECT_EQ(p2[0][0], (Vec3{11, 20, 30}));
  EXPECT_EQ(p2[0][1], (Vec3{10, 20, 29}));
  EXPECT_EQ(p2[0][2], (Vec3{10, 21, 30}));
}

TEST(Paint, BrightnessStreamAndReversedWinding) {
  roads::Tris out;
  double seed = 1;
  const Triangle t{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}};
  const std::vector<Triangle> tris{t, t};
  roads::paint(out, tris, 0x808080, seed);
  ASSERT_EQ(out.vertices.size(), 6u);
  // Stored first, third, second.
  EXPECT_EQ(out.vertices[1], (roads::Vec3f{0, 1, 0}));
  EXPECT_EQ(out.vertices[2], (roads::Vec3f{1, 0, 0}));
  const double l1 = 16807.0 / 2147483647 * 0.12 + 0.94;
  const double base = roads::lin(0x80);
  EXPECT_EQ(out.colors[0].r, static_cast<float>(base * l1));
  EXPECT_EQ(out.colors[0].a, 1.0f);
  const double s2 = std::fmod(16807.0 * 16807, 2147483647);
  EXPECT_EQ(seed, s2);
  EXPECT_EQ(out.colors[3].g, static_cast<float>(base * (s2 / 2147483647 * 0.12 + 0.94)));

  // Seed 1 and one triangle: the seed is left at 16807; no triangles: no change.
  double one = 1;
  roads::paint(out, std::vector<Triangle>{t}, 0x808080, one);
  EXPECT_EQ(one, 16807);
  roads::paint(out, std::vector<Triangle>{}, 0x808080, one);
  EXPECT_EQ(one, 16807);
  EXPECT_EQ(out.vertices.size(), 9u);
}

}  // namespace
