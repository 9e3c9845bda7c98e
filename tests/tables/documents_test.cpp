// The embedded documents through their records: registry, lookups, the
// values that must be bit-exact, and each document's particular rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "common/fatal.hpp"
#include "tables/decode.hpp"
#include "tables/tables.hpp"
#include "tables/to_value.hpp"

namespace {

using tables::tables;

// Changes only the first occurrence, so `from` must be long enough to hit the intended place. If
// it isn't found, the test is marked failed and the text comes back unchanged; without that check
// an edit that missed could look like a document that decodes well.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const size_t at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

// The name only has to match the path expected in the message. It is also used with parts of a
// document, such as a WeaponDef decoded under "combat".
template <class T>
std::string error_of(std::string_view name, std::string_view text) {
  auto r = tables::decode<T>(name, text);
  return r ? std::string("ok") : r.error();
}

// Comparing bit patterns is stricter than comparing doubles: it tells 0.0 from -0.0 and allows no
// rounding tolerance. The copy through memcpy reads the bytes without breaking the aliasing rules.
uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST(Registry, NamesOrderAndLengths) {
  // Rows stand in registry order, and the loop below indexes them up to `kFileCount`, so a
  // document added to the registry needs its row here at the same position. The sizes are bytes,
  // and their sum is checked against the total after the loop.
  const std::pair<const char*, size_t> want[] = {
      {"items", 3369},  {"recipes", 2735}, {"buildings", 6220}, {"settlement", 2954}, {"soldiers", 805},
      {"classes", 1627}, {"growth", 156},  {"survival", 1115},  {"combat", 3321},     {"openwar", 1352},
      {"battle", 1837}, {"mounts", 491},   {"wildlife", 1738},  {"relics", 1080},     {"callouts", 350},
      {"world", 4504},  {"protocol", 2897}, {"meta", 1802}};
  size_t total = 0;
  for (size_t i = 0; i < tables::kFileCount; ++i) {
    EXPECT_EQ(tables::FILES[i].first, want[i].first);
    EXPECT_EQ(tables::FILES[i].second.size(), want[i].second) << want[i].first;
    total += tables::FILES[i].second.size();
    // The compiled-in text is the file, unchanged.
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/tables/data/" + want[i].first + ".json", std::ios::binary);
    // The file is opened in binary mode so that no newline translation can alter the bytes
    // compared. One that can't be opened leaves this stream empty and fails the comparison.
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(tables::FILES[i].second, ss.str()) << want[i].first;
  }
  EXPECT_EQ(total, 38353u);
  EXPECT_EQ(tables::file("world").size(), 4504u);
  // Equal addresses show that the lookup returns a view of the registry's own text, not a copy;
  // "world" is entry 15.
  EXPECT_EQ(tables::file("world").data(), tables::FILES[15].second.data());
}

TEST(Registry, UnknownNamesAreFatal) {
  struct Fatal {
    std::string message;
  };
  // Throwing from the hook brings control back to the test instead of letting the fatal path go
  // on. The hook that was set before is kept, to be put back at the end.
  auto previous = common::set_fatal_hook([](const std::string& m) { throw Fatal{m}; });
  // Near misses: wrong case, empty, with the extension, and one letter too many. The lookup must
  // match the name exactly.
  for (std::string_view name : {"World", "", "world.json", "worlds"}) {
    try {
      (void)tables::file(name);
      ADD_FAILURE() << "no fatal error for \"" << name << "\"";
    } catch (const Fatal& f) {
      // The name is searched for with its quotes, so the empty name still has something to match:
      // two quotes side by side.
      EXPECT_NE(f.message.find("\"" + std::string(name) + "\""), std::string::npos) << f.message;
    }
  }
  // Put back for the tests that run later in the same process, which must not inherit a hook that
  // throws.
  common::set_fatal_hook(std::move(previous));
}

TEST(Store, TablesIsOneValueAndBiomesAreFound) {
  const tables::Tables& t = tables();
  // Compares addresses, not contents: repeated calls must give the same object, so references
  // taken from it can be held.
  EXPECT_EQ(&t, &tables());
  const char* names[] = {"Ocean", "Beach",  "Grassland", "Forest", "Savanna", "Desert",
                         "Taiga", "Tundra", "Mountain",  "Snow",   "River"};
  for (uint32_t id = 0; id < 11; ++id) {
    ASSERT_NE(t.biome(id), nullptr) << id;
    EXPECT_EQ(t.biome(id)->name, names[id]);
    // Both lookups must give the same element, not just equal ones, since these are pointers being
    // compared.
    EXPECT_EQ(t.biome_indexed(id), t.biome(id)) << id;
  }
  // Covers the first id past the end, one well past it and the largest 32-bit value; both lookups
  // answer null for them.
  for (uint32_t id : {11u, 100u, 4294967295u}) {
    EXPECT_EQ(t.biome(id), nullptr);
    EXPECT_EQ(t.biome_indexed(id), nullptr);
  }
  EXPECT_EQ(t.biome(0)->ground, 9207132u);
  EXPECT_EQ(t.biome(3)->grassColor, 7047734u);
  // The fast index survives a copy (it holds positions, not addresses).
  const tables::Tables copy = t;
  EXPECT_EQ(copy.biome_indexed(10), copy.biome(10));
  // The copy has biomes of its own, so its lookup must lead to a different address. An index of
  // addresses would still lead into the original here.
  EXPECT_NE(copy.biome_indexed(10), t.biome_indexed(10));
}

TEST(Documents, ExactFloatsAndTexts) {
  const tables::Tables& t = tables();
  const auto& e = t.settlement.ECONOMY;
  // The decimal text in the document must parse to the very double that the division gives; a
  // value written with too few digits would differ in its last bits and fail.
  EXPECT_EQ(bits(e.eatPerSec), bits(1.0 / 300));
  EXPECT_EQ(bits(e.farmPerSec), bits(1.0 / 60));
  EXPECT_EQ(bits(e.arrivePerSec), bits(1.0 / 120));
  EXPECT_EQ(bits(e.leavePerSec), bits(1.0 / 120));
  EXPECT_EQ(bits(t.survival.SURVIVAL.hungerPerSec), bits(1.0 / 15));
  EXPECT_EQ(bits(t.survival.SURVIVAL.homeFeedPerSec), bits(5.0 / 12));
  EXPECT_EQ(bits(t.buildings.DOCK_STEP), bits(std::numbers::pi / 8));
  EXPECT_EQ(bits(t.combat.COMBAT.guardCos), bits(0.573576436351046));
  // The stored value lies very near the cosine of 55 degrees but isn't the same double. Computing
  // it in code instead of reading the table would therefore change results in the last bits.
  EXPECT_NE(bits(t.combat.COMBAT.guardCos), bits(std::cos(55.0 * std::numbers::pi / 180.0)));
  // The escapes are the three UTF-8 bytes of a typographic apostrophe. A hex escape runs on over
  // any hex digits that follow, which is harmless here because the next letter is "t".
  EXPECT_EQ(t.relics.RELICS.find("obsidian_blade")->found,
            "An obsidian blade, sharper than anything you can make. It won\xE2\x80\x99t last forever.");
  EXPECT_EQ(t.settlement.CAMPSITE_STEPS[2].why,
            "The land isn\xE2\x80\x99t empty. Wolves hunt here, and so do other people.");
}

TEST(Documents, World) {
  const tables::World& w = tables().world;
  EXPECT_EQ(w.DAY_LENGTH_SEC, 1440.0);
  // This is 2 to the power 31, one more than a signed 32-bit integer can hold, so the member has
  // to stay unsigned.
  EXPECT_EQ(w.GEN_V2, 2147483648u);
  EXPECT_EQ(w.ROCK_COLOR, 7104094u);
  // The map goes both ways, "5" to the text "Desert" and "Desert" to the number 5, so eleven
  // biomes make 22 entries. The names follow the ids, which puts "Ocean" at place 11.
  ASSERT_EQ(w.Biome.size(), 22u);
  EXPECT_EQ(*w.Biome.find("5")->text(), "Desert");
  EXPECT_EQ(w.Biome.find("Desert")->number(), 5u);
  EXPECT_EQ(w.Biome.nth(11).first, "Ocean");
  EXPECT_EQ(w.BIOMES.find("0")->scatter.size(), 0u);
  EXPECT_EQ(w.BIOMES.find("10")->scatter.size(), 0u);
  EXPECT_EQ(w.SCATTER_RADIUS.nth(0).first, "pine");
  EXPECT_EQ(w.SCATTER_KINDS.front(), "broadleaf");
  // The document holds this record twice, once on its own and once inside `ZELK`; an edit to one
  // has to be made to the other.
  EXPECT_EQ(w.PRIMITIVE, *w.ZELK.find("primitive"));
  EXPECT_TRUE(w.PRIMITIVE.vehicles.empty());

  const std::string_view text = tables::file("world");
  EXPECT_EQ(error_of<tables::World>("world", replaced(text, "{\n", "{\n  \"FOO\": 1,\n")),
            "tables/data/world.json doesn't fit its struct: unknown field `FOO`, expected one of "
            "`WORLD_SIZE`, `CHUNK_SIZE`, `SEA_LEVEL`, `SWIM_DEPTH`, `PAD_MAX_CUT`, `PAD_BANK`, "
            "`BIOMES`, `Biome`, `SCATTER_KINDS`, `SCATTER_CELL`, `SCATTER_RADIUS`, `SCATTER_HEIGHT`, "
            "`ROCK_COLOR`, `GEN_V2`, `GEN_GROVES`, `ZELK`, `PRIMITIVE`, `DAY_LENGTH_SEC`, "
            "`START_TIME_OF_DAY`, `GRAVITY`, `JUMP_SPEED`, `WALK_SPEED`, `RUN_SPEED`, `SWIM_SPEED`, "
            "`EYE_HEIGHT`, `CROUCH_EYE_DROP`, `PLAYER_RADIUS`, `INTERACT_RANGE`, "
            "`MOVE_SEND_INTERVAL_MS` at line 2 column 8");
  EXPECT_EQ(error_of<tables::World>("world", replaced(text, "  \"GRAVITY\": 18,\n", "")),
            "tables/data/world.json doesn't fit its struct: missing field `GRAVITY` at line 241 column 1");
  // This member is a floating-point number, so a fraction is accepted, unlike in the u32 case that
  // follows.
  const auto moved = tables::decode<tables::World>(
      "world", replaced(text, "\"MOVE_SEND_INTERVAL_MS\": 100", "\"MOVE_SEND_INTERVAL_MS\": 100.5"));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->MOVE_SEND_INTERVAL_MS, 100.5);
  // The value is still whole, but ".0" makes the token floating point, and an unsigned member
  // refuses it for its form rather than its size.
  EXPECT_EQ(error_of<tables::World>("world", replaced(text, "1073741824", "1073741824.0")),
            "tables/data/world.json doesn't fit its struct: invalid type: floating point "
            "`1073741824.0`, expected u32 at line 205 column 28");
  // Text made of digits must stay text inside a real document too. The bare 7.5 tried next is
  // neither an unsigned integer nor a string, so neither variant takes it.
  const auto seven = tables::decode<tables::World>("world", replaced(text, "\"7\": \"Tundra\"", "\"7\": \"7\""));
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(*seven->Biome.find("7")->text(), "7");
  EXPECT_NE(error_of<tables::World>("world", replaced(text, "\"7\": \"Tundra\"", "\"7\": 7.5"))
                .find("data did not match any variant of untagged enum EnumEntry at line"),
            std::string::npos);
}

