// The rig: building it from baked data, interpolating rows, skinning with
// the meshes' quantised weights, overlay masks and the riding correction.
#include "crowd/render/rig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/crowd/render/rig_fixture.hpp"

namespace {

using render_test::kIdentity;
using render_test::RigData;
using render_test::translate;
using stuck::Rig;

TEST(RigMake, RefusesWhatWouldReadOutsideTheData) {
  struct Case {
    const char* name;
    std::size_t width;
    std::vector<uint32_t> bones;
    std::vector<uint32_t> masks;
    const char* error;
  };
  const std::vector<uint32_t> eight{9, 1, 2, 3, 4, 5, 6, 7};
  const Case cases[] = {
      {"no width", 0, eight, std::vector<uint32_t>(8), "rig width is 0"},
      {"seven bones", 10, {1, 2, 3, 4, 5, 6, 7}, std::vector<uint32_t>(8), "rig needs 8 bones, got 7"},
      {"nine masks", 10, eight, std::vector<uint32_t>(9), "rig needs 8 masks, got 9"},
      {"bone at the width", 10, {9, 1, 2, 3, 4, 5, 6, 10}, std::vector<uint32_t>(8),
       "rig bone 10 is not below the width 10"},
      {"bone far beyond", 10, {4000000000u, 1, 2, 3, 4, 5, 6, 7}, std::vector<uint32_t>(8),
       "rig bone 4000000000 is not below the width 10"},
  };
  const RigData d;
  for (const Case& c : cases) {
    const auto rig = Rig::make(d.anim, c.width, c.bones, d.binds, c.masks);
    ASSERT_FALSE(rig.has_value()) << c.name;
    EXPECT_EQ(rig.error(), c.error) << c.name;
  }
}

TEST(RigMake, RowsBindSetsMasksAndFlagsFromTheData) {
  RigData d(3, 2);
  d.anim.resize(d.anim.size() + 5);  // a partial row is ignored
  d.binds.resize(d.binds.size() - 1);  // so is a partial bind set
  d.matrix(0, 6)[0] = 0.25f;         // element 0 of row 0: the overlay mask
  d.masks = {0, 1, 2, 3, 4, 5, 0x10, 0x20};
  const Rig rig = d.build();
  EXPECT_EQ(rig.rows(), 3u);
  EXPECT_NE(rig.binds(0), nullptr);
  EXPECT_EQ(rig.binds(1), nullptr);
  EXPECT_TRUE(rig.can_pose(0));
  EXPECT_FALSE(rig.can_pose(1));
  EXPECT_FALSE(rig.can_pose(2));  // animals take no arrows
  EXPECT_EQ(rig.overlay_mask(6), 0.25f);
  EXPECT_EQ(rig.overlay_mask(0), 1.0f);
  EXPECT_EQ(rig.bend_flags(7), 0x20u);

  // A width far beyond the data gives no rows and no overflow.
  const std::vector<uint32_t> bones{9, 1, 2, 3, 4, 5, 6, 7};
  const auto wide = Rig::make(d.anim, std::size_t{1} << 62, bones, d.binds, d.masks);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->rows(), 0u);
  EXPECT_EQ(wide->overlay_mask(0), 1.0f);  // index 9*12 still inside the data
  EXPECT_FALSE(wide->can_pose(0));
}

TEST(RigAt, InterpolatesExtrapolatesAndSurvivesBadRows) {
  RigData d(3);
  d.set(0, 3, translate({0, 0, 0}));
  d.set(1, 3, translate({1, 2, 3}));
  d.set(2, 3, translate({3, 2, 1}));
  const Rig rig = d.build();
  struct Case {
    float row;
    stuck::Vec3 want;
  };
  const Case cases[] = {
      {0.5f, {0.5f, 1, 1.5f}},  {1, {1, 2, 3}},          {1.5f, {2, 2, 2}},
      {2.5f, {4, 2, 0}},        // beyond the last row: extrapolated from the last two
      {-1, {-1, -2, -3}},       // before the first: from the first two
  };
  for (const Case& c : cases) {
    const stuck::Vec3 t = stuck::translation(rig.at(3, c.row));
    EXPECT_FLOAT_EQ(t.x, c.want.x) << c.row;
    EXPECT_FLOAT_EQ(t.y, c.want.y) << c.row;
    EXPECT_FLOAT_EQ(t.z, c.want.z) << c.row;
  }
  EXPECT_TRUE(std::isnan(rig.at(3, std::numeric_limits<float>::quiet_NaN())[3]));
  EXPECT_FLOAT_EQ(rig.at(3, 1e30f)[3], 2e30f);  // floors to the last pair, no overflow
  EXPECT_EQ(rig.at(8, 0.5f), stuck::Mat{});

  // One row is not enough to interpolate.
  const Rig single = RigData(1).build();
  EXPECT_EQ(single.at(0, 0), stuck::Mat{});
}

