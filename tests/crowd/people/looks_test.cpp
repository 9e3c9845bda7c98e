// Looks: the key hashes, body choices from look texts, the looks of
// soldiers, villagers and shades, the packed look words and the item tables.
#include "crowd/people/looks.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using people::Choices;
using people::Look;
using people::LookAttrs;

// The 32-bit FNV prime. The product in fnv_of_units is taken in uint32_t, so it wraps modulo 2^32
// as the hash requires.
constexpr uint32_t kPrime = 16777619u;

// A reference FNV-1a over whole units: xor first, then multiply. A unit wider than a byte is
// folded in one step, so a test can state the expected hash for values such as 0xD83D or 0xFFFD.
// An empty list gives the basis.
uint32_t fnv_of_units(std::initializer_list<uint32_t> units) {
  uint32_t h = people::kFnvBasis;
  for (uint32_t u : units) h = (h ^ u) * kPrime;
  return h;
}

// The high surrogate is 0xD800 + ((code point - 0x10000) >> 10). For U+1F600 that is 0xD800 + 0x3D
// = 0xD83D, and for U+10FFFF it is 0xD800 + 0x3FF = 0xDBFF. The low surrogate is not hashed, so
// characters sharing a high surrogate hash alike.
TEST(Fnv, HashesOneValuePerCharacterWithAstralAsHighSurrogate) {
  EXPECT_EQ(people::fnv(""), 0x811C9DC5u);
  EXPECT_EQ(people::fnv("a"), 0xE40C292Cu);  // the published FNV-1a of "a"
  // U+00E9 is one value, not two bytes.
  EXPECT_EQ(people::fnv("\xC3\xA9"), fnv_of_units({0xE9}));
  // U+1F600 counts as its high surrogate 0xD83D only.
  EXPECT_EQ(people::fnv("x\xF0\x9F\x98\x80y"), fnv_of_units({'x', 0xD83D, 'y'}));
  // U+10FFFF: high surrogate 0xDBFF.
  EXPECT_EQ(people::fnv("\xF4\x8F\xBF\xBF"), fnv_of_units({0xDBFF}));
}

TEST(Fnv, IllFormedUtf8CountsAsReplacementCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::initializer_list<uint32_t> units;
  };
  // A sequence that starts well and is cut short counts as one 0xFFFD, however many bytes it had.
  // Where the second byte is already impossible after the lead, as in ED A0 or F4 90, each byte
  // counts as its own 0xFFFD. The NUL case passes a length because a plain literal would end at
  // the NUL.
  const Case cases[] = {
      {"stray continuation", "a\x80z", {'a', 0xFFFD, 'z'}},
      {"truncated at end", "a\xE2\x82", {'a', 0xFFFD}},
      {"truncated before ascii", "\xF0\x9F\x98Q", {0xFFFD, 'Q'}},
      {"overlong", "\xC0\xAF", {0xFFFD, 0xFFFD}},
      {"encoded surrogate", "\xED\xA0\xBD", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"lone lead byte", "\xFF", {0xFFFD}},
      {"nul inside", std::string("a\0b", 3), {'a', 0, 'b'}},
  };
  for (const Case& c : cases) EXPECT_EQ(people::fnv(c.text), fnv_of_units(c.units)) << c.name;
}

// The two hashes agree on ASCII, where a character is one byte, and part ways at U+00E9, which is
// one unit for fnv but two for fnv_bytes. The optional second argument is the starting state, so
// hashing "cd" from the hash of "ab" equals hashing "abcd" at once.
TEST(Fnv, ByteHashDiffersOutsideAsciiAndChains) {
  EXPECT_EQ(people::fnv_bytes("bot:7"), people::fnv("bot:7"));
  EXPECT_NE(people::fnv_bytes("\xC3\xA9"), people::fnv("\xC3\xA9"));
  EXPECT_EQ(people::fnv_bytes("\xC3\xA9"), fnv_of_units({0xC3, 0xA9}));
  EXPECT_EQ(people::fnv_bytes("cd", people::fnv_bytes("ab")), people::fnv_bytes("abcd"));
}

