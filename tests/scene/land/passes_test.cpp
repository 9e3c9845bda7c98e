// The water and shore passes on small hand-made grids: water tip, wet band,
// sea flags, openness and the surface term of the flow list; and how the
// whole-window passes of a bake give up once it is asked to stop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stop_token>
#include <vector>

#include "scene/land/falls.hpp"
#include "scene/land/passes.hpp"
#include "sim/world/shallows.hpp"

namespace {

using namespace scene::land;

TEST(WaterTip, DifferencesOverWetNeighboursOnly) {
  // 3 x 3 at step 2; levels by vertex; the centre's neighbours vary.
  struct Case {
    const char* what;
    std::vector<uint8_t> wet;
    float tip;  // at the centre
  };
  const std::vector<float> water{0, 1, 0,   //
                                 5, 3, 9,   //
                                 0, 7, 0};
  const Case cases[] = {
      {"dry centre", {1, 1, 1, 1, 0, 1, 1, 1, 1}, 0},
      {"no wet neighbour", {1, 0, 1, 0, 1, 0, 1, 0, 1}, 0},
      {"right only: one-sided", {0, 0, 0, 0, 1, 1, 0, 0, 0}, (9.0f - 3) / 2},
      {"left only: one-sided", {0, 0, 0, 1, 1, 0, 0, 0, 0}, 1.0f},
      {"both sides: central", {0, 0, 0, 1, 1, 1, 0, 0, 0}, (9.0f - 5) / 4},
      {"down only", {0, 0, 0, 0, 1, 0, 0, 1, 0}, (7.0f - 3) / 2},
      {"all four", {0, 1, 0, 1, 1, 1, 0, 1, 0}, std::hypot((9.0f - 5) / 4, (7.0f - 1) / 4)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto tip = water_tip(k.wet, water, 3, 2.0f);
    ASSERT_EQ(tip.size(), 9u);
    EXPECT_EQ(tip[4], k.tip);
  }
  // Neighbours outside the window never count: a wet corner whose only wet
  // neighbour lies to its right.
  const auto corner = water_tip(std::vector<uint8_t>{1, 1, 0, 0}, std::vector<float>{2, 4, 0, 0}, 2, 1.0f);
  EXPECT_EQ(corner[0], 2.0f);
  EXPECT_EQ(corner[1], 2.0f);
  EXPECT_TRUE(water_tip(std::vector<uint8_t>(5), std::vector<float>(5), 2, 1).empty());
}

TEST(WetBand, FadesFromTheSeaOverFourAndAHalfUnits) {
  // Step 0.5: one sea vertex at column 0 of a 24-wide strip of low land.
  const std::size_t n = 24;
  auto band_at = [&](std::size_t col, float height, std::size_t row = 0) {
    std::vector<float> h(n * n, height), gw(n * n, 0);
    h[0] = -1;  // the sea vertex (row 0, column 0)
    return wet_band(h, gw, n, 0.5)[row * n + col];
  };
  struct Case {
    std::size_t col, row;
    float height;
    float band;
  };
  const Case cases[] = {
      {1, 0, 0.5f, 1.0f},           // 0.5 away
      {4, 0, 0.5f, 0.68359375f},    // 2 away: t = 0.625
      {5, 0, 0.5f, 0.5f},           // 2.5 away: t = 0.5
      {3, 4, 0.5f, 0.5f},           // 2.5 away diagonally (3, 4, 5)
      {9, 0, 0.5f, 0.0f},           // 4.5 away
      {12, 0, 0.5f, 0.0f},          // beyond the search
      {1, 0, 3.0f, 0.0f},           // too high
      {1, 0, 2.5f, 0.0f},           // the upper bound is excluded
      {1, 0, 2.49f, 1.0f},
      {1, 0, -0.3f, 0.0f},          // the lower bound is excluded
      {1, 0, -0.29f, 1.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.col << "," << k.row << " at " << k.height);
    EXPECT_EQ(band_at(k.col, k.height, k.row), k.band);
  }
  // Water standing on low ground makes it no sea; without sea the band is 0.
  std::vector<float> h(n * n, 0.5f), gw(n * n, 0);
  h[0] = -1;
  gw[0] = 0.2f;
  EXPECT_EQ(wet_band(h, gw, n, 0.5), std::vector<float>(n * n, 0.0f));
}

TEST(WetBand, SearchesOnlyWithinReachAndAnyStepIsSafe) {
  // At step 1 the reach is 5 vertices: a sea vertex (4, 1) vertices away,
  // sqrt(17) = 4.12 units, still counts.
  const std::size_t n = 12;
  std::vector<float> h(n * n, 1.0f), gw(n * n, 0);
  h[0] = -2;
  const auto band = wet_band(h, gw, n, 1.0);
  const double t = (std::sqrt(17.0) - 4.5) * -0.25;
  EXPECT_EQ(band[1 * n + 4], static_cast<float>(t * t * (3 - 2 * t)));
  // Steps far outside the window's bounds neither crash nor search forever.
  for (double step : {1e-12, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e300}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(wet_band(h, gw, n, step).size(), n * n);
    EXPECT_EQ(openness(std::vector<uint8_t>(n * n, 1), n, step).size(), n * n);
  }
}

TEST(SeaFlags, DryLowGroundWithoutWater) {
  const std::vector<uint8_t> wet{0, 0, 1, 0, 0};
  const std::vector<float> h{-1, -1, -1, 0, -1};
  const std::vector<float> gw{0, -0.5f, 0, 0, 0.1f};
  EXPECT_EQ(sea_flags(wet, h, gw), (std::vector<uint8_t>{1, 1, 0, 0, 0}));
}

TEST(Openness, ShareOfSeaInTheClippedSquare) {
  // Step 2: reach 20, a 41 x 41 square; at a window corner 21 x 21.
  const std::size_t n = 50;
  std::vector<uint8_t> sea(n * n, 1);
  EXPECT_EQ(openness(sea, n, 2.0)[0], 1.0f);
  for (std::size_t r = 0; r < n; ++r) sea[r * n + 20] = 0;  // a land column inside the corner's square
  const auto open = openness(sea, n, 2.0);
  EXPECT_EQ(open[0], 420.0f / 441.0f);
  EXPECT_EQ(open[25 * n + 25], 1640.0f / 1681.0f);
  EXPECT_EQ(open[25 * n + 20], 0.0f);  // not sea
  // Step 1: reach 40; step 200: reach rounds to 0, taken as 1 (3 x 3).
  EXPECT_EQ(openness(sea, n, 1.0)[45 * n + 45], 1980.0f / 2025.0f);  // 45 x 45, one land column
  EXPECT_EQ(openness(sea, n, 200.0)[0], 1.0f);
  EXPECT_EQ(openness(sea, n, 200.0)[21], 4.0f / 6.0f);
}

TEST(SurfaceTerm, PicksItsSourceAndCapsAt255) {
  struct Case {
    const char* what;
    bool sea;
    float open;
    bool wet;
    float water, tip, band;
    uint8_t byte;
  };
  const Case cases[] = {
      {"sea: openness", true, 0.5f, false, -3, 0, 1, 128},
      {"shallow wet, steep", false, 1, true, 0.2f, 9, 1, 0},
      {"wet at 0.3: half the tip", false, 1, true, 0.3f, 1, 1, 128},
      {"tip 2 gives 255", false, 0, true, 1, 2, 0, 255},
      {"tip 7 is capped", false, 0, true, 1, 7, 0, 255},
      {"dry: the band", false, 1, false, -2, 0, 0.68359375f, 174},
      {"NaN band", false, 0, false, -2, 0, NAN, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(unit_byte(surface_term(k.sea, k.open, k.wet, k.water, k.tip, k.band)), k.byte);
  }
  EXPECT_EQ(unit_byte(-1), 0);
}

// The whole-window passes look at the bake's stop token: asked to stop they
// give up with nothing, which the bake then discards. A shore window (sea on
// the left, a steep wet stair on the right) gives every pass work.
TEST(Passes, OnceStoppedTheWindowPassesGiveUp) {
  const std::size_t n = 16;
  std::vector<float> heights(n * n), water(n * n), ground_water(n * n, 0);
  std::vector<uint8_t> wet(n * n, 0);
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c) {
      const std::size_t v = r * n + c;
      heights[v] = static_cast<float>(c) - 4;  // sea below column 4
      if (c >= 10) {                           // a steep wet stair
        wet[v] = 1;
        water[v] = 20 - 2 * static_cast<float>(c);
        ground_water[v] = water[v];
      } else {
        water[v] = heights[v] - 3;
      }
    }
  const std::vector<uint8_t> sea = sea_flags(wet, heights, ground_water);
  std::stop_source source;
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "running");
    if (stopped) source.request_stop();
    const std::stop_token stop = source.get_token();
    const std::vector<float> tip = water_tip(wet, water, n, 1, stop);
    EXPECT_EQ(tip.size(), stopped ? 0u : n * n);
    EXPECT_EQ(wet_band(heights, ground_water, n, 1, stop).size(), stopped ? 0u : n * n);
    EXPECT_EQ(openness(sea, n, 1, stop).size(), stopped ? 0u : n * n);
    const auto sheet = world::shallows::water_sheet(heights, water, wet, 1, static_cast<uint32_t>(n), stop);
    EXPECT_EQ(sheet.has_value(), !stopped);
    if (stopped) {
      EXPECT_EQ(sheet.error(), "water sheet stopped");
    }
    const std::vector<float> tips = water_tip(wet, water, n, 1);
    const auto curtains = scene::falls::curtains(heights, water, water, wet, tips, n, 1, 0, 0, stop);
    EXPECT_EQ(curtains.mask.size(), stopped ? 0u : n * n);
  }
}

}  // namespace