people::Person person() {
  people::Person p = people::Person::make(0, people::kNormal, 0, 0);
  return p;
}

TEST(RigSkinning, WeightsAreTheMeshesQuantisedOnes) {
  RigData d(2);
  d.set(1, 2, translate({1, 0, 0}));
  const Rig rig = d.build();
  struct Case {
    float weight;
    float want;
  };
  const Case cases[] = {
      {0.3f, 307.0f / 1023.0f},  // not 0.3
      {0.5f, 512.0f / 1023.0f},  // halves away from zero
      {1.7f, 1.0f},
      {-1, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    people::Person p = person();
    p.row_a = 0;
    p.row_b = 1;
    p.weight = c.weight;
    EXPECT_EQ(rig.skinning(2, p)[3], c.want) << c.weight;
  }
}

TEST(RigSkinning, OverlayFollowsTheBoneMaskUnlessPlanted) {
  RigData d(3);
  d.matrix(0, 4)[0] = 0.5f;  // the neck follows half the overlay
  d.set(2, 4, translate({0, 0, 1}));
  const Rig rig = d.build();
  people::Person p = person();
  p.row_a = p.row_b = 1;
  p.overlay_row = 2;
  p.overlay_weight = 1;
  EXPECT_FLOAT_EQ(rig.skinning(4, p)[11], 0.5f);
  p.planted = 1;  // a full-body strike moves every bone fully
  EXPECT_FLOAT_EQ(rig.skinning(4, p)[11], 1.0f);
  p.overlay_weight = 0;
  EXPECT_EQ(rig.skinning(4, p)[11], 0.0f);
}

TEST(RigSkinning, ARidersOverlayKeepsTheHipsInTheSaddle) {
  RigData d(3);
  for (std::size_t k = 0; k < 8; ++k) d.set(2, k, translate({0, 0.3f, 0.2f}));
  const Rig rig = d.build();
  const stuck::Vec3 hips = stuck::translation((*rig.binds(0))[1]);
  people::Person p = person();
  p.row_a = p.row_b = 1;
  p.overlay_row = 2;
  p.overlay_weight = 1;

  const stuck::Vec3 walking = stuck::point(rig.skinning(1, p), hips);
  EXPECT_FLOAT_EQ(walking.y, 1.3f);
  EXPECT_FLOAT_EQ(walking.z, 0.2f);

  p.state = people::kRiding;
  const stuck::Vec3 riding = stuck::point(rig.skinning(1, p), hips);
  EXPECT_FLOAT_EQ(riding.y, 1.0f);
  EXPECT_FLOAT_EQ(riding.z, 0.0f);

  p.planted = 1;  // a planted rider gets no correction
  EXPECT_FLOAT_EQ(stuck::point(rig.skinning(1, p), hips).y, 1.3f);
}

TEST(RigPose, PosedIsSkinningAfterTheBindAndPivotsAreBonePositions) {
  RigData d(2);
  // Every bone turned a quarter about y and raised by 0.5.
  const stuck::Mat turn{0, 0, 1, 0, 0, 1, 0, 0.5f, -1, 0, 0, 0};
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t k = 0; k < 8; ++k) d.set(r, k, turn);
  const Rig rig = d.build();
  const people::Person p = person();
  const stuck::BindSet& binds = *rig.binds(0);

  const stuck::Mat arm = rig.posed(7, p, binds);  // bind at (0.2, 1.45, 0)
  const stuck::Vec3 at = stuck::translation(arm);
  EXPECT_FLOAT_EQ(at.x, 0);
  EXPECT_FLOAT_EQ(at.y, 1.95f);
  EXPECT_FLOAT_EQ(at.z, -0.2f);
  const stuck::Vec3 x = stuck::dir(arm, {1, 0, 0});
  EXPECT_FLOAT_EQ(x.z, -1);

  const auto pivots = rig.pivots(p, binds);
  const std::size_t bones[6] = {1, 2, 3, 4, 6, 7};
  for (std::size_t i = 0; i < 6; ++i) {
    const stuck::Vec3 b = render_test::kBindAt[bones[i]];
    EXPECT_FLOAT_EQ(pivots[i].x, b.z) << i;
    EXPECT_FLOAT_EQ(pivots[i].y, b.y + 0.5f) << i;
    EXPECT_FLOAT_EQ(pivots[i].z, -b.x) << i;
  }
}

}  // namespace
