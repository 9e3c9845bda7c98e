// The settlement tools' records read from a replicated state built through
// the decoder, and the tools run over them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "netclient/settle/state.hpp"
#include "sim/map/hex.hpp"
#include "sim/settle_view/settle.hpp"
#include "tests/netclient/views/state_builder.hpp"
#include "tests/sim/settlement/fake_ground.hpp"

namespace {

using namespace viewtest;
using settle::BuildingRec;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Must differ from the type numbers game_types() already uses: settle_types() assigns the whole
// field list at this entry and would replace another type's fields.
constexpr uint32_t kTile = 20;

// The game's types with the territory tiles, the root's growth factor and
// the player's own settlement.
schema::Types settle_types() {
  // New fields go at the end of each list. The wire names a field by its position, so one inserted
  // earlier would shift the fields game_types() set up.
  schema::Types t = game_types();
  t[kRoot].fields.push_back({"tiles", FieldKind::map(ChildKind::reference(kTile))});
  t[kRoot].fields.push_back({"growth", num_kind()});
  t[kPlayer].fields.push_back({"settlement", text_kind()});
  t[kTile].fields = {{"owner", text_kind()}, {"settlement", text_kind()}};
  return t;
}

// The root maps a state is built with. A list without a name gives a state that lacks that map, as
// the bare state below does for players.
const std::vector<std::string> kMaps = {"players", "settlements", "buildings", "tiles"};

State make_state() { return State(settle_types(), kMaps); }

// The ground lambda ignores its coordinates and answers 5.0 everywhere, so results differ only
// through the records and the arguments, not through terrain.
settle::View view_of(settle::Snapshot snap) {
  settle::Env env;
  env.ground = std::make_shared<settlement::placement::FakeGround>([](double, double) { return 5.0; });
  return settle::View(std::move(snap), std::move(env));
}

TEST(Snapshot, NeedsTheOwnPlayer) {
  State s = make_state();
  EXPECT_FALSE(settle::net::read_snapshot(s.d, "me")) << "no entry under the session id";
  s.put("players", "other", {{"userId", "u2"}});
  EXPECT_FALSE(settle::net::read_snapshot(s.d, "me"));
  // An entry with no fields is enough for a snapshot: its absent texts read as "", while growth,
  // never set on the root, stays unset instead of becoming 0.
  s.put("players", "me", {});
  const auto snap = settle::net::read_snapshot(s.d, "me");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->own.user_id, "");
  EXPECT_EQ(snap->own.realm, "");
  EXPECT_EQ(snap->own.settlement, "");
  EXPECT_FALSE(snap->growth);

  State bare(settle_types(), {"settlements"});
  EXPECT_FALSE(settle::net::read_snapshot(bare.d, "me")) << "no players map";
}

TEST(Snapshot, ReadsEveryRecord) {
  State s = make_state();
  s.put("players", "me", {{"userId", "u1"}, {"realm", "r1"}, {"settlement", "s1"}});
  s.put("tiles", "0,0", {{"owner", "r1"}, {"settlement", "s1"}});
  s.put("tiles", "1,0", {});
  s.put("settlements", "s1", {{"x", 100.0}, {"z", 120.0}});
  s.put("settlements", "s2", {{"name", "Far"}});
  s.put("buildings", "b1", {{"type", "wall"}, {"settlement", "s1"}, {"gx", 3.0}, {"gz", 4.0}, {"rot", 1.0},
                            {"angle", 0.5}, {"len", 6.0}, {"y", 2.5}, {"form", 2.0}});
  s.put("buildings", "b2", {{"type", "castle"}});
  s.root("growth", 4.0);

  const auto snap = settle::net::read_snapshot(s.d, "me");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->own.user_id, "u1");
  EXPECT_EQ(snap->own.realm, "r1");
  EXPECT_EQ(snap->own.settlement, "s1");
  ASSERT_EQ(snap->tiles.size(), 2u);
  EXPECT_EQ(snap->tiles[0].key, "0,0");
  EXPECT_EQ(snap->tiles[0].owner, "r1");
  EXPECT_EQ(snap->tiles[0].settlement, "s1");
  EXPECT_EQ(snap->tiles[1].owner, "");
  ASSERT_EQ(snap->settlements.size(), 2u);
  EXPECT_EQ(snap->settlements[0].x, 100);
  EXPECT_EQ(snap->settlements[0].z, 120);
  EXPECT_EQ(snap->settlements[1].id, "s2");
  EXPECT_EQ(snap->settlements[1].x, 0) << "absent numbers read 0";
  ASSERT_EQ(snap->buildings.size(), 2u) << "records of unknown kinds are read too; the view skips them";
  const BuildingRec& b = snap->buildings[0];
  EXPECT_EQ(b.key, "b1");
  EXPECT_EQ(b.type, "wall");
  EXPECT_EQ(b.settlement, "s1");
  EXPECT_EQ(b.gx, 3);
  EXPECT_EQ(b.gz, 4);
  EXPECT_EQ(b.rot, 1);
  EXPECT_EQ(b.angle, 0.5);
  EXPECT_EQ(b.len, 6);
  EXPECT_EQ(b.y, 2.5);
  EXPECT_EQ(b.form, 2);
  const BuildingRec& odd = snap->buildings[1];
  EXPECT_EQ(odd.type, "castle");
  // gx and len are optional in a building record, so an absent number stays distinct from a stored
  // 0, unlike a settlement's x, which reads 0.
  EXPECT_FALSE(odd.gx);
  EXPECT_FALSE(odd.len);
  EXPECT_EQ(snap->growth, 4);

  // Removed entries are gone from the next read.
  s.remove("tiles", "0,0");
  EXPECT_EQ(settle::net::read_snapshot(s.d, "me")->tiles.size(), 1u);
}