TEST(Documents, UnsignedBoundaries) {
  const std::string_view protocol = tables::file("protocol");
  // 65535 is the largest value 16 bits hold; 65536 further down is the first that must fail.
  const auto port = tables::decode<tables::Protocol>("protocol", replaced(protocol, "2567", "65535"));
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->SERVER_PORT, 65535);
  // Decoding edited text builds a separate value, so the shared tables still hold the original
  // port.
  EXPECT_EQ(tables().protocol.SERVER_PORT, 2567);
  EXPECT_EQ(tables().protocol.CLOSE_REPLACED, 4101);
  EXPECT_EQ(tables().protocol.RESUME_MS, 180000.0);
  EXPECT_EQ(error_of<tables::Protocol>("protocol", replaced(protocol, "2567", "65536")),
            "tables/data/protocol.json doesn't fit its struct: invalid value: integer `65536`, expected "
            "u16 at line 108 column 22");

  const std::string_view battle = tables::file("battle");
  // The first two fail by type, having a fraction part, and the last two by range, below 0 and at
  // 2 to the power 32. Their messages begin differently, so only the common "expected u32" is
  // checked.
  for (std::string_view bad : {"4.0", "4.5", "-1", "4294967296"}) {
    const std::string err =
        error_of<tables::BattleFile>("battle", replaced(battle, "\"MAX_BATTLES\": 4", std::string("\"MAX_BATTLES\": ") + std::string(bad)));
    EXPECT_NE(err.find("expected u32"), std::string::npos) << bad << ": " << err;
  }
  // `w` of a building kind is an integer, `w` of the old range form a number.
  const std::string_view buildings = tables::file("buildings");
  EXPECT_NE(error_of<tables::Buildings>("buildings", replaced(buildings, "\"w\": 3,", "\"w\": 3.0,"))
                .find("invalid type: floating point `3.0`, expected u32"),
            std::string::npos);
  // The text to replace starts at the "RANGE_LEGACY" key and spans the line break, so that the
  // edit can't hit a "w" of some building earlier in the document.
  const auto legacy = tables::decode<tables::Buildings>(
      "buildings", replaced(buildings, "\"RANGE_LEGACY\": {\n    \"w\": 4,", "\"RANGE_LEGACY\": {\n    \"w\": 4.5,"));
  ASSERT_TRUE(legacy.has_value()) << legacy.error();
  EXPECT_EQ(legacy->RANGE_LEGACY.w, 4.5);
}

