// The road snapshot read from a decoded replicated state, built entry by
// entry through the decoder's own input, and the hash over it.
#include "scene/roads/state.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "road_state.hpp"

namespace {

using road_state_test::road_state;

// Ids are put as "7" then "3", so a reader that sorted by key would fail: the snapshot has to keep
// the order in which entries came.
TEST(ReadSnap, FieldsInEntryOrderWithDefaults) {
  auto s = road_state();
  s.put("settlements", "7", {{"owner", std::string("r1")}, {"x", 12.0}, {"z", -3.5}, {"level", 2.0},
                             {"colony", true}});
  // An entry with none of the fields the roads use still yields a settlement, with an empty owner,
  // zeros and false flags.
  s.put("settlements", "3", {{"name", std::string("Oak")}});  // nothing the roads read
  s.put("buildings", "b1", {{"type", std::string("hut")}, {"settlement", std::string("7")}, {"gx", 5.0},
                            {"gz", 6.0}, {"rot", 1.0}, {"form", 300.0}});
  s.put("buildings", "b2", {{"type", std::string("statue")}, {"settlement", std::string("7")}});
  s.put("buildings", "b3", {{"settlement", std::string("7")}});  // no type
  s.put("buildings", "b4", {{"type", std::string("wall")}, {"angle", 0.5}, {"len", 8.0}, {"form", -2.0}});
  s.put("tiles", "0,1", {{"owner", std::string("r1")}});
  s.put("tiles", "2,-1", {{"level", 3.0}});
  s.put("relations", "r1:r2", {{"status", std::string("ally")}});
  const roads::Snap snap = roads::read_snap(s.d);

  ASSERT_EQ(snap.settles.size(), 2u);
  EXPECT_EQ(snap.settles[0], (roads::Settle{"7", "r1", 12, -3.5, 2, true, false}));
  EXPECT_EQ(snap.settles[1], (roads::Settle{"3", "", 0, 0, 0, false, false}));
  // Four buildings went in and two come out: "statue" is no type the roads know and b3 has no
  // type, so both are skipped. The later indexes therefore mean b1 and b4.
  ASSERT_EQ(snap.blds.size(), 2u);
  EXPECT_EQ(snap.blds[0].kind, 0);
  // The form is clamped to 0..255, not wrapped: 300 becomes 255 here, and the wall's -2 becomes 0
  // below.
  EXPECT_EQ(snap.blds[0].form, 255);
  EXPECT_EQ(snap.blds[0].settlement, "7");
  EXPECT_EQ(snap.blds[0].gx, 5);
  EXPECT_EQ(snap.blds[0].rot, 1);
  EXPECT_EQ(snap.blds[0].angle, 0);
  EXPECT_EQ(snap.blds[1].kind, 4);
  EXPECT_EQ(snap.blds[1].form, 0);
  EXPECT_EQ(snap.blds[1].settlement, "");
  EXPECT_EQ(snap.blds[1].len, 8);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // A tile without an owner is kept with an empty one, unlike a building without a type, which is
  // left out.
  EXPECT_EQ(snap.tiles, (Pairs{{"0,1", "r1"}, {"2,-1", ""}}));
  EXPECT_EQ(snap.relations, (Pairs{{"r1:r2", "ally"}}));
}

TEST(ReadSnap, MissingRootMapsAndPlainEntriesContributeNothing) {
  // Only these two root maps exist, so buildings, tiles and relations must read as empty and not
  // fail.
  auto s = road_state({"settlements", "notes"});
  s.put("settlements", "1", {{"x", 1.0}});
  // A plain text entry in "notes" (map ref 2): read only as references.
  testwire::Stream w;
  w.to(2).byte(128).num(0).str("k").str("v");
  s.apply(w);
  const roads::Snap snap = roads::read_snap(s.d);
  EXPECT_EQ(snap.settles.size(), 1u);
  EXPECT_TRUE(snap.blds.empty());
  EXPECT_TRUE(snap.tiles.empty());
  EXPECT_TRUE(snap.relations.empty());
}

TEST(SnapHash, SeesWhatABuildDependsOnAndNothingElse) {
  auto s = road_state();
  s.put("settlements", "1", {{"owner", std::string("a")}, {"x", 5.0}});
  s.put("buildings", "b1", {{"type", std::string("hut")}, {"settlement", std::string("1")}, {"form", 1.0}});
  s.put("tiles", "0,0", {{"owner", std::string("a")}});
  const uint64_t h0 = roads::snap_hash(roads::read_snap(s.d));

  struct Change {
    const char* what;
    const char* map;
    const char* key;
    std::pair<std::string_view, viewtest::V> field;
    bool changes;
  };
  // The rows run in order on one state, so each builds on those before it. Rows marked false alter
  // something the hash leaves out, or, like the statue, something that never reaches the snapshot.
  const Change changes[] = {
      {"form", "buildings", "b1", {"form", 2.0}, false},
      {"hp", "buildings", "b1", {"hp", 0.5}, false},
      {"a settlement's name", "settlements", "1", {"name", std::string("Ash")}, false},
      {"a tile's level", "tiles", "0,0", {"level", 4.0}, false},
      {"an unknown building", "buildings", "b9", {"type", std::string("statue")}, false},
      {"rot", "buildings", "b1", {"rot", 1.0}, true},
      {"level", "settlements", "1", {"level", 2.0}, true},
      {"campsite", "settlements", "1", {"campsite", true}, true},
      {"a tile's owner", "tiles", "0,0", {"owner", std::string("b")}, true},
      {"a relation", "relations", "a:b", {"status", std::string("war")}, true},
  };
  uint64_t last = h0;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // Puts a single field and relies on the entry's others staying: if b1 lost its type here, it
    // would drop out of the snapshot and the "form" row would change the hash.
    s.put(c.map, c.key, {c.field});
    const uint64_t h = roads::snap_hash(roads::read_snap(s.d));
    EXPECT_EQ(h != last, c.changes);
    // Each hash is compared with the one just before it, not with h0; otherwise every row after
    // "rot" would count as a change.
    last = h;
  }
  // -0 and 0 differ, NaN is stable.
  roads::Snap a, b;
  a.settles = {{"1", "", 0.0, 0, 0, false, false}};
  b.settles = {{"1", "", -0.0, 0, 0, false, false}};
  // The two zeros compare equal as doubles and differ only in the sign bit, so the hash has to
  // work on the bits, not on the values.
  EXPECT_NE(roads::snap_hash(a), roads::snap_hash(b));
  // Both sides get the same NaN bits. Although NaN never equals itself, an unchanged snapshot
  // holding one must hash the same, or it would look changed at each read.
  a.settles[0].x = b.settles[0].x = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(roads::snap_hash(a), roads::snap_hash(b));
  // Text boundaries count: ("ab", "c") and ("a", "bc") differ.
  a.settles[0] = {"ab", "c", 0, 0, 0, false, false};
  // Run together, both pairs spell "abc"; only the closing byte after each text keeps them apart:
  // ab FF c FF against a FF bc FF.
  b.settles[0] = {"a", "bc", 0, 0, 0, false, false};
  EXPECT_NE(roads::snap_hash(a), roads::snap_hash(b));
}

// The hash of a known snapshot pins the byte layout: every field in its
// place, numbers as their eight little-endian bytes, texts closed by 0xFF.
TEST(SnapHash, AKnownSnapshot) {
  roads::Snap s;
  // The two settlements carry opposite flags, so swapping the flags' places in the layout would
  // change the hash.
  s.settles = {{"12", "realm-a", 1000.5, -3.25, 2, true, false}, {"7", "", 0, 0, 0, false, true}};
  // The form stays unset because the hash skips it; no value given here could alter the expected
  // number.
  roads::Bld b;
  b.kind = 3;
  b.settlement = "12";
  b.gx = 4;
  b.gz = -9;
  b.rot = 1;
  b.angle = 0.5;
  b.len = 3;
  s.blds = {b};
  s.tiles = {{"3,4", "realm-a"}};
  s.relations = {{"realm-a|realm-b", "ally"}};
  EXPECT_EQ(roads::snap_hash(s), 18406968284972920008ull);
}

}  // namespace
