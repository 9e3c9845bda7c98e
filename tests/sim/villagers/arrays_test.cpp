// The villager arrays of the bodies snapshot.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/villagers/arrays.hpp"

namespace villagers {
namespace {

TEST(Arrays, StateNumbers) {
  const std::pair<uint8_t, int32_t> cases[] = {{state::kIdle, 0}, {state::kSeated, 1}, {state::kLaden, 2},
                                               {state::kDown, 3}, {0, 10},           {work::kCast, 17},
                                               {10, 20},          {work::kNone, 0}};
  for (const auto& [code, number] : cases) EXPECT_EQ(snapshot_state(code), number) << int(code);
}

TEST(Arrays, ItemTexts) {
  EXPECT_EQ(item_name(item::kAxe), "axe");
  EXPECT_EQ(item_name(item::kPick), "pick");
  EXPECT_EQ(item_name(item::kPot), "pot");
  EXPECT_EQ(item_name(item::kPole), "pole");
  EXPECT_EQ(item_name(4), "");
  EXPECT_EQ(item_name(item::kNone), "");
}

TEST(Arrays, ParallelPerVillagerAndOwnLists) {
  const std::vector<Shown> shown = {
      {"vil:a:0", "farm", 1.5, 2.25, -3, 0.1, item::kPot, load::kNone, work::kFarmPot},
      {"vil:b:c:7", "fisher", 8192.000000001, 0, 1e40, -7.5, item::kNone, load::kFish, state::kDown},
  };
  const std::vector<std::string> work = {"vil:a:0"};
  const std::vector<std::string> hide = {"cit:x:1", "cit:x:2"};
  const Arrays a = pack(shown, work, hide);
  EXPECT_EQ(a.keys, (std::vector<std::string>{"vil:a:0", "vil:b:c:7"}));
  ASSERT_EQ(a.xforms.size(), 8u);
  EXPECT_EQ(a.xforms[0], 1.5f);
  EXPECT_EQ(a.xforms[1], 2.25f);
  EXPECT_EQ(a.xforms[2], -3.0f);
  EXPECT_EQ(a.xforms[3], static_cast<float>(0.1));
  EXPECT_EQ(a.xforms[4], 8192.0f);
  EXPECT_TRUE(std::isinf(a.xforms[6]));
  EXPECT_EQ(a.xforms[7], -7.5f);
  EXPECT_EQ(a.states, (std::vector<int32_t>{12, 3}));
  EXPECT_EQ(a.items, (std::vector<std::string>{"pot", ""}));
  EXPECT_EQ(a.loads, (std::vector<int32_t>{0, 6}));
  EXPECT_EQ(a.trades, (std::vector<std::string>{"farm", "fisher"}));
  EXPECT_EQ(a.work, work);
  EXPECT_EQ(a.hide, hide);

  // Nothing shown: the six per-villager arrays are empty, the two lists
  // are what the step left.
  const Arrays e = pack({}, work, hide);
  EXPECT_TRUE(e.keys.empty() && e.xforms.empty() && e.states.empty() && e.items.empty() && e.loads.empty() &&
              e.trades.empty());
  EXPECT_EQ(e.work, work);
  EXPECT_EQ(e.hide, hide);
  EXPECT_EQ(kArrayKeys.front(), "vil_keys");
  EXPECT_EQ(kArrayKeys.back(), "vil_hide");
}

}  // namespace
}  // namespace villagers