TEST(Documents, OptionalMembersAndArrayForms) {
  const tables::Tables& t = tables();
  // Trailing optional members: absent reads none, false reads false.
  const auto& weapons = t.combat.WEAPONS;
  // Comparing an optional with `nullopt` or with a value tells three states apart: not given,
  // given as false and given as true. A plain truth test would only say whether it was given.
  EXPECT_EQ(weapons.find("rocks")->windupMs, std::nullopt);
  EXPECT_EQ(weapons.find("rocks")->thrown, true);
  EXPECT_EQ(weapons.find("fists")->thrown, std::nullopt);
  EXPECT_EQ(t.buildings.BUILDINGS.find("hut")->level, std::nullopt);
  EXPECT_EQ(t.buildings.BUILDINGS.find("longhouse")->level, 2u);

  // Four elements are enough because the other six members are optional and come last. With three,
  // the missing required member is at place 3, which is the count reported.
  EXPECT_EQ(error_of<tables::WeaponDef>("combat", R"(["Fists", 8, 1.7, 450])"), "ok");
  EXPECT_EQ(error_of<tables::WeaponDef>("combat", R"(["Fists", 8, 1.7])"),
            "tables/data/combat.json doesn't fit its struct: invalid length 3, expected struct WeaponDef "
            "with 10 elements at line 1 column 17");
  EXPECT_EQ(error_of<tables::BuildingDef>("buildings", R"(["Hut", 3, 3, {"wood": 10}, true, "n"])"), "ok");
  EXPECT_EQ(error_of<tables::BuildingDef>("buildings", R"(["Hut", 3, 3, {"wood": 10}, true])"),
            "tables/data/buildings.json doesn't fit its struct: invalid length 5, expected struct "
            "BuildingDef with 10 elements at line 1 column 33");
  EXPECT_EQ(error_of<tables::BuildingDef>("buildings", R"(["Hut", 3, 3, {}, true, "n", null, false, null, true])"),
            "ok");

  // Optional members before required ones: the count is the place of the
  // missing required member.
  const char* horse[] = {"\"Wild horse\"", "70", "1.6", "8.5", "{\"food\": 12}", "null", "null", "null", "null",
                         "{\"fwd\": 1, \"up\": 1, \"low\": 1, \"r\": 1}",
                         "{\"back\": 1, \"front\": 1, \"r\": 1, \"top\": 1}"};
  // Decodes each prefix of the eleven values, from the empty array to the full record; only the
  // full one may succeed, because the last member is required.
  for (size_t n = 0; n <= 11; ++n) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += (i ? ", " : "") + std::string(horse[i]);
    text += "]";
    const auto r = tables::decode_text<tables::AnimalDef>(text);
    if (n == 11) {
      EXPECT_TRUE(r.has_value()) << r.error();
      continue;
    }
    // Places 0 to 4 are required, 5 to 8 optional, 9 and 10 required. With n = 3 the error counts
    // 3; with n = 5 the optional places read as none and the first gap is place 9, so it counts 9,
    // as it does up to n = 9. With n = 10 it counts 10.
    const size_t count = n <= 4 ? n : n <= 9 ? 9 : 10;
    ASSERT_FALSE(r.has_value()) << n;
    // The position is cut off because it depends on the length of the prefix.
    EXPECT_EQ(r.error().substr(0, r.error().find(" at line")),
              "invalid length " + std::to_string(count) + ", expected struct AnimalDef with 11 elements")
        << n;
  }

  // The mounts root has one member: "element", singular.
  EXPECT_EQ(error_of<tables::Mounts>("mounts", "[]"),
            "tables/data/mounts.json doesn't fit its struct: invalid length 0, expected struct Mounts with 1 "
            "element at line 1 column 2");
  // Writing the decoded record back to JSON gives a valid element to build the array form from,
  // without repeating its members here.
  const std::string mount = json::write(tables::to_value(t.mounts.MOUNT));
  EXPECT_EQ(error_of<tables::Mounts>("mounts", "[" + mount + "]"), "ok");
  EXPECT_NE(error_of<tables::Mounts>("mounts", "[" + mount + "," + mount + "]").find("trailing characters"),
            std::string::npos);
  EXPECT_NE(error_of<tables::Mounts>("mounts", "{\"MOUNTS\": " + mount + "}").find("unknown field `MOUNTS`, expected `MOUNT`"),
            std::string::npos);

  // Teams declare exactly red and blue.
  EXPECT_EQ(error_of<tables::Teams<uint32_t>>("battle", R"({"red": 1, "blue": 2, "green": 3})"),
            "tables/data/battle.json doesn't fit its struct: unknown field `green`, expected `red` or `blue` at "
            "line 1 column 30");
  EXPECT_NE(error_of<tables::Teams<uint32_t>>("battle", R"({"red": "1", "blue": 2})").find("expected u32"),
            std::string::npos);
  // The array form goes by declared order, red first and then blue. The same template serves
  // numbers above and strings here.
  EXPECT_EQ(error_of<tables::Teams<std::string>>("battle", R"(["arena:red", "arena:blue"])"), "ok");
}

