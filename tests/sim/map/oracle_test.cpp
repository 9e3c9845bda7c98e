// Checks the hex grid against V8: node runs the server's formulas over the
// same inputs and every result must agree bit for bit (any NaN equals any
// NaN; zeros compare with their sign).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sim/map/hex.hpp"
#include "sim/map/territory.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

using map::hex::Hex;
using map::hex::Point;
using test_support::same_bits;

// A fatal failure in SetUp keeps the test body from running, so a machine without node fails here
// with a clear message.
class Oracle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(test_support::find_node().empty()) << "node is needed for the oracle tests"; }

  // Runs the oracle in `mode` over the input bytes and returns its doubles.
  static std::vector<double> run(const std::string& mode, const std::string& input) {
    const std::string script = std::string(ZELK_TEST_DIR) + "/oracle.js";
    // The length of the answer is left to the callers: each test compares it with its input size
    // before indexing.
    return test_support::unpack_doubles(test_support::run_node_files(script, {mode}, input).output);
  }

  static std::string pack(const std::vector<double>& v) { return test_support::pack_doubles(v); }
};

// 10^5 and more points: hex centres, corners and midpoints between
// neighbours, points whose fractional coordinates land on or next to
// halves, random points over and beyond the world, and special values.
std::vector<double> probe_points() {
  std::vector<double> v;
  const auto add = [&](double x, double z) {
    v.push_back(x);
    v.push_back(z);
  };
  for (const Hex& h : map::hex::all_hexes()) {
    const Point c = map::hex::hex_center(h.q, h.r);
    add(c.x, c.z);
    for (const Point& k : map::hex::hex_corners(h.q, h.r, 128)) add(k.x, k.z);
    // The middle of a shared edge is as near to one hex as to the other, so the last bits of
    // rounding decide which one wins.
    for (const Hex& n : map::hex::hex_neighbors(h.q, h.r)) {
      const Point d = map::hex::hex_center(n.q, n.r);
      add((c.x + d.x) / 2, (c.z + d.z) / 2);
    }
  }
  // Invert the grid's formula for qf = m + 1/2 and rf = k + 1/2, then take
  // the neighbouring doubles, so that rounding meets exact halves.
  for (int k = -3; k <= 45; ++k) {
    for (int m = -25; m <= 40; ++m) {
      const double z = (k + 0.5) * 192.0;
      // Undoes qf = (x * 0.5773502691896257 + z / -3) * 0.0078125. For k = 0 and m = 0, z is 96
      // and x is (64 + 32) / 0.577..., about 166.28; putting that back gives (96 - 32) * 0.0078125
      // = 0.5.
      const double x = ((m + 0.5) / 0.0078125 - z / -3.0) / 0.5773502691896257;
      for (int dx = -1; dx <= 1; ++dx) {
        for (int dz = -1; dz <= 1; ++dz) {
          // dx * 1e300 just gives nextafter a direction. Zero needs its own branch, because
          // nextafter(x, 0) would step toward zero instead of leaving x alone.
          const double xs = dx == 0 ? x : std::nextafter(x, dx * 1e300);
          const double zs = dz == 0 ? z : std::nextafter(z, dz * 1e300);
          add(xs, zs);
        }
      }
    }
  }
  // z where rf is exactly a half: 96 * (2j + 1) up to rounding.
  for (int j = -5; j < 45; ++j) {
    // One step of i moves qf by a half: 110.85125168440814 * 0.5773502691896257 is about 64, and
    // 64 * 0.0078125 is 0.5.
    for (int i = -10; i < 80; ++i) add(i * 110.85125168440814, 96.0 * (2 * j + 1));
  }
  // The fixed start value gives the same points in every run, so a failure can be repeated.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits fit a double exactly, so the result is at least 0 and below 1.
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  // Tops up whatever the loops above gave. v holds two doubles per point, hence the factor 2.
  while (v.size() < 2 * 100'000) {
    const double x = next() * 8800.0 - 300.0;
    const double z = next() * 8800.0 - 300.0;
    add(x, z);
    add(std::round(x * 64) / 64, std::round(z * 64) / 64);
  }
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Added after the top-up, so they are present whatever the count. An infinite x with an equal z
  // makes qf infinity minus infinity, which is NaN.
  for (double s : {0.0, -0.0, 5e-324, -5e-324, 1e300, -1e300, inf, -inf, nan, 1e15, -1e15}) {
    add(s, 0.0);
    add(0.0, s);
    add(s, s);
    add(s, -s);
  }
  return v;
}

