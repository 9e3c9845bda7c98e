// json::parse into values and json::write back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "json/value.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace value_io_test_unit {

namespace {

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST(Parse, NumberKinds) {
  struct Case {
    std::string text;
    json::Value::Kind kind;
  };
  const Case cases[] = {
      {"0", json::Value::Kind::UInt},
      {"18446744073709551615", json::Value::Kind::UInt},
      {"18446744073709551616", json::Value::Kind::Float},
      {"-1", json::Value::Kind::Int},
      {"-9223372036854775808", json::Value::Kind::Int},
      {"-9223372036854775809", json::Value::Kind::Float},
      {"-0", json::Value::Kind::Float},
      {"1.0", json::Value::Kind::Float},
      {"1e2", json::Value::Kind::Float},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(json::parse("18446744073709551615")->as_uint(), UINT64_MAX);
  EXPECT_EQ(json::parse("-9223372036854775808")->as_int(), INT64_MIN);
  EXPECT_EQ(bits(json::parse("-0")->as_double()), bits(-0.0));
  EXPECT_EQ(json::parse("18446744073709551616")->as_double(), 18446744073709551616.0);
  EXPECT_EQ(bits(json::parse("1e-400")->as_double()), bits(0.0));
}

TEST(Parse, ObjectsKeepOrderAndRepeatedKeysTakeTheLastValue) {
  auto v = json::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.has_value());
  const auto& o = v->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.begin()->first, "b");
  EXPECT_EQ(o.begin()->second.as_uint(), 3u);
  EXPECT_EQ((o.begin() + 1)->first, "a");
  EXPECT_EQ(json::write(*v), R"({"b":3,"a":2})");
}

TEST(Write, CompactTextWithEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {" { \"a\" : [ true , false , null ] , \"b\" : { } , \"c\" : [ ] } ", R"({"a":[true,false,null],"b":{},"c":[]})"},
      {R"([1,-2,2.5,1.0,100.0,1e300,1e-7,-0.0,0.1])", "[1,-2,2.5,1.0,100.0,1e+300,1e-07,-0.0,0.1]"},
      {R"("q\"b\\s\/c\u0001\u001f\n\t")", R"("q\"b\\s/c\u0001\u001f\n\t")"},
      {"\"\xE2\x80\x99\"", "\"\xE2\x80\x99\""},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error();
    EXPECT_EQ(json::write(*v), c.out) << c.in;
    auto again = json::parse(json::write(*v));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *v) << c.in;
  }
  EXPECT_EQ(json::write(json::Value(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(json::write(json::Value(std::numeric_limits<double>::infinity())), "null");
}

// For a terminal, DEL and the C1 controls are escaped as the C0 controls
// are, and a byte that starts no valid UTF-8 sequence becomes U+FFFD, in
// keys as in values; every other character passes as it is. The default
// writes those bytes as they are, as the library's own JSON always has.
TEST(Write, ForATerminalNothingItMayObeyIsLeftRaw) {
  struct Case {
    std::string text;
    std::string terminal;  // the text's literal with Escapes::kTerminal
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"A\x7f" "B", R"("A\u007fB")"},
      // U+0080, U+009B (read as ESC [ by some terminals), U+009F.
      {"\xc2\x80x\xc2\x9b" "2J\xc2\x9f", R"("\u0080x\u009b2J\u009f")"},
      {"\x1b[2K\r", R"("\u001b[2K\r")"},
      // U+00A0, U+00E9, U+2019, U+1F600: not controls.
      {"\xc2\xa0\xc3\xa9\xe2\x80\x99\xf0\x9f\x98\x80", "\"\xc2\xa0\xc3\xa9\xe2\x80\x99\xf0\x9f\x98\x80\""},
      // A lone continuation byte, a lead byte cut short, an overlong form,
      // a surrogate and a code point past U+10FFFF: each byte on its own.
      {"a\x80" "b", R"("a\ufffdb")"},
      {"\xc2", R"("\ufffd")"},
      {"\xe2\x82" "z", R"("\ufffd\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      // A C1 control's first byte followed by no second one.
      {"\xc2" "A", R"("\ufffdA")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal);
    EXPECT_EQ(json::write(json::Value(c.text), json::Escapes::kTerminal), c.terminal);
    // Keys too.
    json::Object o;
    o[c.text] = json::Value(1);
    EXPECT_EQ(json::write(json::Value(o), json::Escapes::kTerminal), "{" + c.terminal + ":1}");
    // Valid JSON whatever the text held: a valid text reads back whole.
    const auto back = json::parse(c.terminal);
    ASSERT_TRUE(back.has_value()) << back.error();
    if (c.terminal.find("\\ufffd") == std::string::npos) {
      EXPECT_EQ(back->as_string(), c.text);
    }
  }
  // The default is unchanged: DEL, C1 controls and any other byte as given.
  EXPECT_EQ(json::write(json::Value("A\x7f\xc2\x9b\x80")), "\"A\x7f\xc2\x9b\x80\"");
}

TEST(Write, FloatsReadBackBitExact) {
  std::mt19937_64 rng(12345);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    uint64_t b = rng();
    if (i % 4 == 0) b &= 0x800FFFFFFFFFFFFFull;  // subnormals and zeros too
    double d;
    std::memcpy(&d, &b, sizeof d);
    if (!std::isfinite(d)) continue;
    const std::string text = json::write(json::Value(d));
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    auto back = json::parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(back->kind(), json::Value::Kind::Float) << text;
    ASSERT_EQ(bits(back->as_double()), b) << text;
    ++checked;
  }
  EXPECT_GT(checked, 10000);
}

}  // namespace

}  // namespace value_io_test_unit