TEST(Documents, OpenWarArrayForm) {
  const tables::OpenWar& ow = tables().openwar.OPEN_WAR;
  EXPECT_EQ(ow.perBarracks, 3u);
  EXPECT_EQ(ow.keepNames, (std::vector<std::string>{"campfire", "hearth", "longhall", "palisade keep"}));
  // The record's values in declared order, as JSON texts.
  std::vector<std::string> values;
  // Kept in a variable because its entries are walked twice: forwards for the array form and
  // backwards for the reversed object.
  const json::Value written = tables::to_value(ow);
  for (const auto& [key, value] : written.as_object()) values.push_back(json::write(value));
  // Writing leaves out empty optional members, and one gap would shift every later value to the
  // wrong place. Having all 50 is what makes the list usable as an array.
  ASSERT_EQ(values.size(), 50u);
  const auto array_of = [&](size_t n) {
    std::string text = "{\"OPEN_WAR\": [";
    // The remainder lets 51 elements be asked for: the last index, 50, wraps to value 0 and
    // supplies the one extra element.
    for (size_t i = 0; i < n; ++i) text += (i ? "," : "") + values[i % 50];
    return text + "]}";
  };
  const auto full = tables::decode<tables::OpenWarFile>("openwar", array_of(50));
  ASSERT_TRUE(full.has_value()) << full.error();
  // Comparing the whole record shows that each value went back to its own member, which a
  // successful decode alone wouldn't prove.
  EXPECT_EQ(full->OPEN_WAR, ow);
  const std::string err49 = error_of<tables::OpenWarFile>("openwar", array_of(49));
  EXPECT_NE(err49.find("invalid length 49, expected struct OpenWar with 50 elements"), std::string::npos) << err49;
  EXPECT_NE(error_of<tables::OpenWarFile>("openwar", array_of(51)).find("trailing characters"), std::string::npos);

  // Keys in reverse order read the same record.
  const auto& obj = written.as_object();
  std::string reversed = "{\"OPEN_WAR\": {";
  // Object members are matched by key, so the order must not matter. The comma is left out only
  // before the first pair written, which is the last one declared.
  for (auto it = obj.rbegin(); it != obj.rend(); ++it)
    reversed += (it == obj.rbegin() ? "\"" : ",\"") + it->first + "\":" + json::write(it->second);
  reversed += "}}";
  const auto back = tables::decode<tables::OpenWarFile>("openwar", reversed);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->OPEN_WAR, ow);
}