TEST(Snapshot, EntriesThatAreNoStructuresAreSkipped) {
  // A "tiles" map of texts.
  schema::Types t = settle_types();
  for (auto& f : t[kRoot].fields) {
    if (f.name == "tiles") f.kind = FieldKind::map(ChildKind::primitive(Prim::String));
  }
  State s(t, kMaps);
  s.put("players", "me", {{"userId", "u1"}});
  testwire::Stream st;
  const uint32_t tiles = *s.d.root_map("tiles");
  // Written by hand because put() takes named fields and a plain text has none: an add (128),
  // entry index 0, the key "0,0" and the text "r1" as the value.
  st.to(tiles).byte(128).num(0).str("0,0").str("r1");
  s.apply(st);
  const auto snap = settle::net::read_snapshot(s.d, "me");
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->tiles.empty());
}

TEST(Tools, FoundingComparesTheUserIdAndTheHitTestNeedsNoPlayer) {
  State s = make_state();
  s.put("players", "me", {{"userId", "u1"}, {"realm", "r1"}});
  // The key comes from the same point the tools are asked about, so this tile covers it. Its owner
  // is the realm "r1": owns() accepts that, while found() compares the owner with the user id "u1"
  // and treats the land as someone else's.
  const auto hex = map::hex::world_to_hex(100, 100);
  s.put("tiles", map::hex::hex_key(hex.q, hex.r), {{"owner", "r1"}});
  s.put("buildings", "w", {{"type", "wall"}, {"gx", 0.0}, {"gz", 0.0}, {"len", 10.0}});

  const settle::View v = view_of(*settle::net::read_snapshot(s.d, "me"));
  EXPECT_TRUE(v.owns(100, 100));
  EXPECT_EQ(settle::found(v, 100, 100).problem, "Someone already holds this land");

  // Without a players entry read_snapshot() returns nothing, so the hit test takes its buildings
  // straight from the decoder.
  State nobody = make_state();
  nobody.put("buildings", "w", {{"type", "wall"}, {"gx", 0.0}, {"gz", 0.0}, {"len", 10.0}});
  const auto hit = settle::hit_at(settle::net::read_buildings(nobody.d), 5, 0.5);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->key, "w");
}

// Hostile numbers and keys from the network: every tool answers, quickly.
TEST(Tools, SurviveHostileRecords) {
  std::mt19937 rng(37);
  // Besides NaN and the infinities, 1e300 fits neither a float nor a 64-bit integer, 4e9 is past
  // the signed 32-bit range, and 1e17 is past 2^53, where a double no longer holds every whole
  // number.
  const double odd[] = {kNaN, kInf, -kInf, 1e300, -1e300, 1e17, -0.0, 0, 1, 2.5, -3, 4e9, 255.5, -1e-300};
  const char* keys[] = {"0,0", "1,-1", "NaN", "", "1e999,3", ",", "0,0,0", "x,y", " 2 , 3 ", "-0,0"};
  const char* types[] = {"hut", "wall", "dock", "range", "campfire", "castle", ""};
  auto any_num = [&] { return odd[rng() % std::size(odd)]; };

  for (int round = 0; round < 20; ++round) {
    State s = make_state();
    // Odd rounds have an empty realm, and the tile owners below alternate between "u1" and "r1",
    // so matches by user id and by realm both come up.
    s.put("players", "me", {{"userId", "u1"}, {"realm", round % 2 ? "" : "r1"}, {"settlement", "s0"}});
    s.root("growth", any_num());
    for (int i = 0; i < 6; ++i) {
      s.put("tiles", keys[rng() % std::size(keys)], {{"owner", i % 2 ? "r1" : "u1"}, {"settlement", "s0"}});
      s.put("settlements", "s" + std::to_string(i), {{"x", any_num()}, {"z", any_num()}});
      s.put("buildings", "b" + std::to_string(i),
            {{"type", types[rng() % std::size(types)]}, {"settlement", "s0"}, {"gx", any_num()}, {"gz", any_num()},
             {"rot", any_num()}, {"angle", any_num()}, {"len", any_num()}, {"form", any_num()}, {"y", any_num()}});
    }
    const auto start = std::chrono::steady_clock::now();
    const settle::View v = view_of(*settle::net::read_snapshot(s.d, "me"));
    // One point serves all the point queries. The integer given to ghost() spans -2^30 to
    // 3221225471; rng() is widened to int64_t before the subtraction so that small draws turn
    // negative instead of wrapping.
    const double x = any_num(), z = any_num();
    (void)v.owns(x, z);
    (void)settle::tile_panel(v, x, z);
    (void)settle::border(v);
    (void)settle::found(v, x, z);
    (void)settle::wall_problem(v, any_num(), any_num(), any_num(), any_num());
    (void)settle::ghost(v, "hut", x, z, static_cast<int64_t>(rng()) - (1 << 30), any_num());
    (void)settle::dock_snap(v, x, z, -1, any_num(), 2);
    (void)settle::income(v, "s0");
    (void)settle::hit_at(v.snapshot().buildings, x, z);
    // The answers are discarded; only returning in time counts. The bound is wide, so it trips on
    // work that grows with a number like 1e300, not on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "round " << round;
  }
}

}  // namespace
