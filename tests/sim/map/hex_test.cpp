/*
 * Checks the hex grid's geometry and its text keys. Points are mapped to hexes and hexes back to
 * centres and corners, keys are written and parsed by JavaScript's number rules, and the full list
 * of hexes is checked row by row. That list also drives the round trips, so they cover each hex in
 * it. Many checks are exact to the last bit, and some also tell negative zero from positive zero.
 */
#include "sim/map/hex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace {

using map::hex::Hex;
using map::hex::Point;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Doubles compare by bits: a negative zero is not a positive zero, and any
// NaN equals any NaN.
bool same(double a, double b) {
  // NaN has to be handled first because it equals nothing, itself included. The sign check is
  // needed because == treats the two zeros as equal.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(HexGrid, WorldToHexGoldenPoints) {
  struct Case {
    double x, z;
    Hex want;
  };
  // One step in q moves x by 128 * sqrt(3), about 221.70; one step in r moves x by half of that
  // and z by 192. So (110.85, 192) is the centre of hex (0, 1).
  const Case cases[] = {
      {0.0, 0.0, {0, 0}},
      // Left of the origin q rounds to -0, which must come back as +0.
      {-1.0, 0.0, {0, 0}},
      {0.0, -1.0, {0, 0}},
      {221.70250336881628, 0.0, {1, 0}},
      {110.85125168440814, 192.0, {0, 1}},
      // Just inside the top corner of hex (0, 0) and just past it.
      {0.0, -127.9, {0, 0}},
      {0.0, -128.1, {0, -1}},
      {8191.0, 8191.0, {15, 43}},
      // Exactly halfway in r (rf = +-0.5): rounding sends r one way, then
      // the largest-error correction brings the point back to (0, 0).
      {0.0, 96.0, {0, 0}},
      {0.0, -96.0, {0, 0}},
  };
  for (const Case& c : cases) {
    const Hex h = map::hex::world_to_hex(c.x, c.z);
    EXPECT_TRUE(same(h.q, c.want.q) && same(h.r, c.want.r))
        << "(" << c.x << ", " << c.z << ") gave (" << h.q << ", " << h.r << ")";
  }
}

TEST(HexGrid, WorldToHexNeverCrashesOnBadCoordinates) {
  for (const auto& [x, z] : {std::pair{kNaN, 0.0}, {0.0, kNaN}, {kInf, 0.0}, {-kInf, kInf}}) {
    const Hex h = map::hex::world_to_hex(x, z);
    // A bad coordinate must stay visible as NaN or infinity in the result and not turn into an
    // ordinary hex.
    EXPECT_TRUE(std::isnan(h.q) || std::isnan(h.r) || std::isinf(h.q) || std::isinf(h.r))
        << x << ", " << z;
  }
  const Hex h = map::hex::world_to_hex(kNaN, kNaN);
  EXPECT_EQ(map::hex::hex_key(h.q, h.r), "NaN,NaN");
}

TEST(HexGrid, CentresAndCornersMapBack) {
  // Every hex centre lies in its own hex, and a point just inside each
  // corner belongs to the hex as well.
  for (const Hex& h : map::hex::all_hexes()) {
    const Point c = map::hex::hex_center(h.q, h.r);
    ASSERT_EQ(map::hex::world_to_hex(c.x, c.z), h) << h.q << "," << h.r;
    // The corners are taken at radius 127, not 128, because a true corner is shared with
    // neighbouring hexes and rounding would decide which one it belongs to.
    for (const Point& k : map::hex::hex_corners(h.q, h.r, 127.0)) {
      ASSERT_EQ(map::hex::world_to_hex(k.x, k.z), h) << h.q << "," << h.r;
    }
  }
}

// The values are compared exactly, so -63.99999999999999 may not become -64; a different cosine or
// order of operations would show up here.
TEST(HexGrid, CornersStartAtTopAndGoRound) {
  // 128 times the V8 cosine of the double -pi/2 is 7.8e-15, not 0.
  const std::array<Point, 6> origin = {{{7.83773951454306e-15, -128},
                                        {110.85125168440815, -63.99999999999999},
                                        {110.85125168440815, 63.99999999999999},
                                        {7.83773951454306e-15, 128},
                                        {-110.85125168440815, 63.99999999999999},
                                        {-110.85125168440814, -64.00000000000001}}};
  // The radius argument scales only the outline, not the grid. Hex (3, -2) has its centre at z =
  // -2 * 192 = -384, so with radius 100 its top corner is at -484.
  const std::array<Point, 6> shifted = {{{443.40500673763256, -484},
                                         {530.0075471160765, -434},
                                         {530.0075471160765, -334},
                                         {443.40500673763256, -284},
                                         {356.80246635918866, -334},
                                         {356.8024663591887, -434}}};
  EXPECT_EQ(map::hex::hex_corners(0, 0, 128), origin);
  EXPECT_EQ(map::hex::hex_corners(3, -2, 100), shifted);
}

