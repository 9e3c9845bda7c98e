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