TEST(DefaultLook, EveryFieldBelowItsBoundAndEmptyKeysAlike) {
  // The fixed seed gives the same 2000 keys on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const std::string key = "bot:" + std::to_string(rng());
    const Choices c = people::default_look(key);
    EXPECT_LT(c.body, 2u);
    EXPECT_LT(c.skin, 6u);
    EXPECT_LT(c.hair, 6u);
    EXPECT_LT(c.style, 10u);
    EXPECT_LT(c.shirt, 10u);
    EXPECT_LT(c.trousers, 5u);
    EXPECT_LT(c.garment, 4u);
    EXPECT_LT(c.beard, 4u);
  }
  // h = 0x811C9DC5 for the empty key: every field by hand.
  const Choices e = people::default_look("");
  EXPECT_EQ(e.body, 1u);                  // (h >> 24) & 1 = 0x81 & 1
  // 0x811C9DC5 >> 4 is 135383516, which leaves 2 when divided by 6.
  EXPECT_EQ(e.skin, (0x811C9DC5u >> 4) % 6);
  // The basis is 2166136261 in decimal, so the shirt is 1.
  EXPECT_EQ(e.shirt, 0x811C9DC5u % 10);
  // The shift leaves 0x811, whose low two bits are 1.
  EXPECT_EQ(e.garment, (0x811C9DC5u >> 20) & 3);
}

// A field that is missing or cannot be read becomes 0 and the rest of the object still counts. One
// field at or above its bound rejects the whole object, as does text that does not start with an
// object, and then the key's default look is used.
TEST(ChoiceFrom, ReadsSmallLookObjectsOrFallsBackToTheKey) {
  const Choices fallback = people::default_look("p:1");
  struct Case {
    const char* text;
    bool falls_back;
    Choices want;  // when it does not fall back
  };
  // The wanted values stand in the order body, skin, hair, style, shirt, trousers, garment, beard.
  const Case cases[] = {
      {R"({"body":1,"skin":3,"hair":5,"style":9,"shirt":2,"trousers":4,"garment":3,"beard":2})", false,
       {1, 3, 5, 9, 2, 4, 3, 2}},
      {"  \n{ \"skin\" :\t 4 , \"style\": 07 }", false, {0, 4, 0, 7, 0, 0, 0, 0}},
      {"{}", false, {}},
      {R"({"style": 12})", true, {}},         // 12 is not below 10
      {R"({"body": 2})", true, {}},
      {R"({"skin": 99999999999})", false, {}},  // overflow reads as 0
      {R"({"skin" 3})", false, {}},            // no colon
      {R"({"skin": -3})", false, {}},          // no digits
      {R"({"xskin": 3, "skin": 2})", false, {0, 2, 0, 0, 0, 0, 0, 0}},
      {R"({skin: 3})", false, {}},             // the name must be quoted
      {R"(["skin", 3])", true, {}},            // not an object
      {"", true, {}},
      {" \t\n ", true, {}},
      {"x{\"skin\": 1}", true, {}},
      {R"({"skin": 1, "skin": 5})", false, {0, 1, 0, 0, 0, 0, 0, 0}},  // first occurrence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(people::choice_from(c.text, "p:1"), c.falls_back ? fallback : c.want) << c.text;
  }
}

