// The decoder's figures for the statistics panel.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "netclient/state/stats.hpp"

namespace {

using namespace statetest;

TEST(DecoderStats, CountsRefsAndErrors) {
  State s(state_types(), {"players", "buildings"});
  // Players "a" and "b" have no field set and still count, as entries and as refs: 1 root + 2 maps
  // + 3 records = 6.
  s.put("players", "a", {}).put("players", "b", {}).put("buildings", "h", {{"type", std::string("hut")}});
  auto st = state::decoder_stats(s.d);
  EXPECT_EQ(st.decode_errors, 0u);
  EXPECT_EQ(st.last_error, "");
  EXPECT_EQ(st.refs, 6u) << "the root, two maps and three records";
  EXPECT_EQ(st.reachable, 6u);
  ASSERT_EQ(st.counts.size(), 2u);
  EXPECT_EQ(st.counts[0].name, "players");
  EXPECT_EQ(st.counts[0].entries, 2u);
  EXPECT_EQ(st.counts[1].name, "buildings");
  EXPECT_EQ(st.counts[1].entries, 1u);

  s.strict = false;
  const uint8_t junk[] = {0xff, 0xc1};
  // Both junk bytes go in with one call and count as one error. The figures are then asked for
  // again, since st was filled before.
  s.d.decode(junk);
  st = state::decoder_stats(s.d);
  EXPECT_EQ(st.decode_errors, 1u);
  EXPECT_FALSE(st.last_error.empty());
}

}  // namespace
