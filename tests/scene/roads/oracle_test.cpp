// Building point texts against JavaScript's toFixed(0), and deck heights
// against the same formula run by Node, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "scene/roads/bridges.hpp"
#include "scene/roads/mesh.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

using test_support::hex_bits;

// Runs a script (given as text) over `input`, one result per line.
std::vector<std::string> node_lines(const std::string& script, const std::string& input) {
  const test_support::TempDir dir("roads_oracle");
  const auto path = dir.write("oracle.js", script);
  const auto run = test_support::run_node(path.string(), {}, input);
  // A non-fatal check, since a function that returns a value cannot use ASSERT; after a failed run
  // the callers' size check is what stops them indexing a short list.
  EXPECT_TRUE(run);
  std::vector<std::string> out;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// Prelude for both scripts: it reads all of stdin and drops the empty piece after the last
// newline. Doubles cross as 16 hex digits, high byte first (1.5 is 3ff8000000000000), so no
// decimal rounding gets in either way.
constexpr const char* kReadDoubles = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter((l) => l.length > 0);
const num = (h) => { const b = Buffer.from(h, 'hex'); return b.readDoubleBE(0); };
const bits = (x) => { const b = Buffer.alloc(8); b.writeDoubleBE(x); return b.toString('hex'); };
)";

TEST(PointTextsOracle, MatchToFixedZero) {
  const double inf = std::numeric_limits<double>::infinity();
  // Ties of both signs, the largest double below 0.5 (adding 0.5 and flooring would give 1), and
  // both sides of 1e21, where toFixed changes to exponent form.
  const std::vector<double> xs = {0.5,    -0.5,      2.5,   1e21,  -1e21,   1.5,        -1.5,  0.49999999999999994,
                                  -0.0,   12,        -3,    4.35,  1e20,    123456789.5, 999.5, -999.5,
                                  1e-7,   -1e-7,     inf,   -inf,  9.999999999999999e20,   2047.5,  0.4999};
  std::string input;
  std::vector<roads::XZ> points;
  for (double x : xs) {
    // Pairing x with -x puts both signs through the z half as well; 23 values make 69 points.
    for (double z : {x, -x, 7.5}) {
      input += hex_bits(x) + ' ' + hex_bits(z) + '\n';
      points.push_back({x, z});
    }
  }
  const auto want = node_lines(std::string(kReadDoubles) + R"(
for (const l of lines) {
  const [x, z] = l.split(' ').map(num);
  console.log(x.toFixed(0) + ',' + z.toFixed(0));
}
)",
                               input);
  const auto got = roads::point_texts(points);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << points[i].x << ", " << points[i].z;
  }
}

TEST(DeckHeightOracle, MatchesTheFormulaWithMathSin) {
  const std::vector<roads::Bridge> decks = {{0, 0, 10, 0, 1, 3, 0.5},
                                            {5, 5, 5, 20, 10.12, 10.12, 0.9000000000000004},
                                            {100, 3, 131, 7, -2.25, 4.75, 10.48},
                                            {0, 0, 1, 1, 7, 7, 0}};
  // Both ends are included: sin of the double nearest pi is about 1.2e-16, not 0. For the first
  // deck, t = 0.5 gives (3 - 1) * 0.5 + 1 + 1 * 0.5 = 2.5.
  const std::vector<double> ts = {0, 1, 0.5, 0.25, 1.0 / 3, 0.7, 0.999999, 1e-9, 0.123456789};
  std::string input;
  std::vector<double> got;
  for (const auto& d : decks) {
    for (double t : ts) {
      input += hex_bits(d.y0) + ' ' + hex_bits(d.y1) + ' ' + hex_bits(d.arch) + ' ' + hex_bits(t) + '\n';
      got.push_back(roads::deck_height(d, t));
    }
  }
  // The grouping matters, because adding in another order can round to a different last bit.
  const auto want = node_lines(std::string(kReadDoubles) + R"(
for (const l of lines) {
  const [y0, y1, arch, t] = l.split(' ').map(num);
  console.log(bits(((y1 - y0) * t + y0) + Math.sin(t * Math.PI) * arch));
}
)",
                               input);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Comparing the hex text tells 0 from -0, which == would not.
    EXPECT_EQ(hex_bits(got[i]), want[i]) << i;
  }
}

}  // namespace