TEST(Documents, OrderAndCounts) {
  const tables::Tables& t = tables();
  EXPECT_EQ(t.items.ITEMS.nth(0).first, "wood");
  // Checking the last entry along with the first would catch an item added at either end, and also
  // a map that sorted its keys, since "glider" comes before "wood" in the alphabet.
  EXPECT_EQ(t.items.ITEMS.nth(t.items.ITEMS.size() - 1).first, "glider");
  EXPECT_EQ(t.buildings.BUILD_ORDER[3], "dock");
  EXPECT_EQ(t.buildings.BUILDINGS.find("campfire")->cost.size(), 0u);
  EXPECT_EQ(t.protocol.Msg.size(), 60u);
  EXPECT_EQ(t.protocol.ServerMsg.size(), 40u);
  EXPECT_EQ(*t.protocol.Msg.find("ClientErrors"), "clientErrors");
  EXPECT_EQ(t.classes.CLASS_PERKS.scoutSpeed, 1.12);
  EXPECT_FALSE(t.classes.CLASSES_ON);
  EXPECT_EQ(t.callouts.CALLOUTS.maxMarks, 5u);
  EXPECT_EQ(t.meta.LOOK_OPTIONS.size(), 8u);
  EXPECT_EQ(t.battle.ARENA.colors.red, 11879215u);
  EXPECT_EQ(t.wildlife.ANIMALS.find("deer")->wary, 1.5);
  EXPECT_EQ(t.wildlife.ANIMALS.find("wolf")->predator, true);
  // The horse leaves this member out, so it reads as none; code that asks whether an animal is a
  // predator has to handle none as well as true.
  EXPECT_EQ(t.wildlife.ANIMALS.find("horse")->predator, std::nullopt);
  EXPECT_EQ(t.mounts.MOUNT.wadeDepth, -0.6);
  EXPECT_EQ(t.recipes.RECIPES.size(), 12u);
}

}  // namespace