TEST_F(Oracle, WorldToHexMatchesV8) {
  const std::vector<double> points = probe_points();
  ASSERT_GE(points.size() / 2, 100'000u);
  const std::vector<double> want = run("hex", pack(points));
  ASSERT_EQ(want.size(), points.size());
  int failures = 0;
  for (std::size_t i = 0; i < points.size(); i += 2) {
    const Hex got = map::hex::world_to_hex(points[i], points[i + 1]);
    if (!same_bits(got.q, want[i]) || !same_bits(got.r, want[i + 1])) {
      // Every mismatch is counted but just the first 20 are printed, so a broken formula does not
      // flood the log.
      if (++failures <= 20) {
        ADD_FAILURE() << std::hexfloat << "(" << points[i] << ", " << points[i + 1] << ") gave ("
                      << got.q << ", " << got.r << "), V8 (" << want[i] << ", " << want[i + 1]
                      << ")";
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(Oracle, ParseHexKeyMatchesSplitAndNumber) {
  // Some literals are split because a hex escape swallows every hex digit after it: "\xA0" "4"
  // written as one literal would take the 4 into the escape.
  const std::vector<std::string> keys = {
      "0,0", "3,-2", " 4 , 7 ", "1,2,3", "1,", ",", "", "5", "ab,cd", "1,,2",
      "0x10,0b11", "0o7,1e3", "-0,0", "+5,-.5", "5.,.5e1", "Infinity,-Infinity", "infinity,1",
      "\xC2\xA0" "4\xE2\x80\xA8,\xEF\xBB\xBF" "7", "\xE3\x80\x80" "9,\xE2\x80\x8B" "1",
      "1_000,2", "1e400,-1e400", "0x,1", "12abc,3", "\t\n\v\f\r 8,9", "-0x10,2",
      "00012,0.0000001", "123456789012345678901234567890,1",
  };
  std::string input;
  // Keys travel as hex, one per line, so a newline or comma inside a key cannot break the framing.
  // The empty key would be a blank line and goes as "-".
  for (const std::string& k : keys) input += (k.empty() ? "-" : test_support::to_hex(k)) + '\n';
  const std::vector<double> want = run("keys", input);
  ASSERT_EQ(want.size(), keys.size() * 2);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Hex got = map::hex::parse_hex_key(keys[i]);
    EXPECT_TRUE(same_bits(got.q, want[2 * i]) && same_bits(got.r, want[2 * i + 1]))
        << "\"" << keys[i] << "\" gave (" << got.q << ", " << got.r << "), V8 (" << want[2 * i]
        << ", " << want[2 * i + 1] << ")";
  }
}

TEST_F(Oracle, TileSamplePointsMatchV8) {
  std::vector<double> hexes;
  for (const Hex& h : map::hex::all_hexes()) {
    hexes.push_back(h.q);
    hexes.push_back(h.r);
  }
  for (double e : {-1.0, -7.0, 60.0}) {
    hexes.push_back(e);
    hexes.push_back(-e);
  }
  const std::vector<double> want = run("samples", pack(hexes));
  ASSERT_EQ(want.size(), hexes.size() / 2 * 19 * 2);
  int failures = 0;
  for (std::size_t h = 0; h < hexes.size() / 2; ++h) {
    std::vector<Point> asked;
    // Only the places asked for matter here, so the sampler returns a constant. Comparing by index
    // also checks the sampling order.
    const auto record = [&](double x, double z) {
      asked.push_back({x, z});
      return map::territory::GroundSample{1.0, 2};
    };
    map::territory::tile_info(record, hexes[2 * h], hexes[2 * h + 1]);
    ASSERT_EQ(asked.size(), 19u);
    for (std::size_t i = 0; i < 19; ++i) {
      // Each hex takes 19 points of two doubles: hex 1, sample 2 starts at (19 + 2) * 2 = 42.
      const double wx = want[(h * 19 + i) * 2], wz = want[(h * 19 + i) * 2 + 1];
      if ((!same_bits(asked[i].x, wx) || !same_bits(asked[i].z, wz)) && ++failures <= 20) {
        ADD_FAILURE() << "hex " << hexes[2 * h] << "," << hexes[2 * h + 1] << " sample " << i;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
