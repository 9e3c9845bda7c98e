// Settlement names against the published examples and against Node running
// the same rule over many seeds and numbers (integers, fractions, negatives,
// values past 2^31 and 2^32, NaN and infinities).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/settlement/names.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

TEST(SettlementName, PublishedExamples) {
  EXPECT_EQ(settlement::settlement_name(0, 0), "Hazelley");
  EXPECT_EQ(settlement::settlement_name(1, 0), "Highfell");
  // Stable for the same inputs.
  EXPECT_EQ(settlement::settlement_name(123456, 7), settlement::settlement_name(123456, 7));
}

// Writes a double so that JavaScript reads back the same value. NaN and the infinities go first
// because printf spells them "nan" and "inf", which JavaScript does not parse as numbers.
// Seventeen significant digits are enough to round-trip any double, and -0.0 comes out as "-0", so
// its sign survives.
std::string js_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

TEST(SettlementName, AgreesWithNode) {
  ASSERT_FALSE(test_support::find_node().empty()) << "node not found";
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::pair<double, double>> cases;
  // These 21 values are paired with each other in both positions, giving 441 cases.
  // 9007199254740993 is 2^53 + 1, which no double can hold, so it is stored as 9007199254740992.
  const double specials[] = {0.0,   -0.0,        1.0,         -1.0,   0.5,          -0.5,
                             2.5,   2147483647,  2147483648,  -2147483648, -2147483649,
                             4294967295, 4294967296, 4294967297, 1e20, -1e20, 9007199254740993.0,
                             std::nan(""), inf, -inf, 1.5e-300};
  for (double a : specials)
    for (double b : specials) cases.emplace_back(a, b);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> seed(0, 0xffffffffLL);
  std::uniform_int_distribution<int64_t> num(-5, 500);
  std::uniform_real_distribution<double> wide(-1e12, 1e12);
  for (int i = 0; i < 3000; ++i) {
    cases.emplace_back(static_cast<double>(seed(rng)), static_cast<double>(num(rng)));
    cases.emplace_back(wide(rng), wide(rng) / 1e3);
  }

  std::ostringstream input;
  // One pair per line, in the order of cases; the answers are matched to the pairs by line
  // position alone.
  for (auto [a, b] : cases) input << js_text(a) << ' ' << js_text(b) << '\n';
  const auto run = test_support::run_node(std::string(ZELK_TEST_DIR) + "/names_oracle.js", {}, input.str());
  ASSERT_TRUE(run);
  std::istringstream f(run.output);
  std::string line;
  std::size_t i = 0, mismatches = 0;
  while (std::getline(f, line) && i < cases.size()) {
    auto [a, b] = cases[i++];
    const std::string mine = settlement::settlement_name(a, b);
    // The counter moves only when the names differ, so all mismatches are counted but just the
    // first ten are printed.
    if (mine != line && ++mismatches <= 10)
      ADD_FAILURE() << "seed " << js_text(a) << " n " << js_text(b) << ": " << mine << " vs node "
                    << line;
  }
  // Catches a script that stopped early, since the loop above ends quietly when the lines run out.
  EXPECT_EQ(i, cases.size());
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
