/*
 * Checks the conversion between doubles and JavaScript number text against fixed expected strings,
 * with no need for Node. Shortest digits and fixed digits each have a table, while random bit
 * patterns are written and read back to show that the text loses nothing. Results are compared as
 * exact strings or exact bits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "sim/js/number.hpp"
#include "sim/js/text.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace text_test_unit {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(JsText, NumStrSpellsNumbersAsJavaScript) {
  struct {
    double x;
    const char* want;
  } cases[] = {
      {-0.0, "0"},
      {0.0, "0"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {-42.0, "-42"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9007199254740992.0, "9007199254740992"},
      {9007199254740994.0, "9007199254740994"},
      {9007199254740991.0, "9007199254740991"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {0.5, "0.5"},
      {-1e-7, "-1e-7"},
      {1.2345e25, "1.2345e+25"},
      // Halfway between two shortest candidates: the even digit wins.
      {562949953421312.25, "562949953421312.2"},
      {562949953421312.75, "562949953421312.8"},
  };
  for (const auto& c : cases) EXPECT_EQ(js::num_str(c.x), c.want) << c.want;
}

// push_num must add to the end and leave the text already in the string alone.
TEST(JsText, PushNumAppends) {
  std::string s = "chunk:";
  js::push_num(s, 12.0);
  s += ',';
  js::push_num(s, -0.5);
  EXPECT_EQ(s, "chunk:12,-0.5");
}

TEST(JsText, NumStrReadsBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::bit_cast<double>(rng());
    // The text "NaN" does not carry the NaN's own bits, so these cannot be compared by bits.
    if (x != x) continue;
    // Negative zero is written as "0" and so reads back as positive zero; the expected bits allow
    // for that one change.
    EXPECT_EQ(std::bit_cast<uint64_t>(js::str_to_num(js::num_str(x))), std::bit_cast<uint64_t>(x == 0 ? 0.0 : x))
        << js::num_str(x);
  }
}

// Rounding looks at the stored binary value, not the decimal in the source: 1.005 is stored
// slightly below the tie and gives "1.00", while 0.125 is an exact tie and goes to "0.13". A
// negative value that rounds to zero keeps its sign, but -0.0 itself does not.
TEST(JsText, ToFixedRoundsTheExactValueHalfAwayFromZero) {
  struct {
    double x;
    unsigned digits;
    const char* want;
  } cases[] = {
      {1.005, 2, "1.00"},
      {1.45, 1, "1.4"},
      {0.5, 0, "1"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {9.96, 1, "10.0"},
      {-0.04, 1, "-0.0"},
      {-0.0, 1, "0.0"},
      {0.0, 0, "0"},
      {1e21, 2, "1e+21"},
      {-1e21, 2, "-1e+21"},
      {kNaN, 2, "NaN"},
      {kInf, 2, "Infinity"},
      {-kInf, 0, "-Infinity"},
      {0.125, 2, "0.13"},
      {-0.125, 2, "-0.13"},
      {999.995, 2, "1000.00"},
      {99.5, 0, "100"},
      {123.456, 0, "123"},
      {1e20, 1, "100000000000000000000.0"},
      {5e-324, 3, "0.000"},
      {0.1, 20, "0.10000000000000000555"},
      {1.0 / 3.0, 100,
       "0.3333333333333333148296162562473909929394721984863281250000000000000000000000000000000000000000000000"},
      {std::ldexp(1.0, -1074), 100,
       "0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(js::to_fixed(c.x, c.digits), c.want) << c.x << " " << c.digits;
}

}  // namespace

}  // namespace text_test_unit
