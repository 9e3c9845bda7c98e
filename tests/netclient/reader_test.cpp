/*
 * Checks wire::Reader, a cursor over borrowed bytes, by the values it decodes, the text of its
 * errors and where its position ends up. Numbers and strings start with a prefix byte that gives
 * their form or length, and multi-byte values are little-endian. A read moves pos past each part
 * it completes, so after a truncation pos marks the start of the part that was cut short. The
 * UTF-8 helpers are tested here too, since decoded strings have their invalid bytes replaced.
 */
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "netclient/reader.hpp"
#include "netclient/utf8.hpp"
#include "wire_builder.hpp"

namespace {

using testwire::Bytes;
using testwire::hex;
using wire::Prim;
using wire::Reader;

// The expected value is a double because number() returns one for every prefix, integers included.
struct NumberCase {
  const char* bytes;
  double value;
};

TEST(Reader, NumbersOfEveryPrefix) {
  // Low byte first: cd 34 12 is 0x1234, and cf 01 00 00 00 02 00 00 00 is 2 * 2^32 + 1 =
  // 8589934593. Bytes up to 7f stand for themselves and e0 to ff for -32 to -1.
  const NumberCase cases[] = {
      {"00", 0},
      {"7f", 127},
      {"ff", -1},
      {"e0", -32},
      {"ca 00 00 c0 3f", 1.5},
      {"cb 00 00 00 00 00 00 f8 3f", 1.5},
      {"cc ff", 255},
      {"cd 34 12", 0x1234},
      {"ce ff ff ff ff", 4294967295.0},
      {"cf 01 00 00 00 02 00 00 00", 8589934593.0},
      {"d0 80", -128},
      {"d1 00 80", -32768},
      {"d2 00 00 00 80", -2147483648.0},
      {"d3 ff ff ff ff ff ff ff ff", -1},
      // 2^53 + 1 rounds to the nearest double.
      {"d3 01 00 00 00 00 00 20 00", 9007199254740992.0},
  };
  for (const auto& c : cases) {
    const Bytes b = hex(c.bytes);
    Reader r(b);
    auto v = r.number();
    ASSERT_TRUE(v) << c.bytes << ": " << v.error().text;
    EXPECT_EQ(*v, c.value) << c.bytes;
    EXPECT_EQ(r.pos, b.size()) << c.bytes;
  }
}

TEST(Reader, BadPrefixesNameTheByteAndStayConsumed) {
  // Several of these sit right beside an accepted prefix: 80 follows 7f, c9 precedes ca, d4
  // follows d3 and df precedes e0. An off-by-one in a range check would show here.
  for (uint8_t b : {0x80, 0xa0, 0xc0, 0xc9, 0xd4, 0xdf}) {
    const Bytes in{b, 0, 0};
    Reader r(in);
    auto v = r.number();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text, fmt::format("not a number: 0x{:02x}", b));
    EXPECT_EQ(r.pos, 1u);
  }
  for (uint8_t b : {0xc0, 0xd8, 0xdc, 0xff}) {
    const Bytes in{b, 0};
    Reader r(in);
    auto v = r.string();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text, fmt::format("not a string: 0x{:02x}", b));
    EXPECT_EQ(r.pos, 1u);
  }
}

