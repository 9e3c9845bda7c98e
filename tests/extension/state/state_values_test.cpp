// The replicated state, documents, realm colours, building export and
// statistics as the scripts receive them.
#include <gtest/gtest.h>

#include <string>

#include "extension/state_values.hpp"
#include "netclient/state/sides.hpp"
#include "tables/tables.hpp"
#include "tests/netclient/state/fixture.hpp"

namespace {

using namespace statetest;
using engine::Variant;
using engine::VariantType;

// Lists the keys in the dictionary's own order, so comparing the result with a list checks order
// as well as content. Each key must be a String, because the get_if result is dereferenced without
// a null check.
std::vector<std::string> keys_of(const engine::Dictionary& d) {
  std::vector<std::string> out;
  for (size_t i = 0; i < d.size(); ++i) out.push_back(d.key_at(i).get_if<engine::String>()->utf8());
  return out;
}

TEST(StateValue, PathsAsEngineValues) {
  EXPECT_TRUE(extension::state_value(nullptr, "s1", "").is_nil());
  State s(state_types(), {"players"});
  s.put("players", "s1", {{"x", 1.5}, {"dead", true}});
  // Both fields are stored as the same double, 7.0, yet small is expected as Int and timeOfDay as
  // Float below. The kind therefore has to follow the field and can't be read off the value.
  s.root("small", 7.0).root("timeOfDay", 7.0);

  const Variant root = extension::state_value(&s.d, "s1", "");
  const auto* d = root.get_if<engine::Dictionary>();
  ASSERT_NE(d, nullptr);
  std::vector<std::string> want;
  // The expected names come from the type table, not from a literal list, so a field added to the
  // root type needs no change here.
  for (const auto& f : s.d.types.at(kRoot).fields) want.push_back(f.name);
  EXPECT_EQ(keys_of(*d), want) << "the root's fields in type order";
  EXPECT_TRUE(d->get("seed").is_nil()) << "an unset field shows as nil";
  EXPECT_EQ(d->get("small").type(), VariantType::Int);
  EXPECT_EQ(d->get("timeOfDay").type(), VariantType::Float);

  // The second argument stands in for @me, so with "s1" this reads the same entry as players/s1
  // would.
  EXPECT_TRUE(extension::state_value(&s.d, "s1", "players/@me/x") == Variant(1.5));
  EXPECT_TRUE(extension::state_value(&s.d, "s1", "players/@me/dead") == Variant(true));
  EXPECT_TRUE(extension::state_value(&s.d, "s1", "small") == Variant(int64_t{7}));
  EXPECT_TRUE(extension::state_value(&s.d, "s1", "seed").is_nil());
  // No player s2 was put, and a path to a missing entry gives nil, not an empty dictionary.
  EXPECT_TRUE(extension::state_value(&s.d, "s1", "players/s2").is_nil());
  const Variant player = extension::state_value(&s.d, "s1", "players/s1");
  ASSERT_NE(player.get_if<engine::Dictionary>(), nullptr);
  EXPECT_TRUE(player.get_if<engine::Dictionary>()->get("name").is_nil());
}

TEST(TableValue, DocumentsByExactName) {
  const Variant world = extension::table_value("world");
  const auto* d = world.get_if<engine::Dictionary>();
  ASSERT_NE(d, nullptr);
  ASSERT_GE(d->size(), 2u);
  EXPECT_TRUE(d->key_at(0) == Variant("WORLD_SIZE"));
  EXPECT_TRUE(d->key_at(1) == Variant("CHUNK_SIZE"));
  EXPECT_TRUE(d->get("WORLD_SIZE") == Variant(int64_t{8192}));
  EXPECT_TRUE(d->get("SWIM_DEPTH") == Variant(-1.3));
  // Names differing only in case, a plural ending or a leading space must miss, as must the empty
  // name; a miss is nil.
  for (const char* name : {"World", "", "worlds", " world"}) EXPECT_TRUE(extension::table_value(name).is_nil()) << name;
  for (const auto& [name, text] : tables::FILES) {
    EXPECT_EQ(extension::table_value(name).type(), VariantType::Dictionary) << name;
  }
  // Each call gives a value of its own.
  engine::Dictionary mine = *world.get_if<engine::Dictionary>();
  mine.set(Variant("WORLD_SIZE"), Variant(int64_t{1}));
  EXPECT_TRUE(extension::table_value("world").get_if<engine::Dictionary>()->get("WORLD_SIZE") ==
              Variant(int64_t{8192}));
}

// Splits a 0xRRGGBB entry into float channels with full alpha. Red is shifted down without a mask,
// so an entry must keep its top byte zero. Entry 0 is 224, 99, 74, as checked in the ruler test.
// The colours are compared exactly, so the channels have to come out as the same floats that
// ruler_color produces.
engine::Color palette(size_t i) {
  const uint32_t rgb = state::kRulerPalette.at(i);
  return {static_cast<float>(rgb >> 16) / 255.0f, static_cast<float>((rgb >> 8) & 0xff) / 255.0f,
          static_cast<float>(rgb & 0xff) / 255.0f, 1.0f};
}

TEST(RulerColor, TeamsSidesAndTheRest) {
  zelk::Rulers rulers;
  // With no fixed table, an id that isn't a number, such as "" or "abc", has no colour and gives
  // transparent black.
  EXPECT_EQ(extension::ruler_color(rulers, ""), (engine::Color{0, 0, 0, 0}));
  EXPECT_EQ(extension::ruler_color(rulers, "abc"), (engine::Color{0, 0, 0, 0}));
  EXPECT_EQ(extension::ruler_color(rulers, "5"), palette(2)) << "fmod(7 * 5 + 3, 12)";
  const auto c0 = extension::ruler_color(rulers, "-1");
  // 7 * -1 + 3 is -4, and fmod keeps the sign, so 12 has to be added to reach index 8. Without
  // that step the index would be negative.
  EXPECT_EQ(c0, palette(8));
  EXPECT_EQ(palette(0), (engine::Color{224 / 255.0f, 99 / 255.0f, 74 / 255.0f, 1}));

  // b is in both lists and the second one wins: the first team takes palette entry 0, the second
  // entry 1, and b ends up with 1.
  rulers.set_fixed(extension::teams_table({"a", "b"}, {"b", "c"}));
  EXPECT_EQ(extension::ruler_color(rulers, "a"), palette(0));
  EXPECT_EQ(extension::ruler_color(rulers, "b"), palette(1));
  EXPECT_EQ(extension::ruler_color(rulers, "c"), palette(1));

  // Owners and colours pair up by position. a gets 5 and then 11, and -2 is raised to 0 for b;
  // wrapping it would have given 10. d is fifth with four colours, so three owners remain.
  rulers.set_fixed(extension::sides_table({"a", "b", "c", "a", "d"}, {5, -2, 7, 11}));
  EXPECT_EQ(extension::ruler_color(rulers, "a"), palette(11)) << "a repeated owner keeps its last colour";
  EXPECT_EQ(extension::ruler_color(rulers, "b"), palette(0));
  EXPECT_EQ(extension::ruler_color(rulers, "c"), palette(7));
  EXPECT_EQ(rulers.fixed().size(), 3u) << "d has no colour to pair with";
  rulers.set_fixed(extension::sides_table({"a", "b"}, {5}));
  EXPECT_EQ(extension::ruler_color(rulers, "a"), palette(5));
  EXPECT_EQ(extension::ruler_color(rulers, "b"), (engine::Color{0, 0, 0, 0})) << "the table was replaced";
  // 14 wraps to 14 - 12 = 2, unlike a negative index, which becomes 0.
  rulers.set_fixed(extension::sides_table({"a"}, {14}));
  EXPECT_EQ(extension::ruler_color(rulers, "a"), palette(2)) << "past the palette it wraps";
}

TEST(BuildingsValue, ParallelPackedArrays) {
  zelk::Rulers rulers;
  EXPECT_TRUE(extension::buildings_value(nullptr, rulers).is_empty());
  State none(state_types(), {"players"});
  // No state, or one set up with just "players", gives a dictionary without any keys. The state
  // below has no buildings yet but still gives all thirteen keys with a count of 0, so the two
  // cases can be told apart.
  EXPECT_TRUE(extension::buildings_value(&none.d, rulers).is_empty());

  State s(state_types());
  const engine::Dictionary empty = extension::buildings_value(&s.d, rulers);
  const std::vector<std::string> keys = {"count", "keys", "types", "settlements", "xforms", "cells", "walls",
                                         "hp", "levels", "banners", "rects", "barred", "old"};
  EXPECT_EQ(keys_of(empty), keys);
  EXPECT_TRUE(empty.get("count") == Variant(int64_t{0}));

  s.put("settlements", "t", {{"level", 3.0}, {"owner", std::string("2")}, {"barred", true}});
  // h names settlement t and w names none, so the settlement columns are checked on row 0, which
  // is h; w is row 1.
  s.put("buildings", "h", {{"type", std::string("hut")}, {"settlement", std::string("t")}, {"gx", 2.0}});
  s.put("buildings", "w", {{"type", std::string("wall")}, {"len", 2.0}, {"hp", 0.5}});
  const engine::Dictionary d = extension::buildings_value(&s.d, rulers);
  EXPECT_EQ(keys_of(d), keys);
  EXPECT_TRUE(d.get("count") == Variant(int64_t{2}));
  const struct {
    const char* key;
    VariantType type;
    // Entries per building. With two buildings, xforms must hold 2 * 4 = 8 floats and walls 2 * 5
    // = 10, so row i of a column starts at i * per.
    size_t per;
  } shapes[] = {{"keys", VariantType::PackedStringArray, 1},   {"types", VariantType::PackedStringArray, 1},
                {"settlements", VariantType::PackedStringArray, 1}, {"xforms", VariantType::PackedFloat32Array, 4},
                {"cells", VariantType::PackedFloat32Array, 4},  {"walls", VariantType::PackedFloat32Array, 5},
                {"hp", VariantType::PackedFloat32Array, 1},     {"levels", VariantType::PackedInt32Array, 1},
                {"banners", VariantType::PackedInt32Array, 1},  {"rects", VariantType::PackedFloat32Array, 4},
                {"barred", VariantType::PackedInt32Array, 1},   {"old", VariantType::PackedInt32Array, 1}};
  for (const auto& sh : shapes) {
    const Variant v = d.get(sh.key);
    EXPECT_EQ(v.type(), sh.type) << sh.key;
    // At most one of the three get_if calls matches the column's type. If none does, n stays 0 and
    // the size check fails too.
    size_t n = 0;
    if (const auto* a = v.get_if<engine::PackedStringArray>()) n = a->size();
    if (const auto* a = v.get_if<engine::PackedFloat32Array>()) n = a->size();
    if (const auto* a = v.get_if<engine::PackedInt32Array>()) n = a->size();
    EXPECT_EQ(n, 2 * sh.per) << sh.key;
  }
  EXPECT_EQ((*d.get("keys").get_if<engine::PackedStringArray>())[1].utf8(), "w");
  EXPECT_EQ((*d.get("settlements").get_if<engine::PackedStringArray>())[0].utf8(), "t");
  // The building itself was put without a level; the 3 comes from its settlement, as do the banner
  // and barred values below.
  EXPECT_EQ((*d.get("levels").get_if<engine::PackedInt32Array>())[0], 3);
  // The banner is the palette entry as a packed integer, not a Color.
  EXPECT_EQ((*d.get("banners").get_if<engine::PackedInt32Array>())[0], static_cast<int32_t>(state::kRulerPalette[5]))
      << "owner 2: fmod(17, 12)";
  EXPECT_EQ((*d.get("barred").get_if<engine::PackedInt32Array>())[0], 1);
  EXPECT_EQ((*d.get("hp").get_if<engine::PackedFloat32Array>())[1], 0.5f);
}

TEST(StatsValue, KeysInOrderGroupsOnlyWhenPresent) {
  state::Stats s;
  const engine::Dictionary fresh = extension::stats_value(s);
  // The movement and decoder groups are unset in a fresh Stats, so their keys are left out
  // altogether, not shown as zeros.
  EXPECT_EQ(keys_of(fresh), (std::vector<std::string>{"ping_ms", "ping_p50", "ping_p99", "pings", "frames",
                                                       "patches", "messages", "kb", "decode_ms", "decode_max_ms",
                                                       "join_ms", "gen_ms", "world", "code", "server_errors",
                                                       "rejoins", "solids", "depleted"}));
  // -1 marks a time that hasn't been measured yet, which keeps it apart from a real 0; plain
  // counters such as pings start at 0.
  EXPECT_TRUE(fresh.get("ping_ms") == Variant(-1.0));
  EXPECT_TRUE(fresh.get("ping_p50") == Variant(-1.0));
  EXPECT_TRUE(fresh.get("pings") == Variant(int64_t{0}));
  EXPECT_TRUE(fresh.get("join_ms") == Variant(-1.0));
  EXPECT_TRUE(fresh.get("world") == Variant(int64_t{0}));
  EXPECT_TRUE(fresh.get("code") == Variant(engine::String("")));

  s.ping_ms = 42.5;
  s.ping_p50 = 40;
  s.ping_p99 = 90;
  s.pings = 12;
  // 3584 bytes, which divided by 1024 gives the 3.5 expected under kb.
  s.bytes = 3 * 1024 + 512;
  s.decode_us = 2500;
  s.decode_max_us = 900;
  s.join_ms = 812;
  s.world = 77;
  s.code = "ABCD";
  // The group has to be given a value before its fields are written through the arrow; decoder
  // below needs the same.
  s.movement = state::MovementStats{};
  s.movement->moves = 9;
  s.movement->walked_m = 12.5;
  s.decoder = state::DecoderStats{};
  s.decoder->last_error = "bad patch";
  s.decoder->counts = {{"players", 3}, {"tags", 0}};
  const engine::Dictionary full = extension::stats_value(s);
  // The groups keep fixed places: the eleven movement keys sit between server_errors and rejoins,
  // and the five decoder keys follow depleted. Appending both at the end would fail this
  // comparison.
  EXPECT_EQ(keys_of(full),
            (std::vector<std::string>{"ping_ms", "ping_p50", "ping_p99", "pings", "frames", "patches", "messages",
                                      "kb", "decode_ms", "decode_max_ms", "join_ms", "gen_ms", "world", "code",
                                      "server_errors", "moves", "teleports", "moves_clamped", "snapbacks", "swim_s",
                                      "boat_s", "air_s", "crouch_s", "walked_m", "pushes", "held_steps", "rejoins",
                                      "solids", "depleted", "decode_errors", "last_error", "refs", "reachable",
                                      "counts"}));
  EXPECT_TRUE(full.get("ping_ms") == Variant(42.5));
  EXPECT_TRUE(full.get("kb") == Variant(3.5));
  EXPECT_TRUE(full.get("decode_ms") == Variant(2.5));
  // 900 microseconds over 1000. The exact comparison holds because the quotient rounds to the same
  // double as the literal 0.9.
  EXPECT_TRUE(full.get("decode_max_ms") == Variant(0.9));
  EXPECT_TRUE(full.get("world") == Variant(int64_t{77}));
  EXPECT_TRUE(full.get("moves") == Variant(int64_t{9}));
  EXPECT_EQ(full.get("walked_m").type(), VariantType::Float);
  EXPECT_TRUE(full.get("last_error") == Variant(engine::String("bad patch")));
  const Variant cv = full.get("counts");
  const auto* counts = cv.get_if<engine::Dictionary>();
  ASSERT_NE(counts, nullptr);
  // tags has a count of 0 and is still listed, so a zero entry isn't dropped.
  EXPECT_EQ(keys_of(*counts), (std::vector<std::string>{"players", "tags"}));
  EXPECT_TRUE(counts->get("players") == Variant(int64_t{3}));
}

}  // namespace
