// Stopping long work: a stop point throws once its token is stopped, and a
// large list is filled a slice at a time with the question asked before
// every slice, so that a stop request is not held up by fresh memory.
#include "common/stop.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stop_token>
#include <vector>

namespace {

TEST(StopPoint, ThrowsOnlyOnceAsked) {
  std::stop_source s;
  EXPECT_NO_THROW(common::stop_point(s.get_token()));
  EXPECT_NO_THROW(common::stop_point(std::stop_token()));  // a token without a source never stops
  s.request_stop();
  EXPECT_THROW(common::stop_point(s.get_token()), common::Stopped);
}

TEST(FillInSlices, ASliceAtATimeUntilAsked) {
  const std::size_t slice = common::kFillSlice / sizeof(float);
  const std::size_t count = 3 * slice + slice / 2;  // four slices, the last a half
  int asked = 0;
  std::vector<float> whole{9.0f};
  ASSERT_TRUE(common::fill_in_slices(whole, count, 2.5f, [&asked] {
    ++asked;
    return false;
  }));
  EXPECT_EQ(whole.size(), count);
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(whole[0], 2.5f);
  EXPECT_EQ(whole[count - 1], 2.5f);

  asked = 0;
  std::vector<float> cut;
  EXPECT_FALSE(common::fill_in_slices(cut, count, 2.5f, [&asked] { return ++asked == 3; }))
      << "stopped before the third slice";
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(cut.empty());

  std::stop_source s;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(common::fill_in_slices(bytes, 5, uint8_t{7}, s.get_token()));
  EXPECT_EQ(bytes, std::vector<uint8_t>(5, 7));
  s.request_stop();
  EXPECT_FALSE(common::fill_in_slices(bytes, 1, uint8_t{7}, s.get_token()));
  EXPECT_TRUE(bytes.empty());
  std::vector<uint8_t> nothing{1};
  EXPECT_TRUE(common::fill_in_slices(nothing, 0, uint8_t{7}, s.get_token())) << "nothing to fill, nothing to ask";
  EXPECT_TRUE(nothing.empty());
}

}  // namespace