TEST(Looks, SoldierVillagerAndShade) {
  const Look s = people::soldier_look("Ann", 0x4A9DE0, 2);
  const Choices c = people::default_look("Ann");
  // The mix runs from the first colour to the second, so 0.7 lies nearer the soldier's own colour.
  EXPECT_EQ(s.shirt, people::mix_hex(0x8F6A46, 0x4A9DE0, 0.7));
  EXPECT_EQ(s.skin, people::kSkinColours[c.skin]);
  EXPECT_EQ(s.garment, 0u);
  EXPECT_EQ(s.a, (people::Part{1, 0x4A9DE0}));
  EXPECT_EQ(s.b, (people::Part{1, 0x4A9DE0}));
  EXPECT_EQ(s.c.on + s.d.on, 0u);
  EXPECT_EQ(s.rank, 2u);
  EXPECT_EQ(s.female, c.body == 1);
  EXPECT_EQ(s.mark1, 1);
  EXPECT_EQ(s.mark2, 0);

  // The villager's number adjusts garment and hair.
  struct VCase {
    uint32_t n;
    int garment;  // -1: the key's own
    bool grey;
  };
  const Choices vc = people::default_look("7:3");
  // 6 and 22 give the same result, while 4 and 2 leave both garment and hair as the key chose
  // them.
  for (const VCase v : {VCase{3, 2, false}, VCase{1, 0, false}, VCase{6, 3, true}, VCase{22, 3, true},
                        VCase{4, -1, false}, VCase{2, -1, false}}) {
    const auto [look, shirt] = people::villager_look("7:3", v.n);
    EXPECT_EQ(shirt, look.shirt);
    EXPECT_EQ(look.shirt, people::kShirtColours[vc.shirt]);
    EXPECT_EQ(look.garment, v.garment < 0 ? vc.garment : static_cast<uint32_t>(v.garment)) << v.n;
    EXPECT_EQ(look.hair, v.grey ? 0xCFC6B8u : people::kHairColours[vc.hair]) << v.n;
    EXPECT_EQ(look.a.on + look.b.on + look.c.on + look.d.on, 0u);
  }

  const Look h = people::shroud_look("shade:1");
  uint32_t sum = 0;
  // The sum must be unsigned and 32 bits wide: the last character of "shade:1" takes it past 2^32,
  // to 2053799460 after wrapping. That is divisible by 3, so the first grey is expected.
  for (char ch : std::string("shade:1")) sum = sum * 31 + static_cast<uint8_t>(ch);
  const uint32_t greys[3] = {0x2A2D31, 0x2E2E30, 0x272B2E};
  EXPECT_EQ(h.c, (people::Part{1, greys[sum % 3]}));
  EXPECT_EQ(h.d, h.c);
  EXPECT_EQ(h.a.on + h.b.on, 0u);
  EXPECT_EQ(h.skin, 0u);
  EXPECT_EQ(h.garment, 3u);
  EXPECT_EQ(h.mark2, 1);
}

// Fields not set here keep the defaults of Look, and the tests below change one or two at a time
// from this start.
Look base_look() {
  Look l;
  l.shirt = 0x5E6A48;
  l.skin = 0xE6BC9C;
  l.hair = 0xD8B060;
  l.trousers = 0xCFC2A2;
  return l;
}

TEST(Choices, HairMeshByStyleSexAndHood) {
  const uint32_t male[10] = {1, 2, 3, 4, 3, 5, 6, 7, 8, 9};
  const uint32_t female[10] = {4, 2, 10, 4, 10, 11, 12, 13, 6, 8};
  for (uint32_t style = 0; style < 10; ++style) {
    Look l = base_look();
    l.style = style;
    EXPECT_EQ(people::choices(l, {}).low & 15, male[style]) << style;
    l.female = true;
    EXPECT_EQ(people::choices(l, {}).low & 15, female[style]) << style;
    // The hooded values equal those of style 4 for each sex, whatever the style: 10 for female, 3
    // for male.
    l.d.on = 1;  // a hood hides the hair
    EXPECT_EQ(people::choices(l, {}).low & 15, 10u);
    l.female = false;
    EXPECT_EQ(people::choices(l, {}).low & 15, 3u);
  }
}