TEST(HexGrid, NeighboursInFixedOrderWithoutNegativeZero) {
  const std::array<Hex, 6> want = {{{1, 0}, {1, -1}, {0, -1}, {-1, 0}, {-1, 1}, {0, 1}}};
  EXPECT_EQ(map::hex::hex_neighbors(0, 0), want);
  // Negative zero inputs must not leak into the neighbours. The test asks for a zero with its sign
  // set, since -1 has the sign bit as well and is a correct result.
  for (const Hex& n : map::hex::hex_neighbors(-0.0, -0.0)) {
    EXPECT_FALSE(std::signbit(n.q) && n.q == 0) << n.q;
    EXPECT_FALSE(std::signbit(n.r) && n.r == 0) << n.r;
  }
  const std::array<Hex, 6> far = {{{8, -3}, {8, -4}, {7, -4}, {6, -3}, {6, -2}, {7, -2}}};
  EXPECT_EQ(map::hex::hex_neighbors(7, -3), far);
}

TEST(HexGrid, KeysAreJavaScriptNumberText) {
  struct Case {
    double q, r;
    const char* key;
  };
  const Case cases[] = {
      {0, 0, "0,0"},        {-0.0, 3, "0,3"},          {2.5, 1, "2.5,1"},
      {-3, 12, "-3,12"},    {17, -8, "17,-8"},         {kNaN, 1, "NaN,1"},
      {kInf, -kInf, "Infinity,-Infinity"},             {1e21, 0, "1e+21,0"},
      {-1234567, 0.1, "-1234567,0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(map::hex::hex_key(c.q, c.r), c.key);

  // The append form must keep the text already in the string.
  std::string out = "7:";
  map::hex::append_hex_key(out, -2, 5);
  EXPECT_EQ(out, "7:-2,5");
}

// Only the first two parts count, and the rest is ignored even if it is not a number. An empty
// part is 0 but an absent one is NaN, so "1," gives (1, 0) while "5" gives (5, NaN).
TEST(HexGrid, ParseKeysAsJavaScriptSplitAndNumber) {
  struct Case {
    const char* key;
    double q, r;
  };
  const Case cases[] = {
      {"3,-2", 3, -2},
      {" 4 , 7 ", 4, 7},
      {"\t4\n,\r7", 4, 7},
      {"1,2,3", 1, 2},
      {"1,2,x", 1, 2},
      {"1,", 1, 0},
      {",5", 0, 5},
      {"", 0, kNaN},
      {"5", 5, kNaN},
      {"ab,cd", kNaN, kNaN},
      {"1,,2", 1, 0},
      {"0x10,1e2", 16, 100},
      {"-0,0", -0.0, 0},
      {"Infinity,-Infinity", kInf, -kInf},
      {"2.5,1", 2.5, 1},
      {"1 2,3", kNaN, 3},
  };
  for (const Case& c : cases) {
    const Hex h = map::hex::parse_hex_key(c.key);
    EXPECT_TRUE(same(h.q, c.q) && same(h.r, c.r))
        << "\"" << c.key << "\" gave (" << h.q << ", " << h.r << ")";
  }
}

TEST(HexGrid, KeysRoundTrip) {
  for (const Hex& h : map::hex::all_hexes()) {
    const std::string key = map::hex::hex_key(h.q, h.r);
    ASSERT_EQ(map::hex::parse_hex_key(key), h) << key;
  }
}

// The count follows from the row rule checked below: 43 rows of 37 hexes make 1591.
TEST(HexGrid, AllHexesCoverTheWorldRowByRow) {
  const std::vector<Hex> hexes = map::hex::all_hexes();
  ASSERT_EQ(hexes.size(), 1591u);
  EXPECT_EQ(hexes[0], (Hex{0, 0}));
  EXPECT_EQ(hexes[1], (Hex{1, 0}));
  EXPECT_EQ(hexes[2], (Hex{2, 0}));
  EXPECT_EQ(hexes.back(), (Hex{15, 42}));

  // Rows 2k and 2k+1 run from q = -k to q = 36 - k, with no gaps; row 43
  // lies beyond the world edge.
  std::map<double, std::pair<double, double>> rows;
  // Each hex must either continue its row with q one higher or open the next row with r one
  // higher, which rules out gaps, duplicates and rows out of order.
  for (std::size_t i = 0; i < hexes.size(); ++i) {
    const Hex& h = hexes[i];
    if (i > 0 && h.r == hexes[i - 1].r) {
      ASSERT_EQ(h.q, hexes[i - 1].q + 1) << "gap in row " << h.r;
    } else {
      ASSERT_EQ(h.r, i == 0 ? 0.0 : hexes[i - 1].r + 1) << "row order at " << i;
    }
    // The first hex of a row sets both ends of the range; later ones move only the far end.
    auto [it, fresh] = rows.try_emplace(h.r, h.q, h.q);
    if (!fresh) it->second.second = h.q;
  }
  ASSERT_EQ(rows.size(), 43u);
  for (const auto& [r, range] : rows) {
    // Every second row starts one q further left, which makes up for the half-hex shift of each
    // row. Row 42 has k = 21 and so runs from -21 to 15.
    const double k = std::floor(r / 2);
    EXPECT_EQ(range.first, -k) << "row " << r;
    EXPECT_EQ(range.second, 36 - k) << "row " << r;
  }
  EXPECT_EQ(rows[42], (std::pair{-21.0, 15.0}));
}

}  // namespace
