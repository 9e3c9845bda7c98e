// The people colour palette: indices, the changed flag, packing and the
// nearest colour once full.
#include "crowd/people/palette.hpp"

#include <gtest/gtest.h>

#include "crowd/people/looks.hpp"

namespace {

TEST(Palette, SameColourOnceAndChangedFlag) {
  people::Palette p;
  EXPECT_FALSE(p.changed());
  EXPECT_EQ(p.get(0x123456), 0);
  EXPECT_EQ(p.get(0xABCDEF), 1);
  EXPECT_TRUE(p.changed());
  p.clear_changed();
  EXPECT_EQ(p.get(0x123456), 0);
  EXPECT_EQ(p.size(), 2u);
  EXPECT_FALSE(p.changed());  // nothing new
  const auto lin = p.colours()[1];
  EXPECT_FLOAT_EQ(lin[0], static_cast<float>(people::linear_channel(0xAB / 255.0)));
  EXPECT_FLOAT_EQ(lin[2], static_cast<float>(people::linear_channel(0xEF / 255.0)));
}

TEST(Palette, PackPlacesSixIndicesInTwoExactHalves) {
  people::Palette p;
  for (uint32_t c = 0; c < 200; ++c) p.get(c << 8);  // fill indices 0..199
  const uint64_t packed = p.pack(5 << 8, 199 << 8, 0x010203, 7 << 8, 0x010203, 0);
  EXPECT_EQ(packed & 0xFF, 5u);
  EXPECT_EQ(packed >> 8 & 0xFF, 199u);
  EXPECT_EQ(packed >> 16 & 0xFF, 200u);  // new colour
  EXPECT_EQ(packed >> 24 & 0xFF, 0u);
  EXPECT_EQ(packed >> 32 & 0xFF, 7u);
  EXPECT_EQ(packed >> 40 & 0xFF, 200u);
  EXPECT_EQ(packed >> 48 & 0xFF, 0u);
  EXPECT_EQ(packed >> 56, 0u);
}

TEST(Palette, FullPaletteAnswersTheNearestColour) {
  people::Palette p;
  // 256 greys and blues: grey g at index g, no duplicates.
  for (uint32_t g = 0; g < 256; ++g) ASSERT_EQ(p.get(g * 0x010101), g);
  p.clear_changed();
  // A new colour close to grey 0x40 maps to it and adds nothing.
  EXPECT_EQ(p.get(0x41403F), 0x40);
  EXPECT_EQ(p.size(), 256u);
  EXPECT_FALSE(p.changed());
  // The very same colour again is still not kept.
  EXPECT_EQ(p.get(0x41403F), 0x40);
  EXPECT_EQ(p.size(), 256u);
}

TEST(Palette, NearestTiesGoToTheLowestIndex) {
  people::Palette p;
  p.get(0x000000);
  p.get(0x0000FF);
  p.get(0x00FF00);  // green and blue are as far from red
  for (uint32_t i = 3; i < 256; ++i) p.get(0xFF0000 | i << 8 | 0x80);  // reddish fillers, far from pure green
  EXPECT_EQ(p.size(), 256u);
  // Cyan sits as far from blue (index 1) as from green (index 2).
  EXPECT_EQ(p.get(0x00FFFF), 1);
}

}  // namespace
