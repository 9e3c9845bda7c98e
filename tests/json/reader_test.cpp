// The pull reader: error texts and positions, strings, numbers, depth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "json/reader.hpp"
#include "json/value.hpp"

namespace {

// Gives the parse error text, or "ok" when the text parsed, so a case that should have failed
// shows up as a plain string mismatch.
std::string error_of(std::string_view text) {
  auto v = json::parse(text);
  return v ? std::string("ok") : v.error();
}

TEST(Reader, SyntaxErrorsAndPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"[1] [2]", "trailing characters at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected value at line 1 column 4"},
      {"'a'", "expected value at line 1 column 1"},
      {"[1, // c\n 2]", "expected value at line 1 column 5"},
      {"{\n  \"a\": [\n    tru\n  ]\n}", "expected value at line 3 column 8"},
      {"{\n  \"a\": 1\n", "EOF while parsing an object at line 2 column 9"},
      {"[\n1,\n2", "EOF while parsing a list at line 3 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
  };
  // EXPECT rather than ASSERT, so one wrong message does not hide the cases after it.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(Reader, StringEscapesAndSurrogates) {
  struct Case {
    std::string text;
    std::string value;  // empty with `error` set: must fail
    std::string error;
  };
  // A surrogate pair joins into one code point: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200
  // = U+1F600, four bytes in UTF-8. A high half with no escape after it is reported where that
  // escape should begin (column 8), but one followed by a wrong escape at that escape's last digit
  // (column 13). Malformed UTF-8 is reported at the sequence's first byte, however far into it the
  // fault lies. The NUL case passes an explicit length because a string built from a bare literal
  // would stop at the zero byte.
  const Case cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t", ""},
      {R"("\u00e9\u2019")", "\xC3\xA9\xE2\x80\x99", ""},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", ""},
      {R"("\uD83D\uDE00x")", "\xF0\x9F\x98\x80x", ""},
      {R"("\u0000")", std::string("\0", 1), ""},
      {"\"raw \xE2\x80\x99 ok\"", "raw \xE2\x80\x99 ok", ""},
      {"\"del \x7F\"", "del \x7F", ""},
      {R"("\ud83d")", "", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud83dx")", "", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud83d\u0041")", "", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ude00")", "", "lone trailing surrogate in hex escape at line 1 column 7"},
      {R"("\x")", "", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "", "invalid escape at line 1 column 6"},
      {"\"a\x01\"", "", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"tab\there\"", "", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {"\"two\nlines\"", "", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {"\"\xC3\x28\"", "", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xC0\x80\"", "", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xE2\x80\"", "", "invalid UTF-8 in string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    // The error column decides which way a case goes, since an empty value alone could also be a
    // legitimate result.
    if (c.error.empty()) {
      ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
      EXPECT_EQ(v->as_string(), c.value) << c.text;
    } else {
      ASSERT_FALSE(v.has_value()) << c.text;
      EXPECT_EQ(v.error(), c.error) << c.text;
    }
  }
}

TEST(Reader, KeysWithEscapesSurviveTheirValues) {
  // The key's text lives in the scratch buffer; an escaped string value must
  // not overwrite it before the member is stored.
  auto v = json::parse(R"({"k\u0041":"v\u0042","k\u0043":"w"})");
  ASSERT_TRUE(v.has_value()) << v.error();
  // Stops the test here when the key is missing, because the next line dereferences the result of
  // find.
  ASSERT_NE(v->find("kA"), nullptr);
  EXPECT_EQ(v->find("kA")->as_string(), "vB");
  EXPECT_EQ(v->find("kC")->as_string(), "w");
}

TEST(Reader, NestingIsBounded) {
  // Balanced arrays, so that the depth is the sole reason for such a text to fail.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse(nested(json::Reader::kMaxDepth)).has_value());
  // The error falls on the bracket that goes one level too deep. Each bracket takes one column, so
  // column 513 also pins kMaxDepth at 512.
  EXPECT_EQ(error_of(nested(json::Reader::kMaxDepth + 1)),
            "recursion limit exceeded at line 1 column 513");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(error_of(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 513");
  // Braces cannot nest without keys: the second one stands where a key must be, so this fails at
  // column 2, long before the depth limit.
  EXPECT_EQ(error_of(std::string(100'000, '{')), "key must be a string at line 1 column 2");
  const std::string four = nested(4);
  // A limit given to the constructor replaces the default, and skipping a value obeys it just as
  // parsing does. Here message() is the bare text, without the position that json::parse appends.
  json::Reader r(four, 3);
  EXPECT_FALSE(r.skip_value());
  EXPECT_EQ(r.message(), "recursion limit exceeded");
}

TEST(Reader, EveryPrefixOfADocumentFailsCleanly) {
  std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/tables/data/buildings.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // A data file that failed to open would leave the text empty and the loop below with nothing to
  // check.
  ASSERT_GT(text.size(), 1000u);
  ASSERT_TRUE(json::parse(text).has_value());
  // Whitespace after the closing brace is left out, since a prefix reaching into it would hold the
  // whole document and parse. The longest prefix tried lacks just that brace.
  const size_t end = text.find_last_not_of("\n ") + 1;  // the closing brace
  for (size_t n = 0; n < end; ++n) {
    // A copy of exactly n bytes, so that a read past the end is caught.
    const std::string prefix = text.substr(0, n);
    auto v = json::parse(prefix);
    ASSERT_FALSE(v.has_value()) << "prefix of " << n << " bytes parsed";
    EXPECT_NE(v.error().find(" at line "), std::string::npos) << v.error();
  }
}

TEST(Reader, NumberTokensAndConversions) {
  json::Reader r("[0, -0, 12, -7, 2.5, 1e3, 1E-2, 18446744073709551616]");
  ASSERT_TRUE(r.begin_array());
  struct Want {
    std::string_view text;
    bool negative, integer;
  };
  // The integer flag follows the spelling, not the value: 1e3 is a whole number yet not an integer
  // token, while 18446744073709551616 is one although it exceeds 64 bits.
  const Want want[] = {{"0", false, true},    {"-0", true, true},    {"12", false, true},
                       {"-7", true, true},    {"2.5", false, false}, {"1e3", false, false},
                       {"1E-2", false, false}, {"18446744073709551616", false, true}};
  // The same flag is handed to every next_element call of this array, so it must be declared
  // outside the loop.
  bool first = true;
  for (const auto& w : want) {
    ASSERT_EQ(r.next_element(first), json::Step::Item);
    json::Number n;
    ASSERT_TRUE(r.read_number(n));
    EXPECT_EQ(n.text, w.text);
    EXPECT_EQ(n.negative, w.negative) << w.text;
    EXPECT_EQ(n.integer, w.integer) << w.text;
  }
  EXPECT_EQ(r.next_element(first), json::Step::End);
  EXPECT_TRUE(r.finish());

  // Builds the token by hand, with its flags derived from the spelling, so the conversions are
  // tested apart from the reader.
  const auto num = [](std::string_view t) {
    return json::Number{t, t.starts_with('-'), t.find_first_of(".eE") == std::string_view::npos};
  };
  EXPECT_EQ(json::to_u64(num("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(json::to_u64(num("18446744073709551616")), std::nullopt);
  // Minus zero still fits an unsigned result, whereas -1 does not. 3.0 is refused for its
  // spelling, though its value is whole.
  EXPECT_EQ(json::to_u64(num("-0")), 0u);
  EXPECT_EQ(json::to_u64(num("-1")), std::nullopt);
  EXPECT_EQ(json::to_u64(num("3.0")), std::nullopt);
  EXPECT_EQ(json::to_i64(num("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(json::to_i64(num("-9223372036854775809")), std::nullopt);
  EXPECT_EQ(json::to_i64(num("9223372036854775807")), INT64_MAX);
  EXPECT_EQ(json::to_i64(num("9223372036854775808")), std::nullopt);
}

// The raw bit pattern tells -0.0 from 0.0, which compare equal as doubles.
uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST(Reader, DecimalsConvertToTheNearestDouble) {
  const auto num = [](std::string_view t) {
    return json::Number{t, t.starts_with('-'), t.find_first_of(".eE") == std::string_view::npos};
  };
  struct Case {
    std::string_view text;
    double value;
  };
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the one with the even
  // significand. 2e-324 is less than half the smallest subnormal, so it becomes zero. Underflow is
  // a success that keeps the sign, even when the exponent itself would overflow a 64-bit integer,
  // and a zero mantissa gives zero whatever its exponent.
  const Case cases[] = {
      {"0.0033333333333333335", 1.0 / 300},
      {"0.016666666666666666", 1.0 / 60},
      {"0.008333333333333333", 1.0 / 120},
      {"0.06666666666666667", 1.0 / 15},
      {"0.4166666666666667", 5.0 / 12},
      {"0.39269908169872414", 3.141592653589793 / 8},
      {"0.1", 0.1},
      {"4.9e-324", 4.9e-324},                                   // smallest subnormal
      {"2.2250738585072011e-308", 2.2250738585072011e-308},     // largest subnormal
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"9007199254740993", 9007199254740992.0},                 // tie goes to even
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2e-324", 0.0},
      {"0.000001e-330", 0.0},
      {"1e-99999999999999999999", 0.0},
      {"0e99999999999", 0.0},
      {"-0.0", -0.0},
  };
  for (const auto& c : cases) {
    const auto d = json::to_double(num(c.text));
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(bits(*d), bits(c.value)) << c.text;
  }
  // Overflow yields no value instead of infinity. The third text is just far enough above the
  // largest double that it does not round back down to it.
  for (std::string_view big : {"1e400", "-1e400", "1.7976931348623159e308", "123456e99999999999999"})
    EXPECT_EQ(json::to_double(num(big)), std::nullopt) << big;
}

}  // namespace
