/*
 * Checks how ids are read as numbers, put in order and turned into one of twelve colours.
 * Rulers::update gathers the settlement owners into a sorted list that keeps growing. colour then
 * looks at the fixed indices first, next at the owner's place in that list, and last at the
 * numeric value of the id. An id that none of these covers has no colour, and places count only
 * after update has run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "netclient/views/rulers.hpp"
#include "state_builder.hpp"

namespace {

using namespace viewtest;
using zelk::Rulers;

TEST(ParseId, DecimalGrammarAndTheWordsOnly) {
  struct Row {
    const char* text;
    std::optional<double> want;
  };
  const double inf = INFINITY;
  // Texts with bytes written in hex are split into several literals, because a hex escape takes in
  // all hex digits that follow it: the 8 after \xa0 would become part of the escape.
  const Row rows[] = {
      {"2", 2},
      {"-1", -1},
      {"+5", 5},
      {"1.", 1},
      {".5", 0.5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"-0", -0.0},
      {"1e400", inf},
      {"1e-400", 0},
      {"  7\t\n", 7},
      {"\xc2\xa0" "8" "\xe3\x80\x80", 8},  // no-break space, ideographic space
      {"\xc2\x85" "9" "\xe2\x80\xa8", 9},  // next line, line separator
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1 2", std::nullopt},
      {"--1", std::nullopt},
      {"0x10", std::nullopt},  // hexadecimal
      {"0x1p3", std::nullopt},
      {"nan(123)", std::nullopt},
      {"infin", std::nullopt},
      {"abc", std::nullopt},
      {"\xef\xbb\xbf" "1", std::nullopt},  // a byte-order mark is no white space
      {"1_000", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const auto got = zelk::parse_id(r.text);
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (got) {
      // Comparing the bits tells -0 from 0, which == would treat as equal.
      EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(*r.want));
    }
  }
  // NaN never equals itself, so these texts are checked apart from the table, by isnan and by
  // their sign.
  for (const char* text : {"nan", "NaN", "+nan"}) {
    const auto got = zelk::parse_id(text);
    ASSERT_TRUE(got && std::isnan(*got)) << text;
    EXPECT_FALSE(std::signbit(*got)) << text;
  }
  const auto neg = zelk::parse_id("-NAN");
  ASSERT_TRUE(neg && std::isnan(*neg));
  EXPECT_TRUE(std::signbit(*neg));
}

TEST(ById, NumbersByValueEverythingElseByBytes) {
  struct Row {
    const char *a, *b;
    int want;  // sign of a against b
  };
  const Row rows[] = {
      {"2", "10", -1},
      {"10", "x", -1},
      {"2", "x", -1},
      {"1", "1.0", -1},   // equal numbers: by bytes
      {"1.0", "1", 1},
      {"1", "1", 0},
      {" 2", "10", -1},   // trimmed when parsed
      {"-1", "-0", -1},
      {"-0", "0", -1},    // equal numbers: by bytes ('-' < '0')
      {"-inf", "-1e308", -1},
      {"-nan", "-inf", -1},  // total order: negative NaN first
      {"inf", "nan", -1},
      {"1e400", "inf", -1},  // both +inf: by bytes
      {"nan", "NaN", 0},     // one NaN: equal in the total order
      {"0x10", "2", -1},     // not a number: by bytes
      {"abc", "abd", -1},
      {"ab", "abc", -1},     // a prefix first
      {"\xc3\xa9", "z", 1},  // bytes compare unsigned
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
    const auto got = zelk::by_id(r.a, r.b);
    EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, r.want);
    // Swapping the arguments must flip the sign, so each row is checked in both directions.
    const auto back = zelk::by_id(r.b, r.a);
    EXPECT_EQ(back < 0 ? -1 : back > 0 ? 1 : 0, -r.want);
  }
}

// The key is "s" plus the owner, which lets a test remove one owner's settlement by name, such as
// s10.
void owners(State& s, std::initializer_list<const char*> list) {
  for (const char* o : list) s.put("settlements", std::string("s") + o, {{"owner", o}});
}

TEST(Rulers, OwnersSortedByIdTakeTheirPlaceAsColour) {
  State s;
  owners(s, {"10", "2", "x"});
  s.put("settlements", "same", {{"owner", "2"}});  // repeats once
  s.put("settlements", "empty", {{"owner", ""}});
  s.put("settlements", "none", {{"name", "n"}});
  Rulers r;
  r.update(s.d);
  EXPECT_EQ(r.order(), (std::vector<std::string>{"2", "10", "x"}));
  EXPECT_EQ(r.colour("2"), 0u);
  EXPECT_EQ(r.colour("10"), 1u);
  EXPECT_EQ(r.colour("x"), 2u);

  // Learnt owners stay when their settlements go; new ones sort in.
  s.remove("settlements", "s10");
  // Ten new owners join the three already learnt. "3" sorts between "2" and "10", so the colour of
  // "10" moves from 1 to 2: a place in the list is no lasting colour. The letters take places 3 to
  // 11 and "x" ends at 12, where 12 % 12 is 0.
  owners(s, {"3", "a", "b", "c", "d", "e", "f", "g", "h", "i"});
  r.update(s.d);
  ASSERT_EQ(r.order().size(), 13u);
  EXPECT_EQ(r.order()[1], "3");
  EXPECT_EQ(r.order()[2], "10");
  EXPECT_EQ(r.colour("10"), 2u);
  EXPECT_EQ(r.order()[12], "x");
  EXPECT_EQ(r.colour("x"), 0u) << "the thirteenth wraps";

  // Without settlements nothing changes.
  State bare(game_types(), {});
  // This State has no settlements map at all, unlike one whose map is merely empty.
  r.update(bare.d);
  EXPECT_EQ(r.order().size(), 13u);
}

TEST(Rulers, MixedIdsSortWithoutHarm) {
  // Numbers and words are not strictly ordered ("2" < "10" < "1x" < "2");
  // the sort must still end with every id once.
  State s;
  // "nan" and "NaN" compare as equal in by_id but are different texts, so both must stay in the
  // list.
  owners(s, {"1x", "10", "2", "nan", "NaN", "-nan", "9", "x2", "0.5", "-inf", "+1", "1", "1.0"});
  Rulers r;
  r.update(s.d);
  // The copy is sorted again by plain bytes, since the order among such mixed ids is not what is
  // tested, only that none is lost or doubled.
  auto sorted = r.order();
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"+1", "-inf", "-nan", "0.5", "1", "1.0", "10", "1x", "2", "9", "NaN",
                                              "nan", "x2"}));
  for (const auto& id : r.order()) EXPECT_TRUE(r.colour(id).has_value()) << id;
}

TEST(Rulers, ColourOfIdsOutsideTheList) {
  struct Row {
    const char* id;
    std::optional<uint32_t> want;
  };
  const Row rows[] = {
      {"5", 2},    // fmod(38, 12)
      {"-1", 8},   // fmod(-4, 12) + 12
      {"0", 3},
      {" 5 ", 2},
      {"1.5", 1},  // 13.5 -> 1.5 -> 1
      {"-0.5", 11},  // fmod(-0.5, 12) + 12 = 11.5
      {"inf", 0},  // not a number after fmod
      {"-nan", 0},
      {"-1e-300", 3},
      {"1e300", static_cast<uint32_t>(std::fmod(7 * 1e300 + 3, 12.0))},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"0x5", std::nullopt},
  };
  // No update has run, so the list is empty and the colour comes from the number alone: 7 * id +
  // 3, wrapped to 12 and cut to a whole number. For "5" that is 38, and 38 - 36 = 2.
  Rulers r;
  for (const Row& row : rows) EXPECT_EQ(r.colour(row.id), row.want) << row.id;
}

TEST(Rulers, FixedIndicesWinAndWrapToThePalette) {
  State s;
  owners(s, {"7", "8"});
  Rulers r;
  r.update(s.d);
  EXPECT_EQ(r.colour("8"), 1u);
  // An index past the palette wraps: 14 % 12 is 2. The entry for the empty id has no effect.
  r.set_fixed({{"8", 5}, {"big", 14}, {"huge", 4294967295u}, {"", 3}});
  EXPECT_EQ(r.colour("8"), 5u);
  EXPECT_EQ(r.colour("7"), 0u);
  EXPECT_EQ(r.colour("big"), 2u);
  EXPECT_EQ(r.colour("huge"), 4294967295u % 12);
  EXPECT_EQ(r.colour(""), std::nullopt) << "an empty id has no colour";
  // set_fixed replaces the whole table, so an empty one gives "8" back the colour of its place, 1.
  r.set_fixed({});
  EXPECT_EQ(r.colour("8"), 1u);
}

}  // namespace
