// The soldier clip table, rows at a time, the cross-fade and the impostor
// pose numbering and bake.
#include "crowd/soldiers/anim.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using soldiers::anim::Anim;
using soldiers::anim::Clips;
using soldiers::anim::Entry;

TEST(SoldierClipTable, ReadsRecordsSkipsOutOfRangeAndTrailingPart) {
  const std::vector<float> v = {
      1, 2, 4, 200, 30, 0, 1.0f,      // kind 1, bow, fall
      2, 0, 0, 9, 9, 1, 1,            // kind 2: skipped
      0, 3, 0, 9, 9, 1, 1,            // weapon 3: skipped
      0, 0, 5, 9, 9, 1, 1,            // clip 5: skipped
      -1, NAN, 1.9f, 100, 24, 0.5f, 0,  // kind 0, club, walk; 0.5 is not looping; duration 0 -> 0.001
      0, 1, 1, 50, 8, 0.6f, NAN,      // spear walk: looping; NaN duration -> 0.001
      0, 1, 1, 60, 8, 0.6f, 2,        // a later record replaces it
      0, 0, 0, 7,                     // partial record: ignored
  };
  const Clips c = Clips::from_flat(v);
  const Entry& fall = c.entry(1, soldiers::kBow, soldiers::kFall);
  EXPECT_EQ(fall.first_row, 200);
  EXPECT_EQ(fall.frames, 30);
  EXPECT_EQ(fall.duration, 1.0f);
  EXPECT_FALSE(fall.looping);
  const Entry& walk = c.entry(0, soldiers::kClub, soldiers::kWalk);
  EXPECT_EQ(walk.first_row, 100);
  EXPECT_FALSE(walk.looping);
  EXPECT_EQ(walk.duration, 0.001f);
  const Entry& spear = c.entry(0, soldiers::kSpear, soldiers::kWalk);
  EXPECT_EQ(spear.first_row, 60);
  EXPECT_TRUE(spear.looping);
  EXPECT_EQ(spear.duration, 2.0f);
  // Nothing else was set.
  EXPECT_EQ(c.entry(0, 0, 0).first_row, 0);
  EXPECT_EQ(c.entry(0, 0, 0).duration, 0);

  // 13 floats: one record.
  const std::vector<float> thirteen = {0, 0, 3, 5, 6, 1, 0.7f, 0, 0, 4, 8, 8, 1};
  const Clips one = Clips::from_flat(thirteen);
  EXPECT_EQ(one.entry(0, 0, 3).first_row, 5);
  EXPECT_EQ(one.attack_duration(0, 0), 0.7f);
  EXPECT_EQ(one.entry(0, 0, 4).first_row, 0);
}

TEST(SoldierClipTable, RowsOfLoopingAndHeldClips) {
  struct Case {
    Entry e;
    float t;
    float row;
  };
  const Case cases[] = {
      {{100, 24, 1.0f, true}, 1.25f, 106},   // wraps
      {{100, 24, 1.0f, true}, -0.25f, 118},  // negative remainder made positive
      {{200, 30, 1.0f, false}, 30, 229},     // held at the last frame
      {{200, 30, 1.0f, false}, -5, 200},     // held at the first
      {{42, 0.5f, 1.0f, true}, 3, 42},       // fewer than one frame: still
  };
  for (const Case& c : cases) EXPECT_EQ(c.e.row(c.t), c.row) << c.e.first_row << " at " << c.t;
}

