#include "sim/trunks/profile.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "mesh.hpp"

namespace {

using trunks::Profile;
using trunks::Vec3;

TEST(Thick, FlatTrianglesByTheirSmallestAltitude) {
  const std::array<Vec3, 3> up = {Vec3{0, 0, 1}, Vec3{0, 0, 1}, Vec3{0, 0, 1}};
  struct Case {
    double height;
    bool thick;
  } cases[] = {{0.1, true}, {0.0915, true}, {0.0912, false}, {0.09, false}, {0.5, true}};
  for (const auto& c : cases) {
    // A right triangle with legs 1 and h: altitude h / hypot(1, h) onto the
    // hypotenuse.
    const std::array<Vec3, 3> p = {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, c.height, 0}};
    EXPECT_EQ(trunks::thick(p, up), c.thick) << c.height;
  }
}

TEST(Thick, CurvedTrianglesByTheirCurvatureRadius) {
  // Two corners 0.01 apart with normals 0.3 rad apart: radius about 0.033,
  // not bark whatever the third corner.
  const double a = 0.3;
  const std::array<Vec3, 3> n = {Vec3{1, 0, 0}, Vec3{std::cos(a), 0, std::sin(a)}, Vec3{1, 0, 0}};
  const std::array<Vec3, 3> p = {Vec3{0, 0, 0}, Vec3{0, 0, 0.01}, Vec3{0, 5, 0}};
  EXPECT_FALSE(trunks::thick(p, n));

  // A strip of a cylinder of radius 0.5 (16 segments) is bark; of radius 0.05
  // it is a twig.
  for (double r : {0.5, 0.05}) {
    const double step = 2 * std::numbers::pi / 16;
    const std::array<Vec3, 3> cp = {Vec3{r, 0, 0}, Vec3{r * std::cos(step), 0, r * std::sin(step)}, Vec3{r, 1, 0}};
    const std::array<Vec3, 3> cn = {Vec3{1, 0, 0}, Vec3{std::cos(step), 0, std::sin(step)}, Vec3{1, 0, 0}};
    EXPECT_EQ(trunks::thick(cp, cn), r > 0.1) << r;
  }
}

TEST(ProfileBuild, CylinderFillsEveryBinOfEverySlice) {
  const auto mesh = trunks::test::frustum(0.5, 0.5, 2.0, 32, 4);
  const Profile p = Profile::from_triangles(mesh.positions, mesh.normals, {});
  ASSERT_EQ(p.slices, 9u);  // floor(2 * 4) + 1
  ASSERT_EQ(p.radii.size(), 9u * 32u);
  // The top slice holds only the rim at exactly y = 2; the others are full.
  for (uint32_t s = 0; s + 1 < p.slices; ++s) {
    for (uint32_t b = 0; b < 32; ++b) {
      const float r = p.radii[s * 32 + b];
      EXPECT_LE(r, 0.5f + 1e-6f) << s << "," << b;
      EXPECT_GE(r, 0.49f) << s << "," << b;
    }
  }
  EXPECT_NEAR(p.largest(), 0.5, 1e-6);
}

TEST(ProfileBuild, ConeNarrowsWithHeight) {
  const auto mesh = trunks::test::frustum(1.0, 0.0, 4.0, 32, 8);
  const Profile p = Profile::from_triangles(mesh.positions, mesh.normals, {});
  ASSERT_EQ(p.slices, 17u);
  // Slice s spans heights s/4..(s+1)/4, where the cone's radius is at most
  // 1 - s/16 (the slice's lower edge).
  for (uint32_t s = 0; s + 1 < p.slices; ++s) {
    const double expect = 1.0 - s / 16.0;
    EXPECT_NEAR(p.reach_any(s * 0.25 + 0.01, s * 0.25 + 0.2), expect, 0.02) << s;
  }
  // The top slice holds only the apex.
  for (uint32_t b = 0; b < 32; ++b) EXPECT_LT(p.radii[16 * 32 + b], 0.01f);
}

TEST(ProfileBuild, SelectionAndDegenerateInput) {
  const auto mesh = trunks::test::frustum(0.5, 0.5, 2.0, 16, 2);
  // keep rejects everything: one slice of zeros.
  const Profile none = Profile::from_triangles(mesh.positions, mesh.normals, [](size_t) { return false; });
  EXPECT_EQ(none.slices, 1u);
  EXPECT_EQ(none.largest(), 0.0);
  // keep takes only the lower ring (the first 32 triangles): top is 1.
  const Profile low = Profile::from_triangles(mesh.positions, mesh.normals, [](size_t t) { return t < 32; });
  EXPECT_EQ(low.slices, 5u);
  // Bark entirely below y = 0: no samples, a zero profile.
  const auto sunk = trunks::test::frustum(0.5, 0.5, 2.0, 16, 2, -3.0);
  const Profile below = Profile::from_triangles(sunk.positions, sunk.normals, {});
  EXPECT_EQ(below.slices, 1u);
  EXPECT_EQ(below.largest(), 0.0);
  // Fewer normals than triangles, and a trailing partial triangle: the
  // triangles without normals are not bark, nothing is read out of range.
  std::vector<float> pos = mesh.positions;
  pos.insert(pos.end(), {1, 2, 3, 4});
  const std::span<const float> half(mesh.normals.data(), 9 * 10);
  const Profile part = Profile::from_triangles(pos, half, {});
  EXPECT_EQ(part.slices, 5u);  // the first 10 triangles reach up to y = 1
  // Nothing at all.
  const Profile empty = Profile::from_triangles({}, {}, {});
  EXPECT_EQ(empty.slices, 1u);
  // Huge and non-finite coordinates stay within 64 slices and 96 steps.
  std::vector<float> wild = {0, 0, 0, 1e30f, 0, 0, 0, 1e30f, 0, NAN, NAN, NAN, 0, 0, 0, 1, 0, 0};
  std::vector<float> wild_n(wild.size(), 0.0f);
  const Profile w = Profile::from_triangles(wild, wild_n, {});
  EXPECT_EQ(w.slices, 64u);
}

TEST(ProfileReach, Bands) {
  Profile p;
  p.slices = 4;
  p.radii.assign(4 * 32, 0.0f);
  p.radii[0 * 32 + 3] = 0.2f;
  p.radii[2 * 32 + 7] = 0.6f;
  p.radii[3 * 32 + 0] = 0.4f;
  struct Case {
    double lo, hi, reach;
  } cases[] = {
      {0, 0.1, 0.2},      {0, 0.6, 0.6},       {0.5, 0.74, 0.6},  {0.75, 0.9, 0.4},
      {0.9, 50, 0.4},     // above the top: the top slice
      {-5, -0.1, 0},      // hi below 0
      {1.01, 2, 0},       // lo above slices * 0.25
      {NAN, 0.1, 0.2},    // NaN lo counts as 0
      {0.6, 0.3, 0},      // empty band
  };
  for (const auto& c : cases) EXPECT_NEAR(p.reach_any(c.lo, c.hi), c.reach, 1e-7) << c.lo << ".." << c.hi;
  EXPECT_EQ(Profile{}.reach_any(0, 10), 0.0);
}

}  // namespace
