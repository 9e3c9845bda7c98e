// The crowd's settings and their lifecycles: the soldier renderer rebuilt by
// set_variants, the people renderer rebuilt by people_setup, coats, the
// palette hand-over, battles and the impostor bake.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "crowd/crowd/crowd.hpp"
#include "tests/crowd/crowd/snapshot.hpp"

namespace {

// Copies the span into a vector, because std::span has no operator== and the tests compare against
// literal lists.
std::vector<float> span_vec(std::span<const float> s) { return {s.begin(), s.end()}; }

// Both ends are set before set_variants so the test shows what survives the rebuild: the level
// ends carry over, the shadow end falls back to 0.
TEST(Settings, SetVariantsKeepsTheLodEndsAndLosesTheShadowEnd) {
  crowd::Crowd c;
  c.set_lod_ends(std::vector<float>{30, 90});
  c.set_shadow_end(50);
  EXPECT_EQ(c.soldier_renderer().shadow_end(), 50);
  // Each variant keeps only its low eight bits: 256 becomes 0, 257 becomes 1 and -1 becomes 255.
  c.set_variants(std::vector<int32_t>{256, 257, 3, -1}, 2);
  EXPECT_EQ(c.soldier_renderer().shadow_end(), 0);
  EXPECT_EQ(span_vec(c.soldier_renderer().ends()), (std::vector<float>{30, 90}));
  const auto v = c.soldier_renderer().variants();
  EXPECT_EQ(std::vector<uint8_t>(v.begin(), v.end()), (std::vector<uint8_t>{0, 1, 3, 255}));
  EXPECT_EQ(c.soldier_renderer().lods(), 2u);

  c.set_variants({}, -3);  // a negative level count draws no mesh level
  EXPECT_EQ(c.soldier_renderer().lods(), 0u);
  // The other end of the range: a huge level count is held to kMaxLods and does not wrap when
  // narrowed.
  c.set_variants({}, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(c.soldier_renderer().lods(), soldiers::render::kMaxLods);
}

TEST(Settings, PeopleSetupResetsEndsAndBends) {
  crowd::Crowd c;
  c.people_ends(std::vector<float>{1, 2}, std::vector<float>{3}, 4, 5, false);  // no renderer yet: ignored
  c.people_bend(3, 9);
  EXPECT_FALSE(c.people_renderer().has_value());

  // The first setup creates the renderer with its defaults. The two calls made before it left no
  // trace, since none of their values show up below.
  c.people_setup({}, 3);
  ASSERT_TRUE(c.people_renderer().has_value());
  EXPECT_EQ(span_vec(c.people_renderer()->human_ends()), (std::vector<float>{15, 40, 100, 1500}));
  EXPECT_EQ(span_vec(c.people_renderer()->animal_ends()), (std::vector<float>{20, 260, 260}));
  EXPECT_EQ(c.people_renderer()->nearest(), 16u);
  EXPECT_EQ(c.people_renderer()->shadow_end(), 80);
  EXPECT_TRUE(c.people_renderer()->impostors());
  EXPECT_EQ(c.people_renderer()->bend_most(), 24u);
  EXPECT_EQ(c.people_renderer()->bend_end(), 40);

  // Negative counts are held at 0, here for the nearest count and for the bends. An empty list is
  // a real value: it clears the animal ends and does not keep the three defaults.
  c.people_ends(std::vector<float>{7}, std::vector<float>{}, -2, 11, false);
  c.people_bend(-5, 30);
  EXPECT_EQ(span_vec(c.people_renderer()->human_ends()), std::vector<float>{7});
  EXPECT_TRUE(c.people_renderer()->animal_ends().empty());
  EXPECT_EQ(c.people_renderer()->nearest(), 0u);
  EXPECT_EQ(c.people_renderer()->shadow_end(), 11);
  EXPECT_FALSE(c.people_renderer()->impostors());
  EXPECT_EQ(c.people_renderer()->bend_most(), 0u);
  EXPECT_EQ(c.people_renderer()->bend_end(), 30);

  // A second setup builds afresh, so the values just set are lost and the defaults return. The
  // level count of -1 is taken as 0.
  c.people_setup({}, -1);
  EXPECT_EQ(c.people_renderer()->levels(), 0u);
  EXPECT_EQ(c.people_renderer()->nearest(), 16u);
  EXPECT_EQ(c.people_renderer()->bend_most(), 24u);
}

TEST(Settings, CoatsPadTheTableAndReadUnsignedGroupsOfSix) {
  crowd::Crowd c;
  // Body 3 grows the table to four entries, with 0 to 2 left empty. Seven numbers make one coat of
  // six, and the incomplete second group is dropped.
  c.people_coats(3, std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(c.coats().size(), 4u);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(c.coats()[k].empty());
  ASSERT_EQ(c.coats()[3].size(), 1u);
  EXPECT_EQ(c.coats()[3][0], (crowd::Coat{1, 2, 3, 4, 5, 6}));

  // Signed input is reinterpreted modulo 2^32, so -1 reads as 4294967295 and -2 as 4294967294.
  c.people_coats(1, std::vector<int32_t>{-1, 0, 0, 0, 0, -2});
  EXPECT_EQ(c.coats()[1][0][0], 4294967295u);
  EXPECT_EQ(c.coats()[1][0][5], 4294967294u);

  // An empty list replaces the coats the body had, while its place in the table remains.
  c.people_coats(3, {});
  EXPECT_TRUE(c.coats()[3].empty());

  // Kinds the crowd does not have must not size the table.
  for (int64_t body : {int64_t{-1}, int64_t{7}, std::numeric_limits<int64_t>::max(),
                       std::numeric_limits<int64_t>::min()})
    c.people_coats(body, std::vector<int32_t>{1, 2, 3, 4, 5, 6});
  // Still the four entries that body 3 made: body 7 and the extreme values were refused before any
  // resize.
  EXPECT_EQ(c.coats().size(), 4u);
}

TEST(Settings, ThePaletteIsHandedOverOnceAfterEachChange) {
  crowd::Crowd c;
  // Before the first feed there is nothing to hand over.
  EXPECT_TRUE(c.take_palette().empty());
  crowd_test::Snapshot s;
  s.body("p:1", 0, 0, 0, 0, "Ann");
  crowd_test::feed(c, s);
  const std::size_t n = c.take_palette().size();
  EXPECT_GT(n, 0u);
  EXPECT_EQ(n, c.palette().size());
  // Taking the palette clears only the pending change. The palette itself stays readable through
  // palette(), as the size check above shows.
  EXPECT_TRUE(c.take_palette().empty());
  crowd_test::feed(c, s);  // the same colours: no change
  EXPECT_TRUE(c.take_palette().empty());
}

TEST(Settings, BattlesAndTheirLineHalf) {
  crowd::Crowd c;
  EXPECT_EQ(c.line_half(), 0.0f);
  c.spawn_battle(400, 10, 20, 0, 7);
  ASSERT_TRUE(c.battle().has_value());
  EXPECT_EQ(c.line_half(), 14.0f);
  EXPECT_EQ(c.battle()->soldiers().size(), 400u);
  c.spawn_battle(0, 0, 0, 0, 1);  // no soldiers: the battle stays
  c.spawn_battle(-5, 0, 0, 0, 1);
  EXPECT_EQ(c.battle()->soldiers().size(), 400u);
  // A positive count replaces the running battle, and line_half follows the new one.
  c.spawn_battle(1001, 0, 0, 0, 1);
  EXPECT_EQ(c.line_half(), 42.0f);
}

TEST(Settings, TheGroundIsCopiedAndABattleKeepsItsOwn) {
  crowd::Crowd c;
  // A grid of side 3 has 3 * 3 = 9 heights. The water list is shorter and keeps its own length.
  c.set_ground(std::vector<float>(9, 2.0f), std::vector<float>(3, 0.0f), 1, 2, 4, 3);
  EXPECT_EQ(c.battle_ground().heights.size(), 9u);
  EXPECT_EQ(c.battle_ground().water.size(), 3u);
  EXPECT_EQ(c.battle_ground().n, 3u);
  c.spawn_battle(400, 5, 5, 0, 1);
  // Emptying the crowd's ground after the spawn must not reach the battle, which still has its
  // nine heights. The side of -8 counts as 0.
  c.set_ground({}, {}, 0, 0, 0, -8);
  EXPECT_EQ(c.battle_ground().n, 0u);
  EXPECT_EQ(c.battle()->ground().heights.size(), 9u);
}

TEST(Settings, ImpostorBakeOfAZeroTable) {
  crowd::Crowd c;
  const std::vector<float> bake = c.impostor_bake();
  // 180 records of three floats each.
  ASSERT_EQ(bake.size(), 540u);
  for (std::size_t i = 0; i < 180; ++i) {
    SCOPED_TRACE(i);
    // The divisions are on integers and must come before the cast. Record 125 gives 125 / 90 = 1
    // and 125 / 30 % 3 = 4 % 3 = 1, so it reads (1, 1, 0).
    EXPECT_EQ(bake[3 * i], static_cast<float>(i / 90));
    EXPECT_EQ(bake[3 * i + 1], static_cast<float>(i / 30 % 3));
    EXPECT_EQ(bake[3 * i + 2], 0.0f);
  }
}

}  // namespace
