/*
 * Checks the functions that turn a decoded state into plain records such as buildings,
 * settlements, the player's own data and fires. A test puts entries into a State, calls a view on
 * its decoder s.d and compares the result. The lists come back in the order the entries were put,
 * so the tests index them by position, and entries that lack what a view needs are left out. The
 * last test needs no state: it checks the cache of base heights on hand-made buildings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "netclient/views/records.hpp"
#include "sim/settlement/buildings.hpp"
#include "state_builder.hpp"

namespace {

using namespace viewtest;
using settlement::BuildingType;

// The views hold a rectangle as four floats in the order x0, z0, x1, z1, so the reference
// rectangle is narrowed the same way before an exact comparison.
std::array<float, 4> narrow(const settlement::Rect& r) {
  return {static_cast<float>(r.x0), static_cast<float>(r.z0), static_cast<float>(r.x1), static_cast<float>(r.z1)};
}

// Case matters in the key lookup, and a root field that is a number or does not exist gives none
// instead of an error.
TEST(MapRef, FindsAReferenceEntryOnly) {
  State s;
  s.put("players", "a", {});
  EXPECT_TRUE(zelk::map_ref(s.d, "players", "a"));
  EXPECT_FALSE(zelk::map_ref(s.d, "players", "b"));
  EXPECT_FALSE(zelk::map_ref(s.d, "players", "A"));
  EXPECT_FALSE(zelk::map_ref(s.d, "seed", "a")) << "not a reference";
  EXPECT_FALSE(zelk::map_ref(s.d, "nope", "a"));
  // A map of texts has the key, but no reference under it.
  schema::Types t = game_types();
  // Index 1 has to be the players field, and the patch below writes to refId 1, which has to be
  // the players map, the only one this State is given.
  t[kRoot].fields[1].kind = FieldKind::map(ChildKind::primitive(Prim::String));
  State p(t, {"players"});
  testwire::Stream st;
  st.to(1).byte(128).num(0).str("a").str("text");
  p.apply(st);
  EXPECT_FALSE(zelk::map_ref(p.d, "players", "a"));
}

// Seven records go in and five come out: the type castle is unknown and the record "none" has no
// type, so both are dropped.
TEST(Structures, WallsHutsAndUnknownKinds) {
  State s;
  s.put("buildings", "w1", {{"type", "wall"}, {"gx", 3.0}, {"gz", 4.0}, {"angle", 0.5}, {"len", 6.0},
                            {"settlement", "s1"}, {"y", 2.5}, {"hp", 0.5}});
  s.put("buildings", "w0", {{"type", "wall"}, {"gx", 3.0}, {"gz", 4.0}, {"angle", 0.5}, {"len", 0.0}});
  s.put("buildings", "h", {{"type", "hut"}, {"gx", 10.0}, {"gz", 20.0}, {"rot", 1.0}});
  s.put("buildings", "r0", {{"type", "range"}, {"gx", 1.0}, {"gz", 1.0}});
  s.put("buildings", "r1", {{"type", "range"}, {"gx", 1.0}, {"gz", 1.0}, {"form", 1.0}});
  s.put("buildings", "odd", {{"type", "castle"}, {"gx", 1.0}});
  s.put("buildings", "none", {{"gx", 1.0}});
  const auto list = zelk::structures(s.d);
  ASSERT_EQ(list.size(), 5u);

  const auto& wall = list[0];
  EXPECT_EQ(wall.key, "w1");
  EXPECT_EQ(wall.kind, "wall");
  EXPECT_TRUE(wall.wall);
  // A wall's rectangle holds its two end points, start first. With gx 3 and a start at x 6, a
  // build cell is 2 wide.
  const auto ends = settlement::wall_ends(3, 4, 0.5, 6);
  EXPECT_EQ(wall.rect, (std::array<float, 4>{static_cast<float>(ends.sx), static_cast<float>(ends.sz),
                                             static_cast<float>(ends.ex), static_cast<float>(ends.ez)}));
  EXPECT_EQ(wall.rect[0], 6.0f) << "the start is the cell times the build cell";
  EXPECT_EQ(wall.settlement, "s1");
  EXPECT_EQ(wall.y, 2.5f);
  EXPECT_EQ(wall.hp, 0.5f);

  // A wall of length 0 is an ordinary building of kind wall.
  const auto& stub = list[1];
  EXPECT_FALSE(stub.wall);
  // The record's angle of 0.5 is not handed to the expected placement, so the stub's rectangle
  // must not depend on it.
  settlement::Placed p;
  p.kind = BuildingType::kWall;
  p.gx = 3;
  p.gz = 4;
  EXPECT_EQ(stub.rect, narrow(settlement::standing_rect(p)));
  EXPECT_EQ(stub.hp, 1.0f) << "missing hp is full health";
  EXPECT_EQ(stub.y, 0.0f);
  EXPECT_EQ(stub.settlement, "");

  p = {};
  p.kind = BuildingType::kHut;
  p.gx = 10;
  p.gz = 20;
  p.rot = 1;
  EXPECT_EQ(list[2].rect, narrow(settlement::standing_rect(p)));
  // The form decides the rectangle of a range.
  EXPECT_NE(list[3].rect, list[4].rect);
  // The reset matters here: rot 1 from the hut would otherwise carry over to the range, whose
  // record has no rot.
  p = {};
  p.kind = BuildingType::kRange;
  p.gx = 1;
  p.gz = 1;
  p.form = 1;
  EXPECT_EQ(list[4].rect, narrow(settlement::standing_rect(p)));
}

// Numbers beyond the float range narrow as a float store would (to an
// infinity), never by an undefined cast.
TEST(Records, NumbersBeyondTheFloatRangeNarrowToInfinities) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  State s;
  // 1e39 is past the largest float, about 3.4e38, while 1e300 times the build cell is still finite
  // as a double. The infinities therefore arise in the narrowing and not in the arithmetic before
  // it.
  s.put("buildings", "h", {{"type", "hut"}, {"gx", 1e300}, {"gz", -1e300}, {"y", 1e39}, {"hp", -1e300}});
  s.put("buildings", "w", {{"type", "wall"}, {"gx", -1e300}, {"gz", 1.0}, {"len", 6.0}});
  s.put("settlements", "far", {{"name", "Far"}, {"x", 1e300}, {"z", -3.4028235e38}, {"level", 1.0}});
  const auto list = zelk::structures(s.d);
  ASSERT_EQ(list.size(), 2u);
  // At 1e300 the size of a hut is far below the spacing of doubles, so both corners are the same
  // number and narrow to the same infinity.
  EXPECT_EQ(list[0].rect, (std::array<float, 4>{kInf, -kInf, kInf, -kInf}));
  EXPECT_EQ(list[0].y, kInf);
  EXPECT_EQ(list[0].hp, -kInf);
  EXPECT_EQ(list[1].rect[0], -kInf);
  // gz 1 times a build cell of 2 gives 2: one huge coordinate leaves the other intact.
  EXPECT_EQ(list[1].rect[1], 2.0f);
  const auto places = zelk::settlements(s.d);
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0].x, kInf);
  EXPECT_EQ(places[0].z, -std::numeric_limits<float>::max()) << "just past the largest float rounds back to it";
}

TEST(Settlements, NamesPositionsAndLevels) {
  State s;
  s.put("settlements", "a", {{"name", "Oak"}, {"ownerName", "Ana"}, {"x", 10.5}, {"z", 20.0}, {"level", 3.0}});
  // An empty name falls back to the owner's name just as a missing one does, and level 300 is held
  // at 255, the top of a uint8_t.
  s.put("settlements", "b", {{"name", ""}, {"ownerName", "Bo"}, {"x", 1.0}, {"z", 2.0}, {"level", 300.0}});
  s.put("settlements", "c", {{"ownerName", "Cy"}, {"x", 1.0}, {"z", 2.0}, {"level", -4.0}});
  // Without x or without z a settlement has no position and is left out, so six records give four.
  s.put("settlements", "noz", {{"name", "X"}, {"x", 1.0}});
  s.put("settlements", "nox", {{"name", "X"}, {"z", 1.0}});
  // With neither name the result is an empty text, and level 2.9 is cut to 2, not rounded.
  s.put("settlements", "d", {{"x", 1.0}, {"z", 2.0}, {"level", 2.9}});
  const auto list = zelk::settlements(s.d);
  ASSERT_EQ(list.size(), 4u);
  struct Want {
    const char *key, *name;
    float x, z;
    uint8_t level;
  };
  const Want want[] = {{"a", "Oak", 10.5f, 20, 3}, {"b", "Bo", 1, 2, 255}, {"c", "Cy", 1, 2, 0}, {"d", "", 1, 2, 2}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].key, want[i].key);
    EXPECT_EQ(list[i].name, want[i].name);
    EXPECT_EQ(list[i].x, want[i].x);
    EXPECT_EQ(list[i].z, want[i].z);
    EXPECT_EQ(list[i].level, want[i].level);
  }
}

TEST(Me, PlayerMountAndFighter) {
  State s;
  EXPECT_FALSE(zelk::me(s.d, "sid"));
  s.put("players", "sid", {{"userId", "u1"}, {"cls", "scout"}, {"dead", true}});
  auto m = zelk::me(s.d, "sid");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->user_id, "u1");
  EXPECT_EQ(m->cls, "scout");
  EXPECT_TRUE(m->dead);
  // While no mount exists its values are none rather than 0, so a caller can tell a missing mount
  // from a bond of 0.
  EXPECT_FALSE(m->riding);
  EXPECT_FALSE(m->bond);
  EXPECT_FALSE(m->mount_yaw);
  EXPECT_FALSE(m->fighter);

  // The player's own mount is keyed by the user id, not the session id.
  s.put("mounts", "sid", {{"bond", 9.0}, {"yaw", 9.0}});
  s.put("mounts", "u1", {{"bond", 0.75}, {"yaw", 1.5}});
  // An entry with no fields is enough: being present under the user id is what makes the player a
  // fighter.
  s.put("fighters", "u1", {});
  // This put names riding alone. The earlier userId must survive it, since the mount and the
  // fighter are found through u1.
  s.put("players", "sid", {{"riding", true}});
  m = zelk::me(s.d, "sid");
  EXPECT_EQ(m->bond, 0.75);
  EXPECT_EQ(m->mount_yaw, 1.5);
  EXPECT_TRUE(m->fighter);
  EXPECT_TRUE(m->riding);

  // A mount without the fields gives none for them.
  s.put("mounts", "u1", {{"bond", Unset{}}});
  m = zelk::me(s.d, "sid");
  // Unset clears bond alone; yaw keeps its 1.5 because put changes just the fields it names.
  EXPECT_FALSE(m->bond);
  EXPECT_EQ(m->mount_yaw, 1.5);
}

TEST(Counts, RootCollectionsInTypeOrder) {
  // Maps not named here stay unset and do not appear in the counts, whereas fighters is present
  // but empty and is listed with 0.
  State s(game_types(), {"players", "buildings", "fighters"});
  s.put("players", "a", {}).put("players", "b", {});
  s.put("buildings", "x", {});
  // seed is a number and no collection, so it must be absent from the result.
  s.root("seed", 4.0);
  // An array of three items and a structure reference.
  testwire::Stream st;
  const uint32_t tags = s.next_ref(), hero = s.next_ref();
  // hero gets a refId but no fields are written for it; the reference is still listed, with 0
  // entries.
  st.field(128, s.root_index("tags")).num(tags).field(128, s.root_index("hero")).num(hero);
  st.to(tags).byte(128).num(0).str("a").byte(128).num(1).str("b").byte(128).num(2).str("c");
  s.apply(st);
  const auto c = zelk::counts(s.d);
  std::vector<std::pair<std::string, uint64_t>> got;
  for (const auto& e : c) got.emplace_back(e.name, e.entries);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint64_t>>{
                     {"players", 2}, {"buildings", 1}, {"fighters", 0}, {"tags", 3}, {"hero", 0}}));
}

TEST(Buildings, KindsLevelsAndForms) {
  State s;
  s.put("settlements", "s1", {{"level", 3.0}});
  s.put("settlements", "camp", {{"level", 3.0}, {"campsite", true}});
  s.put("buildings", "f1", {{"type", "campfire"}, {"settlement", "s1"}, {"gx", 1.0}, {"gz", 2.0}, {"rot", 3.0},
                            {"angle", 0.25}, {"y", 4.5}, {"pad", 5.5}});
  s.put("buildings", "f2", {{"type", "campfire"}, {"settlement", "camp"}});
  s.put("buildings", "f3", {{"type", "campfire"}, {"settlement", "gone"}});
  // The hut's settlement has level 3, yet the hut reports 0. Its form of 700 is held at 255, and
  // the wall's form of -3 at 0.
  s.put("buildings", "h", {{"type", "hut"}, {"settlement", "s1"}, {"form", 700.0}});
  s.put("buildings", "w", {{"type", "wall"}, {"len", 4.0}, {"form", -3.0}});
  s.put("buildings", "x", {{"type", "castle"}});
  s.put("buildings", "n", {{"gx", 1.0}});
  const auto list = zelk::buildings(s.d);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].kind, BuildingType::kCampfire);
  EXPECT_EQ(list[0].level, 3);
  EXPECT_EQ(list[0].gx, 1);
  EXPECT_EQ(list[0].gz, 2);
  EXPECT_EQ(list[0].rot, 3);
  EXPECT_EQ(list[0].angle, 0.25);
  EXPECT_EQ(list[0].y, 4.5);
  EXPECT_EQ(list[0].pad, 5.5);
  EXPECT_EQ(list[1].level, 0) << "a campsite counts as level 0";
  EXPECT_EQ(list[2].level, 0) << "an unknown settlement";
  EXPECT_EQ(list[3].kind, BuildingType::kHut);
  EXPECT_EQ(list[3].level, 0) << "only campfires carry a level";
  EXPECT_EQ(list[3].form, 255);
  EXPECT_EQ(list[4].kind, BuildingType::kWall);
  EXPECT_EQ(list[4].len, 4);
  EXPECT_EQ(list[4].form, 0);
}

TEST(WarmFires, CampfiresDamageAndLonghouseHearths) {
  State s;
  s.put("settlements", "big", {{"x", 0.0}, {"z", 0.0}, {"level", 2.0}});
  s.put("settlements", "small", {{"x", 0.0}, {"z", 0.0}, {"level", 1.0}});
  // A campfire burns at 0.8 despite its damage: hp 0.1 does not raise it to the 1.0 of a burning
  // building.
  s.put("buildings", "fire", {{"type", "campfire"}, {"gx", 5.0}, {"gz", 5.0}, {"hp", 0.1}});
  // The limit for burning lies between 0.96, which burns, and 0.97, which does not; a missing hp
  // counts as full health.
  s.put("buildings", "burning", {{"type", "hut"}, {"gx", 10.0}, {"gz", 10.0}, {"hp", 0.96}});
  s.put("buildings", "whole", {{"type", "hut"}, {"gx", 20.0}, {"gz", 20.0}, {"hp", 0.97}});
  s.put("buildings", "fresh", {{"type", "hut"}, {"gx", 20.0}, {"gz", 20.0}});
  // The settlement's level decides whether a longhouse has a hearth: level 2 gives one, level 1
  // does not. The fire sits 5 above the ground with strength 0.6.
  s.put("buildings", "hall", {{"type", "longhouse"}, {"settlement", "big"}, {"gx", 30.0}, {"gz", 30.0}});
  s.put("buildings", "hall2", {{"type", "longhouse"}, {"settlement", "small"}, {"gx", 40.0}, {"gz", 40.0}});
  s.put("buildings", "wallfire", {{"type", "wall"}, {"gx", 2.0}, {"gz", 0.0}, {"len", 4.0}, {"hp", 0.2}});
  int samples = 0;
  // The height weighs x and z differently, so swapped coordinates would show in the y of the
  // wall's fire.
  const auto ground = [&samples](double x, double z) {
    ++samples;
    return x + 2 * z;
  };
  const auto fires = zelk::warm_fires(s.d, ground);
  EXPECT_EQ(samples, 4) << "the ground is sampled under fires only";
  const auto structs = zelk::structures(s.d);
  auto centre = [&](std::string_view key) {
    // The middle is worked out in float from the narrowed rectangle and only then widened to
    // double. The comparisons below are exact, so a sum in double could differ in the last bits.
    for (const auto& st : structs)
      if (st.key == key)
        return std::pair<double, double>((st.rect[0] + st.rect[2]) * 0.5f, (st.rect[1] + st.rect[3]) * 0.5f);
    ADD_FAILURE() << key;
    return std::pair<double, double>();
  };
  struct Want {
    const char* key;
    double lift, strength;
  };
  const Want want[] = {{"fire", 0, 0.8}, {"burning", 0, 1.0}, {"hall", 5, 0.6}, {"wallfire", 0, 1.0}};
  ASSERT_EQ(fires.size(), std::size(want));
  for (size_t i = 0; i < fires.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    const auto [cx, cz] = centre(want[i].key);
    EXPECT_EQ(fires[i].x, cx);
    EXPECT_EQ(fires[i].z, cz);
    EXPECT_EQ(fires[i].y, ground(cx, cz) + want[i].lift);
    EXPECT_EQ(fires[i].strength, want[i].strength);
  }
  // The start is 2 cells of 2, so x 4; with no angle the wall of length 4 runs on to x 8, and the
  // middle is 6.
  EXPECT_EQ(fires[3].x, 6.0) << "a wall run burns at the middle of its ends";
}

TEST(BaseHeights, CachedPerRecordWithTheFormInTheKey) {
  int calls = 0;
  // Counting the calls is how the test tells a cached base from a computed one.
  const auto ground = [&calls](double, double z) {
    ++calls;
    return 0.1 * z;
  };
  walker::Building legacy;
  legacy.kind = BuildingType::kRange;
  legacy.gx = 2;
  legacy.gz = 2;
  legacy.form = 0;
  walker::Building modern = legacy;
  modern.form = 1;

  zelk::BaseHeights cache;
  EXPECT_NE(zelk::BaseHeights::key(legacy), zelk::BaseHeights::key(modern));
  // The pairs keep the order and the repeats of the input, while the cache holds one entry for the
  // two equal records.
  const auto pairs = cache.with_bases({legacy, modern, legacy}, ground);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(pairs[0].second, walker::Solids::base_of(legacy, ground));
  EXPECT_EQ(pairs[1].second, walker::Solids::base_of(modern, ground));
  EXPECT_NE(pairs[0].second, pairs[1].second) << "the longer range reaches higher ground";
  EXPECT_EQ(pairs[2].second, pairs[0].second);

  // The base_of calls above went through the same ground function, so the count must start again
  // at 0.
  calls = 0;
  cache.with_bases({legacy, modern}, ground);
  EXPECT_EQ(calls, 0) << "unchanged records sample no terrain";
  cache.clear();
  cache.base(legacy, ground);
  EXPECT_GT(calls, 0);

  // Every field of the record is part of the key.
  walker::Building b = legacy;
  const uint64_t k0 = zelk::BaseHeights::key(b);
  // The double fields are changed one at a time, each on a fresh copy. A new double field of
  // Building must be added to this list by hand, or the test cannot notice that the key ignores
  // it. Level and kind follow below, and form was compared at the start.
  for (double walker::Building::*m : {&walker::Building::gx, &walker::Building::gz, &walker::Building::rot,
                                      &walker::Building::angle, &walker::Building::len, &walker::Building::y,
                                      &walker::Building::pad}) {
    walker::Building c = b;
    c.*m += 1;
    EXPECT_NE(zelk::BaseHeights::key(c), k0);
  }
  walker::Building c = b;
  c.level = 1;
  EXPECT_NE(zelk::BaseHeights::key(c), k0);
  c = b;
  c.kind = BuildingType::kHut;
  EXPECT_NE(zelk::BaseHeights::key(c), k0);
}

}  // namespace