TEST(SoldierAnim, SwitchAdvanceAndBlend) {
  const std::vector<float> v = {0, 0, 0, 10, 10, 1, 1,  // idle
                                0, 0, 3, 50, 10, 0, 1};  // attack
  const Clips clips = Clips::from_flat(v);
  Anim a;
  a.time = 0.35f;
  a.rate = 1;
  a.switch_to(soldiers::kAttack, 0);
  a.rate = 2;
  EXPECT_EQ(a.prev_clip, soldiers::kIdle);
  EXPECT_EQ(a.prev_time, 0.35f);
  EXPECT_EQ(a.fade, 1);
  a.advance(0.125f);
  EXPECT_EQ(a.time, 0.25f);
  EXPECT_FLOAT_EQ(a.prev_time, 0.475f);
  EXPECT_EQ(a.fade, 0.5f);
  soldiers::anim::Rows r = a.rows(clips, 0, 0);
  EXPECT_EQ(r.row, 52.5f);
  EXPECT_FLOAT_EQ(r.prev_row, 14.75f);
  EXPECT_EQ(r.blend, 0.5f);
  a.fade = 0.25f;
  EXPECT_EQ(a.rows(clips, 0, 0).blend, 0.15625f);
  a.advance(1);
  EXPECT_EQ(a.fade, 0);
  r = a.rows(clips, 0, 0);
  EXPECT_EQ(r.prev_row, r.row);
  EXPECT_EQ(r.blend, 0);
}

TEST(SoldierAnim, ImpostorPoses) {
  const std::vector<float> v = {1, 2, 4, 200, 30, 0, 1.0f,  // kind 1, bow, fall
                                0, 0, 0, 0, 10, 1, 2.0f,    // kind 0, club, idle: looping, 2 s
                                0, 1, 1, 0, 10, 1, 1.0f};   // kind 0, spear, walk
  const Clips clips = Clips::from_flat(v);
  Anim a;
  a.clip = soldiers::kFall;
  a.time = 3;
  EXPECT_EQ(a.impostor_pose(clips, 1, soldiers::kBow), 179u);
  a.time = -1;
  EXPECT_EQ(a.impostor_pose(clips, 1, soldiers::kBow), 174u);
  a.time = NAN;
  EXPECT_EQ(a.impostor_pose(clips, 1, soldiers::kBow), 174u);
  a.clip = soldiers::kIdle;
  a.time = 1.5f;
  EXPECT_EQ(a.impostor_pose(clips, 0, soldiers::kClub), 0u);  // round(1.5) = 2, mod 2
  a.time = 0.9f;
  EXPECT_EQ(a.impostor_pose(clips, 0, soldiers::kClub), 1u);
  a.clip = soldiers::kWalk;
  a.time = -0.125f;  // round(-1) mod 8 = 7
  EXPECT_EQ(a.impostor_pose(clips, 0, soldiers::kSpear), 30u + 2u + 7u);
  a.time = 1e30f;    // saturates, never undefined
  EXPECT_LT(a.impostor_pose(clips, 0, soldiers::kSpear), 30u + 10u);
}

TEST(SoldierImpostorBake, ZeroTableAndSpreadPoses) {
  const auto zero = Clips{}.impostor_bake();
  ASSERT_EQ(zero.size(), 180u);
  for (std::size_t i = 0; i < zero.size(); ++i) {
    EXPECT_EQ(zero[i].body_kind, static_cast<float>(i / 90));
    EXPECT_EQ(zero[i].weapon, static_cast<float>(i / 30 % 3));
    EXPECT_EQ(zero[i].row, 0);
  }

  const std::vector<float> v = {0, 0, 1, 100, 24, 1, 1.0f,  // walk, looping
                                1, 2, 4, 200, 30, 0, 1.0f};  // kind 1 bow fall, held
  const auto bake = Clips::from_flat(v).impostor_bake();
  // Walk of kind 0, club: poses 2 to 9, rows 100 + 3 l.
  for (int l = 0; l < 8; ++l) EXPECT_FLOAT_EQ(bake[2 + l].row, 100 + 3.0f * l) << l;
  // Fall of kind 1, bow: first pose the first row, last pose the last.
  EXPECT_EQ(bake[174].row, 200);
  EXPECT_EQ(bake[179].row, 229);
  EXPECT_EQ(bake[179].body_kind, 1);
  EXPECT_EQ(bake[179].weapon, 2);
}

}  // namespace
