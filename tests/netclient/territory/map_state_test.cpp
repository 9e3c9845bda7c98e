// The territory map's inputs read from a decoded state, and the map's
// answers over states written through the decoder: one fixture state per
// attack rule, the own realm, claims, homes, roads and trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netclient/territory/map_state.hpp"
#include "sim/map/hex.hpp"
#include "sim/territory/map.hpp"
#include "sim/territory/roads.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/netclient/views/state_builder.hpp"

namespace {

using namespace viewtest;

// These values are the keys of the schema's types and the targets of its references; the root must
// be 0, the ref type the fixture starts from.
enum MapType : uint32_t { kMapRoot = 0, kMapPlayer, kMapTile, kMapSettlement, kMapRelation, kMapBattle };

// The root and record types of the territory, with the fields the map reads
// among others.
schema::Types map_types() {
  schema::Types t;
  // The order is relied on: MissingAndMistypedCollectionsReadEmpty changes fields by index, 2 for
  // "tiles" and 4 for "relations".
  t[kMapRoot].fields = {{"seed", num_kind()},
                        {"players", FieldKind::map(ChildKind::reference(kMapPlayer))},
                        {"tiles", FieldKind::map(ChildKind::reference(kMapTile))},
                        {"settlements", FieldKind::map(ChildKind::reference(kMapSettlement))},
                        {"relations", FieldKind::map(ChildKind::reference(kMapRelation))},
                        {"battles", FieldKind::map(ChildKind::reference(kMapBattle))}};
  t[kMapPlayer].fields = {{"name", text_kind()}, {"userId", text_kind()}, {"realm", text_kind()}, {"x", num_kind()}};
  t[kMapTile].fields = {{"owner", text_kind()}, {"settlement", text_kind()}, {"since", num_kind()}};
  // Also addressed by index further down: 0 is "name", 3 is "x" and 7 is "colony".
  t[kMapSettlement].fields = {{"name", text_kind()},  {"ownerName", text_kind()}, {"owner", text_kind()},
                              {"x", num_kind()},      {"z", num_kind()},          {"level", num_kind()},
                              {"campsite", bool_kind()}, {"colony", bool_kind()}, {"safeUntil", num_kind()}};
  t[kMapRelation].fields = {{"status", text_kind()}, {"since", num_kind()}};
  t[kMapBattle].fields = {{"attacker", text_kind()}, {"defender", text_kind()}, {"hex", text_kind()}};
  return t;
}

// The list names the root maps that the state starts with; a map left out of it is absent, which a
// later test uses.
State map_state() {
  return State(map_types(), {"players", "tiles", "settlements", "relations", "battles"});
}

// The current time in milliseconds: kNow + 61000 is 61 s ahead.
constexpr double kNow = 1.7e12;

// Realm "1" (session "me") borders realm "2" at hex (5, 5) through its own
// hex (5, 6), the last neighbour of (5, 5). Nothing else stands in the way.
State border_state() {
  State s = map_state();
  // Put in before "me", so the own player has to be found by session id and not by being first.
  s.put("players", "other", {{"userId", "9"}});
  s.put("players", "me", {{"userId", "u1"}, {"realm", "1"}});
  s.put("tiles", "5,5", {{"owner", "2"}, {"settlement", "s2"}});
  s.put("tiles", "5,6", {{"owner", "1"}, {"settlement", "s1"}});
  // Also realm 2's, but with no hex of realm 1 next to it: the target of the "not bordering" case.
  s.put("tiles", "9,9", {{"owner", "2"}, {"settlement", "s2"}});
  const map::hex::Point home = map::hex::hex_center(5, 5);
  // Realm 2's home stands on the hex itself: the map never refuses a hex
  // for being a home tile.
  s.put("settlements", "s2", {{"owner", "2"}, {"x", home.x}, {"z", home.z}, {"safeUntil", 0.0}});
  s.put("settlements", "s1", {{"owner", "1"}, {"x", 10.0}, {"z", 10.0}});
  return s;
}

// Reads the state afresh as session "me" and returns the refusal for hex (q, r). An empty text
// means the attack is allowed; "none" is the answer for a hex nobody holds or the realm's own.
std::string attack(State& s, int64_t q, int64_t r) {
  const territory::MapState m = zelk::read_map_state(s.d, "me");
  return territory::attack_problem(&m, q, r, kNow);
}

TEST(MapAttack, OneStatePerRule) {
  struct Case {
    const char* rule;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    void (*change)(State&);
    int64_t q, r;
    std::string text;
  };
  // Each row changes the border state, where (5, 5) may be attacked. The minutes left are rounded
  // up: 61000 ms is a little over one minute and reads as 2.
  const Case cases[] = {
      {"allowed: no relation counts as a declaration of war", [](State&) {}, 5, 5, ""},
      {"allowed when already at war", [](State& s) { s.put("relations", "1:2", {{"status", "war"}}); }, 5, 5, ""},
      {"unheld hex", [](State&) {}, 7, 7, "none"},
      {"own hex", [](State&) {}, 5, 6, "none"},
      {"allies", [](State& s) { s.put("relations", "1:2", {{"status", "ally"}}); }, 5, 5,
       "You're allies. End the alliance to attack them."},
      {"not bordering", [](State&) {}, 9, 9,
       "You can only attack land that borders yours: claim your way to their border first"},
      {"regrouping, 61 s left: 2 minutes",
       [](State& s) { s.put("settlements", "s2", {{"safeUntil", kNow + 61000}}); }, 5, 5,
       "They just lost land and are regrouping (safe for 2 more minutes)"},
      {"regrouping over the latest settlement of the owner",
       [](State& s) {
         // Realm 2 now has safe times of 0, kNow + 179999 and kNow - 5. The latest counts, though
         // it is neither first nor last, and 179999 ms rounds up to 3 minutes.
         s.put("settlements", "s2b", {{"owner", "2"}, {"safeUntil", kNow + 3 * 60000 - 1}});
         s.put("settlements", "s2c", {{"owner", "2"}, {"safeUntil", kNow - 5}});
       },
       5, 5, "They just lost land and are regrouping (safe for 3 more minutes)"},
      {"safe until now: over", [](State& s) { s.put("settlements", "s2", {{"safeUntil", kNow}}); }, 5, 5, ""},
      {"battle cap",
       [](State& s) {
         // Four battles between realms 7 and 8. Neither side of the attack takes part, so only
         // their number can refuse it.
         for (const char* k : {"b1", "b2", "b3", "b4"}) s.put("battles", k, {{"attacker", "7"}, {"defender", "8"}});
       },
       5, 5, "4 battles are already underway"},
      {"own realm fighting", [](State& s) { s.put("battles", "b", {{"attacker", "6"}, {"defender", "1"}}); }, 5, 5,
       "Your realm is already fighting a battle"},
      {"both fighting: the own realm's text wins",
       [](State& s) {
         // Both refusals apply here, the own realm attacking and the owner defending, so the row
         // fixes which is looked at first.
         s.put("battles", "b", {{"attacker", "1"}, {"defender", "6"}});
         s.put("battles", "c", {{"attacker", "2"}, {"defender", "7"}});
       },
       5, 5, "Your realm is already fighting a battle"},
      {"owner defending", [](State& s) { s.put("battles", "b", {{"attacker", "7"}, {"defender", "2"}}); }, 5, 5,
       "They are already defending another battle"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so changes do not add up.
    State s = border_state();
    c.change(s);
    EXPECT_EQ(attack(s, c.q, c.r), c.text) << c.rule;
  }
}

TEST(MapState, TheOwnRealm) {
  struct Case {
    const char* what;
    void (*change)(State&);
    std::string me;
  };
  // The realm comes first, then the user id, then an empty text. An empty realm counts as none.
  const Case cases[] = {
      {"the realm", [](State& s) { s.put("players", "me", {{"userId", "17"}, {"realm", "4"}}); }, "4"},
      {"an empty realm: the user id", [](State& s) { s.put("players", "me", {{"userId", "17"}, {"realm", ""}}); },
       "17"},
      {"no realm: the user id", [](State& s) { s.put("players", "me", {{"userId", "17"}}); }, "17"},
      {"neither", [](State& s) { s.put("players", "me", {{"x", 3.0}}); }, ""},
      {"no entry under the session id", [](State& s) { s.put("players", "you", {{"realm", "4"}}); }, ""},
  };
  for (const Case& c : cases) {
    State s = map_state();
    c.change(s);
    const territory::MapState m = zelk::read_map_state(s.d, "me");
    EXPECT_EQ(m.me, c.me) << c.what;
    // Both ways to ask for the own realm must agree.
    EXPECT_EQ(territory::realm(&m), c.me) << c.what;
  }
}

TEST(MapState, RecordsFieldsAndDefaults) {
  State s = map_state();
  s.put("tiles", "1,2", {{"owner", "3"}, {"settlement", "a"}});
  // A record with no field set still gives an entry, with each field at its default.
  s.put("tiles", "1,3", {});
  s.put("settlements", "a", {{"name", "Ash"}, {"ownerName", "Bo"}, {"owner", "3"}, {"x", 5.5}, {"z", -2.0},
                             {"level", 2.0}, {"campsite", true}, {"colony", true}, {"safeUntil", 99.0}});
  s.put("settlements", "b", {});
  s.put("relations", "3:4", {{"status", "ally"}});
  s.put("relations", "3:5", {});
  s.put("battles", "x", {{"attacker", "3"}, {"defender", "4"}});
  s.put("battles", "y", {});
  const territory::MapState m = zelk::read_map_state(s.d, "me");
  ASSERT_EQ(m.tiles.size(), 2u);
  EXPECT_EQ(m.tiles[0].key, "1,2");
  EXPECT_EQ(m.tiles[0].owner, "3");
  EXPECT_EQ(m.tiles[0].settlement, "a");
  EXPECT_EQ(m.tiles[1].owner, "");
  ASSERT_EQ(m.settlements.size(), 2u);
  // Entries keep the order they were put in, so index 0 is "a" with all its fields and index 1 is
  // the bare "b".
  const territory::Settlement& a = m.settlements[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.name, "Ash");
  EXPECT_EQ(a.owner_name, "Bo");
  EXPECT_EQ(a.owner, "3");
  EXPECT_EQ(a.x, 5.5);
  EXPECT_EQ(a.z, -2.0);
  EXPECT_EQ(a.level, 2.0);
  EXPECT_TRUE(a.campsite);
  EXPECT_TRUE(a.colony);
  EXPECT_EQ(a.safe_until, 99.0);
  const territory::Settlement& b = m.settlements[1];
  // Name and level can be told absent from empty or zero; owner, position and safe time cannot,
  // and fall back to an empty text or 0.
  EXPECT_EQ(b.name, std::nullopt);
  EXPECT_EQ(b.level, std::nullopt);
  EXPECT_EQ(b.owner, "");
  EXPECT_EQ(b.x, 0.0);
  EXPECT_EQ(b.safe_until, 0.0);
  EXPECT_FALSE(b.colony || b.campsite);
  ASSERT_EQ(m.relations.size(), 2u);
  EXPECT_EQ(m.relations[0].status, "ally");
  EXPECT_EQ(m.relations[1].status, "");
  ASSERT_EQ(m.battles.size(), 2u);
  EXPECT_EQ(m.battles[0].attacker, "3");
  EXPECT_EQ(m.battles[1].defender, "");
}

// Root fields that are absent, of another kind, or whose entries are no
// structures read as empty collections; fields of another kind read as
// absent; a removed entry is gone.
TEST(MapState, MissingAndMistypedCollectionsReadEmpty) {
  // A copy of the schema with some kinds swapped. The indexes follow the field order in map_types,
  // so a field inserted there moves them.
  schema::Types t = map_types();
  t[kMapRoot].fields[2].kind = FieldKind::map(ChildKind::primitive(Prim::String));  // "tiles" of texts
  t[kMapRoot].fields[4].kind = num_kind();                                          // "relations" a number
  t[kMapSettlement].fields[0].kind = num_kind();                                    // "name" a number
  t[kMapSettlement].fields[3].kind = text_kind();                                   // "x" a text
  t[kMapSettlement].fields[7].kind = num_kind();                                    // "colony" a number
  State odd(t, {"players", "tiles", "settlements"});
  // The text "12" is not parsed as a number and 1.0 does not count as true, so both read as
  // absent. "z" keeps its proper kind and still comes through: one mistyped field does not spoil
  // the record.
  odd.put("settlements", "a", {{"name", 5.0}, {"x", "12"}, {"colony", 1.0}, {"z", 4.0}});
  const territory::MapState o = zelk::read_map_state(odd.d, "me");
  ASSERT_EQ(o.settlements.size(), 1u);
  EXPECT_EQ(o.settlements[0].name, std::nullopt);
  EXPECT_EQ(o.settlements[0].x, 0.0);
  EXPECT_EQ(o.settlements[0].z, 4.0);
  EXPECT_FALSE(o.settlements[0].colony);

  State s(t, {"players", "tiles"});
  testwire::Stream st;
  // Writes the "tiles" entry "1,1" by hand, its value a text where a record is expected.
  st.to(2).byte(128).num(0).str("1,1").str("text");
  s.apply(st);
  s.root("relations", 4.0);
  const territory::MapState m = zelk::read_map_state(s.d, "me");
  EXPECT_TRUE(m.tiles.empty());
  // This state was made with "players" and "tiles" alone, so settlements and battles have no map
  // at all.
  EXPECT_TRUE(m.settlements.empty());
  EXPECT_TRUE(m.relations.empty());
  EXPECT_TRUE(m.battles.empty());
  EXPECT_EQ(m.me, "");

  // Without a "settlements" map homes, roads and trips are empty.
  const auto world = world::WorldGen::bare(1, 0);
  territory::Caches caches;
  EXPECT_TRUE(territory::homes(&m).empty());
  EXPECT_TRUE(territory::roads(&m, world.get(), caches).empty());
  EXPECT_TRUE(territory::trips(&m, 0, 0).empty());

  // (5, 6) is realm 1's only hex. Without it two of the three tiles remain and nothing borders (5,
  // 5), so the attack allowed before is refused.
  State r = border_state();
  r.remove("tiles", "5,6");
  EXPECT_EQ(zelk::read_map_state(r.d, "me").tiles.size(), 2u);
  EXPECT_EQ(attack(r, 5, 5), "You can only attack land that borders yours: claim your way to their border first");
}

// Claims over a decoded state: two own hexes sharing a neighbour list it
// once; a neighbour held with an empty owner is never listed.
TEST(MapClaims, FromADecodedState) {
  const auto world = world::WorldGen::create(12345, 0);
  territory::Caches caches;
  State s = map_state();
  s.put("players", "me", {{"realm", "1"}});
  s.put("tiles", "20,20", {{"owner", "1"}});
  s.put("tiles", "21,20", {{"owner", "1"}});
  // A neighbour of both own hexes. Its record exists but names no owner, and that alone keeps it
  // off the list.
  s.put("tiles", "21,19", {{"owner", ""}});
  const territory::MapState m = zelk::read_map_state(s.d, "me");
  // The two hexes have 12 neighbours between them, counting repeats. Two are the own hexes, (21,
  // 19) comes up twice and is held, and (20, 21) is listed once instead of twice: 7 candidates
  // remain.
  const std::vector<territory::Vec2i> got = territory::claimable(&m, world.get(), caches);
  std::vector<territory::Vec2i> expect;
  // Own keys in byte order: "20,20" first, then "21,20".
  for (const auto& [q, r] : std::vector<std::pair<int, int>>{{20, 19}, {19, 20}, {19, 21}, {20, 21}, {22, 20},
                                                             {22, 19}, {21, 21}}) {
    // Candidates with land below 0.15 are dropped, by the same world the claims were computed
    // from.
    if (!(map::territory::tile_info(*world, q, r).land < 0.15)) expect.push_back({q, r});
  }
  // Compares the order as well: neighbours of the first own hex come before those the second one
  // adds.
  EXPECT_EQ(got, expect);
  // Guards against a seed that puts these hexes in water, where two empty lists would match.
  EXPECT_GE(expect.size(), 4u) << "hexes on land, for this test to mean anything";
}

}  // namespace
