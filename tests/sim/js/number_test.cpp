/*
 * Checks the js number helpers against JavaScript's rules for wrapping to 32 bits, rounding, min
 * and max, trimming white space and turning text into a number. Most cases are tables of input and
 * expected result, run in a loop that prints the failing input. Where the sign of a zero or a NaN
 * matters, results are compared with same_bits or std::signbit instead of ==.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "sim/js/number.hpp"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) {
  // Two NaNs count as equal whatever their bits; otherwise 0.0 and -0.0 are told apart.
  if (a != a && b != b) return true;
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// The fraction is dropped toward zero, then the value wraps modulo 2^32 into the signed range. So
// -4294967297.5 becomes -4294967297 and then -1, and 2147483648 becomes -2147483648. NaN and the
// infinities give 0.
TEST(JsNumber, ToInt32WrapsLikeTheBitwiseOperators) {
  struct {
    double x;
    int32_t want;
  } cases[] = {
      {2147483648.0, -2147483648}, {4294967295.0, -1},  {4294967296.0, 0},      {-2147483649.0, 2147483647},
      {3.7, 3},                    {-3.7, -3},          {1e20, 1661992960},     {kNaN, 0},
      {kInf, 0},                   {-kInf, 0},          {-0.0, 0},              {-2147483648.0, -2147483648},
      {2147483647.9, 2147483647},  {-4294967297.5, -1}, {std::numeric_limits<double>::max(), 0},
      {1152921513196781568.0 + 1280.0, 1280}, {-18446744073709551616.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(js::to_int32(c.x), c.want) << c.x;
  EXPECT_EQ(js::to_uint32(-1.0), 4294967295u);
  EXPECT_EQ(js::to_uint32(4294967297.0), 1u);
}

// Adding 0.5 and taking the floor would fail two of these: 0.49999999999999994 + 0.5 rounds up to
// 1, and 4503599627370497 + 0.5 rounds to the next even integer. Inputs from -0.5 up to zero keep
// their minus sign.
TEST(JsNumber, RoundGoesHalfwayTowardPlusInfinity) {
  struct {
    double x, want;
  } cases[] = {
      {-0.5, -0.0}, {0.5, 1.0},       {-1.5, -1.0},         {2.5, 3.0},   {-2.5, -2.0},
      {0.49999999999999994, 0.0},     {-0.0, -0.0},         {-0.2, -0.0}, {4503599627370497.0, 4503599627370497.0},
      {kInf, kInf}, {-kInf, -kInf},   {kNaN, kNaN},         {1e300, 1e300},
  };
  for (const auto& c : cases) EXPECT_TRUE(same_bits(js::round(c.x), c.want)) << c.x << " -> " << js::round(c.x);
}

TEST(JsNumber, MinMaxPropagateNaNAndOrderZeros) {
  EXPECT_TRUE(std::isnan(js::min(kNaN, 1.0)));
  EXPECT_TRUE(std::isnan(js::max(1.0, kNaN)));
  // Both argument orders are tried because < sees the two zeros as equal, so a plain comparison
  // would return whichever its order favours.
  EXPECT_TRUE(std::signbit(js::min(0.0, -0.0)));
  EXPECT_TRUE(std::signbit(js::min(-0.0, 0.0)));
  EXPECT_FALSE(std::signbit(js::max(-0.0, 0.0)));
  EXPECT_FALSE(std::signbit(js::max(0.0, -0.0)));
  EXPECT_EQ(js::min(-kInf, 3.0), -kInf);
  EXPECT_EQ(js::max(2.0, 3.0), 3.0);
}

TEST(JsNumber, TrimStripsExactlyTheJavaScriptWhiteSpace) {
  // The literal is split because a hex escape takes in every hex digit that follows, and a, b and
  // c are hex digits.
  EXPECT_EQ(js::trim("\xE3\x80\x80" "abc\xE2\x80\xA9"), "abc");
  EXPECT_EQ(js::trim("\xC2\x85"), "\xC2\x85");                    // NEL is not white space
  EXPECT_EQ(js::trim("\xE1\xA0\x8E" "x"), "\xE1\xA0\x8E" "x");    // nor U+180E
  EXPECT_EQ(js::trim(" \t\n\v\f\r\xC2\xA0\xEF\xBB\xBF"), "");
  EXPECT_EQ(js::trim("\xE2\x80\x8A" "a b\xE2\x81\x9F\xE2\x80\xAF"), "a b");
  EXPECT_EQ(js::trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");    // zero-width space is not
  EXPECT_EQ(js::trim(""), "");
  // A view into the input, not a copy.
  const std::string s = "  x  ";
  // The result points into s, so it is valid only while s lives unchanged.
  EXPECT_EQ(js::trim(s).data(), s.data() + 2);
  // Truncated multi-byte sequences at either end are kept, never over-read.
  EXPECT_EQ(js::trim("\xE3\x80"), "\xE3\x80");
  EXPECT_EQ(js::trim("\xC2"), "\xC2");
}

// Blank text is 0, but a sign before a radix prefix, a digit separator or trailing text gives NaN.
// An exponent too long for an integer must still work: it gives infinity after 1, and 0 after 0.
TEST(JsNumber, StrToNumFollowsTheNumberGrammar) {
  // 0x200000000000018 is 2^57 + 24, where doubles are 32 apart, so it rounds up to 2^57 + 32.
  // Rounding after each digit would lose the 1 first and end at 2^57. The two shorter literals are
  // ties: 2^53 + 1 goes down and 2^53 + 3 goes up, each to the even neighbour.
  struct {
    std::string s;
    double want;
  } cases[] = {
      {"", 0.0},
      {"  \n", 0.0},
      {" 12 ", 12.0},
      {"\xC2\xA0" "12\xEF\xBB\xBF", 12.0},
      {"0x1F", 31.0},
      {"0X1f", 31.0},
      {"0b101", 5.0},
      {"0o17", 15.0},
      {"0x", kNaN},
      {"0b2", kNaN},
      {"-0x10", kNaN},
      {"+Infinity", kInf},
      {"-Infinity", -kInf},
      {"infinity", kNaN},
      {"-0", -0.0},
      {"1E-2", 0.01},
      {".5", 0.5},
      {"5.", 5.0},
      {"-", kNaN},
      {"12px", kNaN},
      {"1e999", kInf},
      {"-1e999", -kInf},
      {"1e-999", 0.0},
      {"-1e-999", -0.0},
      {"5.e3", 5000.0},
      {"007", 7.0},
      {".", kNaN},
      {".e3", kNaN},
      {"e5", kNaN},
      {"1e", kNaN},
      {"1e+", kNaN},
      {"1_000", kNaN},
      {"1.2.3", kNaN},
      {"1 2", kNaN},
      {"+0x10", kNaN},
      {"0x1_0", kNaN},
      {"inf", kNaN},
      {"nan", kNaN},
      {"1e99999999999999999999", kInf},
      {"0e99999999999999999999", 0.0},
      {"0.0000000000000000000000000000001e31", 1.0},
      // Past 53 bits a radix literal is rounded once, to nearest even.
      {"0x200000000000018", 144115188075855904.0},
      {"0x20000000000001", 9007199254740992.0},
      {"0x20000000000003", 9007199254740996.0},
      {"0x" + std::string(300, 'f'), kInf},
  };
  for (const auto& c : cases) {
    const double got = js::str_to_num(c.s);
    EXPECT_TRUE(same_bits(got, c.want)) << '"' << c.s << "\" -> " << got << ", want " << c.want;
  }
}

}  // namespace