TEST(Choices, WordBits) {
  Look l = base_look();
  l.beard = 3;
  // Item and trade are wider than their bit fields and load is too, so the checks below also show
  // that the excess bits are cut off and do not spill into the neighbouring field.
  LookAttrs a{.item = 0x1F, .trade = 0xD, .load = 0xB};
  auto w = people::choices(l, a);
  EXPECT_EQ((w.low >> 4) & 3, 3u);
  // The low two bits of the shirt, hair and skin colours are all 0 here, so the expected value is
  // 0.
  EXPECT_EQ((w.low >> 6) & 3, (0x5E6A48u + 0 + 3 * (0xD8B060u + 0xE6BC9Cu)) & 3);
  EXPECT_EQ((w.low >> 8) & 15, 0xFu);
  // Load 0xB is 1011 in binary; its low three bits are 3.
  EXPECT_EQ((w.low >> 12) & 7, 3u);
  // Trade 0xD is 1101 in binary; its low three bits are 5.
  EXPECT_EQ((w.low >> 15) & 7, 5u);
  l.female = true;
  EXPECT_EQ((people::choices(l, a).low >> 4) & 3, 0u);  // no beard on a female body

  struct Case {
    const char* name;
    void (*edit)(Look&, LookAttrs&);
    uint32_t set;    // high bits that must be set
    uint32_t clear;  // high bits that must be clear
  };
  // Bits named in neither mask are not checked. Rank 1 sets bit 13 alone, while a rank of 5 must
  // set both 13 and 14.
  const Case cases[] = {
      {"garment 0", [](Look& l, LookAttrs&) { l.garment = 0; }, 1u << 1 | 1u << 18, 1u << 0 | 1u << 20},
      {"garment 1", [](Look& l, LookAttrs&) { l.garment = 1; }, 1u << 0, 1u << 1 | 1u << 18},
      {"garment 2", [](Look& l, LookAttrs&) { l.garment = 2; }, 1u << 1 | 1u << 6 | 1u << 18 | 1u << 20, 1u << 0},
      {"garment 3", [](Look& l, LookAttrs&) { l.garment = 3; }, 1u << 0 | 1u << 2, 1u << 3},
      {"garment 3 mark 2",
       [](Look& l, LookAttrs&) {
         // With garment 3, the second mark swaps bit 2 for bit 3 compared with the case above.
         l.garment = 3;
         l.mark2 = 1;
       },
       1u << 3 | 1u << 5 | 1u << 10 | 1u << 11 | 1u << 21, 1u << 2 | 1u << 12},
      {"hood", [](Look& l, LookAttrs&) { l.d.on = 1; }, 1u << 4 | 1u << 9, 1u << 17},
      {"bald style 4", [](Look& l, LookAttrs&) { l.style = 4; }, 1u << 17, 1u << 4},
      {"parts A and B", [](Look& l, LookAttrs&) { l.a.on = l.b.on = 1; }, 1u << 6 | 1u << 7, 0},
      {"mark 1", [](Look& l, LookAttrs&) { l.mark1 = 1; }, 1u << 8, 0},
      {"rank 1", [](Look& l, LookAttrs&) { l.rank = 1; }, 1u << 13, 1u << 14},
      {"rank 2", [](Look& l, LookAttrs&) { l.rank = 5; }, 1u << 13 | 1u << 14, 0},
      {"armor", [](Look&, LookAttrs& a) { a.armor = 1; }, 1u << 15 | 1u << 19, 0},
      {"laden", [](Look&, LookAttrs& a) { a.laden = 1; }, 1u << 16, 0},
      {"gliding", [](Look&, LookAttrs& a) { a.gliding = 1; }, 1u << 22, 0},
  };
  for (const Case& c : cases) {
    Look lk = base_look();
    LookAttrs at;
    c.edit(lk, at);
    const uint32_t high = people::choices(lk, at).high;
    EXPECT_EQ(high & c.set, c.set) << c.name;
    EXPECT_EQ(high & c.clear, 0u) << c.name;
  }
}

// A float holds whole numbers up to 2^24 exactly, so words below that limit survive conversion to
// float.
TEST(Choices, WordsStayBelowTwoToThe24) {
  std::mt19937 rng(3);  // 32-bit results
  for (int i = 0; i < 5000; ++i) {
    Look l;
    l.shirt = rng() & 0xFFFFFF;
    l.skin = rng() & 0xFFFFFF;
    l.hair = rng() & 0xFFFFFF;
    l.trousers = rng() & 0xFFFFFF;
    l.style = rng() % 10;
    l.garment = rng() % 4;
    l.beard = rng() % 4;
    l.rank = rng() % 4;
    l.female = rng() & 1;
    l.mark1 = rng() & 1;
    l.mark2 = rng() & 1;
    l.a.on = rng() & 1;
    l.d.on = rng() & 1;
    // The casts are needed because the generator's result type may be wider than 32 bits, and
    // braces reject narrowing. Braces also fix the order of the calls from left to right. The
    // first three values use the full 32 bits, to test the masking.
    const LookAttrs a{static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), static_cast<uint8_t>(rng() & 1), static_cast<uint8_t>(rng() & 1),
                      static_cast<uint8_t>(rng() & 1)};
    const auto w = people::choices(l, a);
    EXPECT_LT(w.low, 1u << 24);
    EXPECT_LT(w.high, 1u << 24);
    // Either the second mark or a nonzero rank must force bits 18 and 19 of the low word to 0.
    if (l.mark2 || l.rank != 0) {
      EXPECT_EQ((w.low >> 18) & 3, 0u);
    }
  }
}

