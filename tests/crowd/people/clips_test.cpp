// The people clip table: reading the flat table, the base and overlay
// lookups with their fallbacks, and texture rows.
#include "crowd/people/clips.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/crowd/people/clip_table.hpp"

namespace {

using people::ClipInfo;
using people::FullBody;
using people::PeopleClips;
using people_test::FlatClips;

TEST(FlatClipTable, ReadsRowsSkipsOutOfRangeAndIgnoresATrailingPart) {
  std::vector<float> v = {
      0,    3, 36, 0,    100, 8, 1, 2,      // base 0/3/36
      1.9f, 1, 4,  0.5f, 200, 4, 0, 0.0001f, // kind 1.9 -> 1; table 0.5 -> base; short length raised
      -2,   -1, NAN, 0,  300, 5, 0, NAN,     // negatives and NaN -> 0; NaN length -> 0.001
      7,    0, 0,  0,    400, 5, 0, 1,       // kind 7: skipped
      0,    4, 0,  0,    400, 5, 0, 1,       // variant 4: skipped
      0,    0, 37, 0,    400, 5, 0, 1,       // base clip 37: skipped
      0,    0, 11, 1,    400, 5, 0, 1,       // overlay clip 11: skipped
      6,    3, 10, 1.5f, 500, 6, 1, 1,       // overlay, not full body (1.5 is not above)
      6,    3, 9,  1.6f, 600, 6, 1, 1,       // overlay, full body
      0,    3, 36, 0,    700, 8, 1, 2,       // later row wins
      0,    0, 1,  0,    999, 9, 1,          // partial row: ignored
  };
  const PeopleClips c = PeopleClips::from_flat(v);
  EXPECT_EQ(c.base(0, 3, 36).start, 700);
  EXPECT_TRUE(c.base(0, 3, 36).looped);
  EXPECT_EQ(c.base(0, 3, 36).full_body, FullBody::kNo);
  EXPECT_EQ(c.base(1, 1, 4).start, 200);
  EXPECT_FLOAT_EQ(c.base(1, 1, 4).seconds, 0.001f);
  EXPECT_FALSE(c.base(1, 1, 4).looped);
  EXPECT_EQ(c.base(0, 0, 0).start, 300);
  EXPECT_FLOAT_EQ(c.base(0, 0, 0).seconds, 0.001f);
  EXPECT_EQ(c.overlay_entry(6, 3, 10).full_body, FullBody::kNo);
  EXPECT_EQ(c.overlay_entry(6, 3, 10).start, 500);
  EXPECT_EQ(c.overlay_entry(6, 3, 9).full_body, FullBody::kYes);
  EXPECT_EQ(c.overlay_entry(0, 0, 0).full_body, FullBody::kNone);
  EXPECT_FALSE(c.base(0, 0, 1).present());
  for (uint8_t k = 0; k < 7; ++k) {
    for (uint8_t var = 0; var < 4; ++var) EXPECT_NE(c.base(k, var, 0).start, 400);
  }
}

TEST(FlatClipTable, EmptyTableLeavesEverythingAbsent) {
  const PeopleClips c = PeopleClips::from_flat({});
  for (uint8_t clip = 0; clip < 37; ++clip) {
    const ClipInfo& info = c.looped(0, 0, clip);
    EXPECT_FALSE(info.present());
    EXPECT_EQ(info.row(3.7f), 0.0f);
  }
  EXPECT_FALSE(c.strike(0, 0, 6).has_value());
}

TEST(BaseLookup, FallbacksOfMissingClips) {
  // Variant 2 has clips 0, 1, 3 and 4; variant 0 has 11 and 20 only.
  const PeopleClips c = PeopleClips::from_flat(FlatClips{}
                                                   .base(0, 2, 0, 1000)
                                                   .base(0, 2, 1, 1001)
                                                   .base(0, 2, 3, 1003)
                                                   .base(0, 2, 4, 1004)
                                                   .base(0, 0, 11, 11)
                                                   .base(0, 0, 20, 20)
                                                   .base(0, 2, 5, 1005, 0)  // no frames: absent
                                                   .values);
  struct Case {
    uint8_t clip;
    float start;
  };
  const Case cases[] = {
      {0, 1000}, {20, 20},                // own, then variant 0
      {34, 1000}, {12, 1001}, {25, 1004},  // airborne, carry walk, pose 25
      {26, 1003}, {27, 1003},             // lying alternatives to clip 3
      {31, 1001}, {33, 1001}, {35, 1001}, {36, 1001},
      {29, 11},  {30, 11},                // boating to variant 0's seated clip
      {5, 1005},                          // 0 to 10: the own absent entry itself
      {15, 1000}, {28, 1000},             // others: clip 0
      {37 + 1, 1001},                     // clip numbers wrap at 37
  };
  for (const Case& k : cases) EXPECT_EQ(c.looped(0, 2, k.clip).start, k.start) << int{k.clip};
  // Animals always use variant 0; kinds above 6 read as 6.
  const PeopleClips a = PeopleClips::from_flat(FlatClips{}.base(6, 0, 1, 61).base(6, 3, 1, 63).values);
  EXPECT_EQ(a.looped(6, 3, 1).start, 61);
  EXPECT_EQ(a.looped(200, 3, 1).start, 61);
}

TEST(OverlayLookup, VariantOrderAndStrikeFallbacks) {
  const PeopleClips c = PeopleClips::from_flat(FlatClips{}
                                                   .overlay(0, 1, 2, 12)
                                                   .overlay(0, 0, 2, 2)
                                                   .overlay(0, 0, 1, 1)
                                                   .overlay(0, 3, 4, 34, 10, true)
                                                   .overlay(0, 0, 5, 5)
                                                   .values);
  EXPECT_EQ(c.strike(0, 3, 2)->start, 12);  // variant 1 before variant 0
  EXPECT_EQ(c.strike(0, 0, 2)->start, 2);
  EXPECT_EQ(c.strike(0, 3, 4)->full_body, FullBody::kYes);
  EXPECT_FALSE(c.strike(0, 2, 4).has_value());
  EXPECT_EQ(c.strike(0, 0, 10)->start, 2);   // 10 plays 2
  EXPECT_EQ(c.strike(0, 0, 9)->start, 1);    // 9 plays 1
  EXPECT_EQ(c.strike(0, 0, 13)->start, 2);   // 13 reads as 2, but is not 10
  EXPECT_FALSE(c.strike(0, 0, 8).has_value());
  EXPECT_EQ(c.overlay(0, 2, 5)->start, 5);
  EXPECT_FALSE(c.overlay(0, 0, 10).has_value());  // held poses have no strike fallback
  // An overlay clip of variant 10 itself wins over the fallback.
  const PeopleClips d = PeopleClips::from_flat(FlatClips{}.overlay(0, 0, 10, 100).overlay(0, 0, 2, 2).values);
  EXPECT_EQ(d.strike(0, 0, 10)->start, 100);
}

TEST(ClipRow, LoopedWrapsAndOneShotHolds) {
  const ClipInfo loop{.start = 10, .frames = 8, .seconds = 2, .looped = true};
  EXPECT_FLOAT_EQ(loop.row(0), 10);
  EXPECT_FLOAT_EQ(loop.row(1), 14);
  EXPECT_FLOAT_EQ(loop.row(2.5f), 12);
  EXPECT_FLOAT_EQ(loop.row(-0.5f), 16);  // negative times wrap too
  const ClipInfo once{.start = 10, .frames = 8, .seconds = 2, .looped = false};
  EXPECT_FLOAT_EQ(once.row(1), 14);
  EXPECT_FLOAT_EQ(once.row(5), 17);  // last frame
  EXPECT_FLOAT_EQ(once.row(-1), 10);
  const ClipInfo absent{.start = 42, .frames = 0.5f};
  EXPECT_FLOAT_EQ(absent.row(9), 42);
  const ClipInfo zero_len{.start = 0, .frames = 4, .seconds = 0, .looped = true};
  EXPECT_FLOAT_EQ(zero_len.row(0.0005f), 2);  // length taken as 0.001
}

}  // namespace