TEST(Reader, Strings) {
  struct Case {
    const char* bytes;
    std::string value;
  };
  // A cut-off sequence such as e2 82 gives one replacement character, but the surrogate ed a0 80
  // gives three, because ed cannot be followed by a0 and each byte is then invalid by itself.
  const Case cases[] = {
      {"a0", ""},
      {"a3 61 62 63", "abc"},
      {"05 68 65 6c 6c 6f", "hello"},  // any byte below 0xc0 is a short length
      {"d9 02 68 69", "hi"},
      {"da 02 00 68 69", "hi"},
      {"db 02 00 00 00 68 69", "hi"},
      {"a2 c3 a9", "\xc3\xa9"},
      // Invalid sequences become U+FFFD each; no failure.
      {"a3 61 ff 62", "a\xef\xbf\xbd" "b"},
      {"a2 e2 82", "\xef\xbf\xbd"},
      {"a3 ed a0 80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"a4 f0 9f 98 80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    const Bytes b = hex(c.bytes);
    Reader r(b);
    auto v = r.string();
    ASSERT_TRUE(v) << c.bytes << ": " << v.error().text;
    EXPECT_EQ(*v, c.value) << c.bytes;
    // The position counts bytes read, not bytes produced: a3 61 ff 62 takes 4 bytes and yields a
    // 5-byte string.
    EXPECT_EQ(r.pos, b.size());
  }
}

TEST(Utf8, ValidExactlyWhenTheLossyCopyIsTheSame) {
  // The list includes ef bf bd, an encoded U+FFFD. It is valid input, so looking for replacement
  // characters in the lossy copy would not be a correct validity test; comparing the bytes is.
  const char* const cases[] = {
      "",           "61 62 63",    "c3 a9",       "e2 82 ac",    "f0 9f 98 80", "f4 8f bf bf", "ef bf bd",
      "00 7f",      "61 ff 62",    "e2 82",       "ed a0 80",    "c0 80",       "c1 bf",       "f5 80 80 80",
      "f4 90 80 80", "e0 9f bf",   "f0 8f bf bf", "80",          "c3",          "c3 a9 c3",    "bf bf",
  };
  for (const char* c : cases) {
    const Bytes b = hex(c);
    const std::string lossy = wire::utf8_lossy(b);
    const bool same = lossy == std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    EXPECT_EQ(wire::utf8_valid(b), same) << c;
  }
  // The loop above only proves that the two functions agree, so these lines pin down the answer
  // itself.
  EXPECT_TRUE(wire::utf8_valid(hex("f0 9f 98 80 61")));
  EXPECT_FALSE(wire::utf8_valid(hex("61 ed a0 80")));  // a surrogate
  EXPECT_FALSE(wire::utf8_valid(hex("61 f0 9f 98")));  // cut at the end
}

TEST(Reader, Primitives) {
  struct Case {
    Prim prim;
    const char* bytes;
    json::Value value;
  };
  // Integers of up to 32 bits keep an integer kind, while 64-bit ones become doubles, so the
  // largest Uint64 rounds up to 2^64. NaN and the infinities turn into the default Value. A
  // Boolean byte of 02 counts as true.
  const Case cases[] = {
      {Prim::Boolean, "02", json::Value(true)},
      {Prim::Boolean, "00", json::Value(false)},
      {Prim::Int8, "ff", json::Value(int64_t{-1})},
      {Prim::Uint8, "ff", json::Value(uint64_t{255})},
      {Prim::Int16, "ff ff", json::Value(int64_t{-1})},
      {Prim::Uint16, "ff ff", json::Value(uint64_t{65535})},
      {Prim::Int32, "00 00 00 80", json::Value(int64_t{-2147483648})},
      {Prim::Uint32, "ff ff ff ff", json::Value(uint64_t{4294967295})},
      {Prim::Int64, "fe ff ff ff ff ff ff ff", json::Value(-2.0)},
      {Prim::Uint64, "ff ff ff ff ff ff ff ff", json::Value(18446744073709551616.0)},
      {Prim::Float32, "00 00 c0 7f", json::Value()},
      {Prim::Float32, "00 00 80 3f", json::Value(1.0)},
      {Prim::Float64, "00 00 00 00 00 00 f0 7f", json::Value()},
      {Prim::Number, "cb 00 00 00 00 00 00 f0 ff", json::Value()},
      {Prim::Number, "05", json::Value(5.0)},
      {Prim::String, "a1 78", json::Value("x")},
  };
  for (const auto& c : cases) {
    const Bytes b = hex(c.bytes);
    Reader r(b);
    auto v = r.primitive(c.prim);
    ASSERT_TRUE(v) << c.bytes;
    EXPECT_EQ(*v, c.value) << wire::prim_name(c.prim) << " " << c.bytes;
    // Checked separately so that the result does not rest on how == treats an integer and a double
    // of the same value.
    EXPECT_EQ(v->kind(), c.value.kind()) << wire::prim_name(c.prim) << " " << c.bytes;
    EXPECT_EQ(r.pos, b.size());
  }
}

TEST(Reader, PrimNamesAreExact) {
  // Relies on the enumerators running from 0 to Float64 without gaps; a Prim added after Float64
  // would not be covered.
  for (int i = 0; i <= static_cast<int>(Prim::Float64); ++i) {
    const auto p = static_cast<Prim>(i);
    EXPECT_EQ(wire::prim_from_name(wire::prim_name(p)), p);
  }
  for (const char* bad : {"Number", "int", "float", "", "string "}) EXPECT_FALSE(wire::prim_from_name(bad)) << bad;
}

// An encoding and the sizes of its parts: a read cut inside a part fails
// naming that part's size and start.
struct Layout {
  const char* bytes;
  // Sizes in reading order. They must add up to the length of bytes, or the search in the test
  // finds no part for some cuts.
  std::vector<uint64_t> parts;
  Prim prim;
};

TEST(Reader, EveryProperPrefixFailsWithTheTruncationOfItsPart) {
  // The parts mirror how the reader splits its reads. After cf the eight bytes are taken as two
  // halves of 4, so a cut at 7 reports 4 bytes wanted at 5, while d3 takes all 8 at once.
  const Layout layouts[] = {
      {"7f", {1}, Prim::Number},
      {"ca 00 00 c0 3f", {1, 4}, Prim::Number},
      {"cb 00 00 00 00 00 00 f8 3f", {1, 8}, Prim::Number},
      {"cc ff", {1, 1}, Prim::Number},
      {"cd 34 12", {1, 2}, Prim::Number},
      {"cf 01 00 00 00 02 00 00 00", {1, 4, 4}, Prim::Number},
      {"d3 01 00 00 00 00 00 00 00", {1, 8}, Prim::Number},
      {"a3 61 62 63", {1, 3}, Prim::String},
      {"d9 02 68 69", {1, 1, 2}, Prim::String},
      {"da 02 00 68 69", {1, 2, 2}, Prim::String},
      {"db 02 00 00 00 68 69", {1, 4, 2}, Prim::String},
      {"01", {1}, Prim::Boolean},
      {"ff ff", {2}, Prim::Int16},
      {"00 00 80 3f", {4}, Prim::Float32},
      {"00 00 00 00 00 00 f0 3f", {8}, Prim::Float64},
      {"00 00 00 00 00 00 f0 3f", {8}, Prim::Uint64},
  };
  for (const auto& l : layouts) {
    const Bytes full = hex(l.bytes);
    for (size_t k = 0; k < full.size(); ++k) {
      const Bytes cut(full.begin(), full.begin() + static_cast<long>(k));
      uint64_t start = 0;
      uint64_t wanted = 0;
      // Finds the part that a cut at k falls in. For da 02 00 68 69 cut at 4, the parts 1 and 2
      // fit and move start to 3; the last part needs 2 bytes up to 5, so the error is 2 bytes
      // wanted at 3 of 4.
      for (uint64_t p : l.parts) {
        if (k < start + p) {
          wanted = p;
          break;
        }
        start += p;
      }
      Reader r(cut);
      auto v = r.primitive(l.prim);
      ASSERT_FALSE(v) << l.bytes << " cut at " << k;
      EXPECT_EQ(v.error().text, fmt::format("truncated: {} bytes wanted at {} of {}", wanted, start, k))
          << l.bytes << " cut at " << k;
      EXPECT_EQ(r.pos, start) << "parts already read stay read";
    }
  }
}

TEST(Reader, TruncationExamples) {
  Reader empty(std::span<const uint8_t>{});
  EXPECT_EQ(fmt::format("{}", empty.u8().error()), "truncated: 1 bytes wanted at 0 of 0");

  const Bytes six = hex("00 00 00 cb 00 00");
  Reader r(six, 3);
  EXPECT_EQ(r.number().error().text, "truncated: 8 bytes wanted at 4 of 6");
  EXPECT_EQ(r.pos, 4u);

  // A count so large that the end would overflow still fails cleanly.
  Reader big(six, 2);
  // Adding the count to the position would wrap: 2 + (2^64 - 1) is 1, which looks as if it lay
  // within the 6 bytes.
  EXPECT_EQ(big.take(std::numeric_limits<uint64_t>::max()).error().text,
            "truncated: 18446744073709551615 bytes wanted at 2 of 6");
  EXPECT_EQ(big.pos, 2u);
  // The failed take left the position at 2, so this reads 00 cb, which is 0xcb00 with the low byte
  // first.
  auto two = big.le<2>();
  ASSERT_TRUE(two);
  EXPECT_EQ(wire::load_le(*two), 0xcb00u);
}

}  // namespace