// Code 0 covers the empty text, fists and unknown names alike, yet fists strike with clip 0 and
// unknown names with clip 2, so the strike cannot be derived from the code. Names are
// case-sensitive: "Club" is unknown.
TEST(Items, TablesOfHeldItemsAndStrikes) {
  struct Case {
    const char* text;
    uint32_t code;
    uint8_t variant;
    uint8_t strike;
    float seconds;  // without a reference
  };
  // Lengths: H / 1000 / f when the item has a hit time, else D / 1000, clamped.
  const Case cases[] = {
      {"", 0, 0, 0, 0.28f},         {"fists", 0, 0, 0, 0.28f},    {"club", 1, 1, 1, 0.23f / 0.45f},
      {"axe", 2, 1, 2, 0.34f},      {"spear", 3, 2, 4, 0.16f / 0.33f}, {"rocks", 4, 1, 3, 0.6f},
      {"bow", 5, 3, 6, 0.65f},      {"pole", 6, 1, 2, 0.4f},      {"obsidian", 7, 1, 10, 0.15f / 0.45f},
      {"telescope", 8, 1, 4, 0.4f}, {"flute", 9, 1, 4, 0.7f},     {"torch", 10, 1, 2, 0.3f},
      {"pick", 11, 1, 2, 0.5f},     {"pot", 12, 1, 2, 0.5f},      {"Club", 0, 0, 2, 0.5f},
      {"sword", 0, 0, 2, 0.5f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(people::item_of(c.text), (people::Item{c.code, c.variant})) << c.text;
    EXPECT_EQ(people::strike_of(c.text), c.strike) << c.text;
    const people::Strike s = people::strike_secs(c.text, false, 0);
    EXPECT_EQ(s.clip, c.strike) << c.text;
    EXPECT_NEAR(s.seconds, c.seconds, 1e-6) << c.text;
  }
}

TEST(Items, StrikeLengthFromAReferenceTime) {
  // 380 ms over the hit fraction of the clip, clamped to 0.28 .. 1.1.
  EXPECT_NEAR(people::strike_secs("club", true, 380).seconds, 0.38f / 0.45f, 1e-6);
  // 0.38 / 0.76 puts the bow's hit at half of its clip.
  EXPECT_NEAR(people::strike_secs("bow", true, 380).seconds, 0.76f, 1e-6);
  // 0.38 / 0.33 is about 1.15, so the upper limit applies.
  EXPECT_NEAR(people::strike_secs("spear", true, 380).seconds, 1.1f, 1e-6);
  EXPECT_NEAR(people::strike_secs("fists", true, 50).seconds, 0.28f, 1e-6);
  // A reference of 0 or NaN falls back to the swing length.
  EXPECT_NEAR(people::strike_secs("club", true, 0).seconds, 0.7f, 1e-6);
  // NaN must be caught before the division, since it would otherwise carry through to the length.
  // The result is 0.7, not the 0.23 / 0.45 that the club has when no reference is given.
  EXPECT_NEAR(people::strike_secs("club", true, std::nanf("")).seconds, 0.7f, 1e-6);
}

TEST(MixHex, EndsAndOutOfRangeMixes) {
  // Pure channels survive the round trip through linear light.
  EXPECT_EQ(people::mix_hex(0x000000, 0xFFFFFF, 0.0), 0x000000u);
  EXPECT_EQ(people::mix_hex(0x000000, 0xFFFFFF, 1.0), 0xFFFFFFu);
  EXPECT_EQ(people::mix_hex(0xFF0000, 0x0000FF, 1.0), 0x0000FFu);
  // Beyond the ends the channels are limited to 0 .. 255; NaN gives 0.
  EXPECT_EQ(people::mix_hex(0x000000, 0xFFFFFF, 3.0), 0xFFFFFFu);
  // A negative mix moves away from white, so the grey channels fall below 0 and are cut there.
  EXPECT_EQ(people::mix_hex(0x808080, 0xFFFFFF, -4.0), 0x000000u);
  EXPECT_EQ(people::mix_hex(0x808080, 0xFFFFFF, std::nan("")), 0x000000u);
}

}  // namespace
