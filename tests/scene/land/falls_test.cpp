// Waterfall curtains over hand-built staircases: a channel along +x whose
// water steps down at known columns, with banks high above it. The curtain
// records, their rows and vertices, the mask, and the samplers that shape
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "scene/land/curtain.hpp"
#include "scene/land/falls.hpp"
#include "scene/land/passes.hpp"

namespace {

using scene::falls::V2;

// n x n grids at `step`, dry banks at height `bank` everywhere until
// channels are cut into them.
struct Staircase {
  std::size_t n;
  float step;
  float bank = 100;
  std::vector<float> heights, water, sheet;
  std::vector<uint8_t> wet;

  Staircase(std::size_t side, float s) : n(side), step(s) {
    heights.assign(n * n, bank);
    water.assign(n * n, bank - 3);
    sheet = water;
    wet.assign(n * n, 0);
  }

  // Rows first_row..last_row become a channel whose water stands at `level`
  // and falls by drops[k] from column cols[k] on, `depth` above its bed.
  void channel(std::size_t first_row, std::size_t last_row, float level,
               const std::vector<std::pair<std::size_t, float>>& steps, float depth = 0.3f) {
    for (std::size_t r = first_row; r <= last_row; ++r) {
      for (std::size_t c = 0; c < n; ++c) {
        float w = level;
        for (const auto& [col, drop] : steps)
          if (c >= col) w -= drop;
        const std::size_t i = r * n + c;
        water[i] = w;
        sheet[i] = w;
        heights[i] = w - depth;
        wet[i] = 1;
      }
    }
  }

  std::vector<float> tip() const { return scene::land::water_tip(wet, water, n, step); }

  scene::falls::Curtains curtains(double x0 = 0, double z0 = 0) const {
    const std::vector<float> t = tip();
    return scene::falls::curtains(heights, water, sheet, wet, t, n, step, x0, z0);
  }

  scene::falls::Grid grid() const { return {heights, water, sheet, wet, n, step}; }
};

// One record of a curtain stream.
struct Record {
  std::vector<float> header;
  std::vector<scene::falls::Vertex> vertices;
};

// Walks a stream record by record; a malformed stream fails the test.
std::vector<Record> records(const std::vector<float>& stream) {
  std::vector<Record> out;
  std::size_t at = 0;
  while (at < stream.size()) {
    EXPECT_LE(at + 12, stream.size());
    if (at + 12 > stream.size()) break;
    Record r;
    r.header.assign(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + 12));
    const auto rows = static_cast<std::size_t>(r.header[0]);
    const std::size_t end = at + 12 + rows * 42;
    EXPECT_LE(end, stream.size());
    if (end > stream.size()) break;
    for (std::size_t v = at + 12; v < end; v += 6)
      r.vertices.push_back({stream[v], stream[v + 1], stream[v + 2], stream[v + 3], stream[v + 4], stream[v + 5]});
    out.push_back(std::move(r));
    at = end;
  }
  return out;
}

TEST(Curtains, OneRecordPerDropWithRowsFromTheDrop) {
  struct Case {
    float drop;
    std::size_t rows;
  };
  // segments = ceil(drop / 0.45) limited to 5..48; rows = segments + 3.
  for (const Case k : {Case{2, 8}, Case{10, 26}, Case{30, 51}}) {
    SCOPED_TRACE(k.drop);
    Staircase s(48, 1);
    s.channel(20, 27, 50, {{24, k.drop}});
    const auto made = s.curtains(1000, 2000);
    ASSERT_EQ(made.mask.size(), 48u * 48u);
    const auto recs = records(made.stream);
    ASSERT_EQ(recs.size(), 1u);
    const Record& r = recs[0];
    EXPECT_EQ(made.stream.size(), 12 + 42 * k.rows);
    EXPECT_EQ(r.header[0], static_cast<float>(k.rows));
    EXPECT_EQ(r.header[1], 7.0f);
    EXPECT_EQ(r.header[5], 50.0f);                // top
    EXPECT_EQ(r.header[3], 50.0f - k.drop);       // bottom: the water below
    EXPECT_EQ(r.header[11], k.drop);              // drop
    EXPECT_NEAR(r.header[7], 1.0f, 1e-6);         // falls along +x
    EXPECT_NEAR(r.header[8], 0.0f, 1e-6);
    // The origin is added to every world position.
    // The lip lies on the channel's centre line upstream of the step, where
    // the upper water begins; the foot downstream of it.
    EXPECT_NEAR(r.header[10], 2000 + 23.5, 1e-3);
    EXPECT_LT(r.header[9], 1000 + 24);
    EXPECT_GT(r.header[9], 1000 + 10);
    EXPECT_GT(r.header[2], r.header[9]);
    EXPECT_NEAR(r.header[4], 2000 + 23.5, 1e-3);
    EXPECT_GE(r.header[6], 0.7f);
    EXPECT_LE(r.header[6], 12.0f);
  }
}

TEST(Curtains, AFallOnTheWindowsBorderIsMeasuredWithClampedSamples) {
  // The channel runs along the first rows and its step sits near the last
  // column: samples beyond the window read its edge.
  Staircase s(32, 1);
  s.channel(0, 5, 20, {{29, 4}});
  const auto recs = records(s.curtains().stream);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].header[11], 4.0f);
  for (const auto& v : recs[0].vertices) {
    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
  }
}

TEST(Curtains, VerticesLieOnTheUpperWaterThenFallWithoutTurningBack) {
  Staircase s(64, 0.5f);
  s.channel(24, 39, 20, {{30, 6}});
  const auto recs = records(s.curtains().stream);
  ASSERT_EQ(recs.size(), 1u);
  const Record& r = recs[0];
  const auto rows = static_cast<std::size_t>(r.header[0]);
  const float top = r.header[5];
  const V2 dir{r.header[7], r.header[8]};
  const float across[7] = {-1, -0.6666666f, -0.3333333f, 0, 0.33333337f, 0.6666666f, 1};
  for (std::size_t k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    float last_s = -INFINITY;
    float last_v = -INFINITY;
    for (std::size_t row = 0; row < rows; ++row) {
      const auto& v = r.vertices[row * 7 + k];
      EXPECT_FLOAT_EQ(v.t, across[k]);
      if (row < 3) {
        EXPECT_EQ(v.fall, 0.0f);
        EXPECT_EQ(v.y, top + 0.03f);
      } else {
        EXPECT_EQ(v.fall, 1.0f);
        EXPECT_LT(v.y, top);
      }
      const float along = v.x * dir.x + v.z * dir.z;
      EXPECT_GE(along, last_s - 1e-4f) << "row " << row;
      EXPECT_GE(v.v, last_v) << "row " << row;
      EXPECT_EQ(v.v, r.vertices[row * 7 + 3].v);  // one length per row
      last_s = along;
      last_v = v.v;
    }
    EXPECT_EQ(r.vertices[k].v, 0.0f);
    // The last row ends 0.35 below the lower water.
    EXPECT_NEAR(r.vertices[(rows - 1) * 7 + k].y, r.header[3] - 0.35f, 1e-4);
  }
}

TEST(Curtains, RejectedFallsLeaveNoTrace) {
  struct Case {
    const char* what;
    Staircase grid;
  };
  std::vector<Case> cases;
  cases.push_back({"no water", Staircase(32, 1)});
  {
    Staircase s(32, 1);
    s.channel(10, 16, 20, {{16, 1.4f}});  // steep, but under 1.5 from top to bottom
    cases.push_back({"small drop", s});
  }
  {
    Staircase s(32, 1);
    s.channel(10, 16, 20, {});  // level water: no tip reaches 0.45
    cases.push_back({"flat water", s});
  }
  {
    // A deep pool: the bed never comes up through the middle of the two
    // levels, so there is no lip.
    Staircase s(32, 1);
    s.channel(10, 16, 20, {{16, 2}}, 5);
    cases.push_back({"no lip", s});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto made = k.grid.curtains();
    EXPECT_TRUE(made.stream.empty());
    EXPECT_EQ(made.mask, std::vector<uint8_t>(32 * 32, 0));
  }
  // A single steep vertex is no fall even with a big drop.
  Staircase s(8, 1);
  std::vector<float> tip(64, 0);
  s.wet[27] = 1;
  s.water[27] = 10;
  tip[27] = 5;
  s.wet[28] = 1;  // wet but flat: not a candidate
  const auto made = scene::falls::curtains(s.heights, s.water, s.sheet, s.wet, tip, 8, 1, 0, 0);
  EXPECT_TRUE(made.stream.empty());
  // An empty window gives empty lists; mismatched grids give nothing.
  EXPECT_TRUE(scene::falls::curtains({}, {}, {}, {}, {}, 0, 1, 0, 0).mask.empty());
  EXPECT_TRUE(scene::falls::curtains(s.heights, s.water, s.sheet, s.wet, tip, 9, 1, 0, 0).mask.empty());
}

TEST(Curtains, TwoFallsComeInSeedOrderAndTheMaskKeepsTheLarger) {
  // Two channels with falls at different columns, one above the other with
  // a wall of three vertices between them: that keeps their samples apart
  // while their masks overlap. The layout is also tried upside down, so that
  // each fall is once the first in row-major order (the mask must keep the
  // larger value whichever curtain is drawn last).
  const std::size_t n = 96;
  for (const bool flip : {false, true}) {
    SCOPED_TRACE(flip ? "upside down" : "as drawn");
    auto rows = [&](std::size_t first, std::size_t last) {
      return flip ? std::pair{n - 1 - last, n - 1 - first} : std::pair{first, last};
    };
    const auto [a0, a1] = rows(30, 41);
    const auto [b0, b1] = rows(18, 26);
    Staircase a(n, 0.5f), b(n, 0.5f), both(n, 0.5f);
    a.channel(a0, a1, 30, {{20, 4}});
    both.channel(a0, a1, 30, {{20, 4}});
    b.channel(b0, b1, 25, {{26, 3}});
    both.channel(b0, b1, 25, {{26, 3}});

    const auto ma = a.curtains(), mb = b.curtains(), mboth = both.curtains();
    const auto ra = records(ma.stream), rb = records(mb.stream), rboth = records(mboth.stream);
    ASSERT_EQ(ra.size(), 1u);
    ASSERT_EQ(rb.size(), 1u);
    ASSERT_EQ(rboth.size(), 2u);
    const bool b_first = b0 < a0;
    EXPECT_EQ(rboth[0].header, (b_first ? rb : ra)[0].header);
    EXPECT_EQ(rboth[1].header, (b_first ? ra : rb)[0].header);
    std::vector<float> joined = (b_first ? mb : ma).stream;
    const auto& second = (b_first ? ma : mb).stream;
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(mboth.stream, joined);

    std::size_t a_larger = 0, b_larger = 0;
    for (std::size_t i = 0; i < n * n; ++i) {
      EXPECT_EQ(mboth.mask[i], std::max(ma.mask[i], mb.mask[i])) << i;
      if (ma.mask[i] != 0 && mb.mask[i] != 0) {
        a_larger += ma.mask[i] > mb.mask[i];
        b_larger += mb.mask[i] > ma.mask[i];
      }
    }
    // The masks meet with different values, so in one of the two layouts the
    // curtain drawn last holds the smaller ones there.
    EXPECT_GT(a_larger + b_larger, 0u);
  }
}

TEST(Curtains, MaskRisesAlongTheCurtainFromItsFirstRow) {
  Staircase s(48, 1);
  s.channel(20, 27, 50, {{24, 10}});
  const auto made = s.curtains();
  // On the channel's centre line the value does not fall going downstream
  // until it reaches 255; far upstream nothing is marked.
  const std::size_t centre = 23 * 48;
  EXPECT_EQ(made.mask[centre], 0);
  uint8_t last = 0;
  for (std::size_t c = 0; c < 48 && last < 255; ++c) {
    const uint8_t m = made.mask[centre + c];
    EXPECT_GE(m, last) << c;
    last = m;
  }
  EXPECT_EQ(last, 255);
  // Far beside the channel nothing is marked.
  for (std::size_t c = 0; c < 48; ++c) EXPECT_EQ(made.mask[5 * 48 + c], 0);
}

TEST(Curtains, FallLineFollowsTheDepthBands) {
  // Two vertices per band, columns 0 to 3 of a 4-wide row, levels 10, 9.7,
  // 9.2, 8.5: bands 0, 0, 1, 2.
  const std::vector<float> water{10, 9.7f, 9.2f, 8.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::size_t> comp{0, 1, 2, 3};
  const auto line = scene::falls::trace(comp, water, 10, 4);
  ASSERT_EQ(line.size(), 3u);
  EXPECT_EQ(line[0].x, 0.5f);
  EXPECT_EQ(line[1].x, 2.0f);
  EXPECT_EQ(line[2].x, 3.0f);
  // A level above the top (negative quotient) and a NaN level count as band 0;
  // an empty band between two full ones is skipped.
  const std::vector<float> odd{11, NAN, 10 - 1.3f, 0};
  const auto skip = scene::falls::trace(std::vector<std::size_t>{0, 1, 2}, odd, 10, 2);
  ASSERT_EQ(skip.size(), 2u);
  EXPECT_EQ(skip[0].x, 0.5f);  // columns 0 and 1
  EXPECT_EQ(skip[1].z, 1.0f);  // band 2, row 1
}

// Ground that steps from 10 down to 0 between columns X and X + 1 of a
// window 1 unit apart, the same along every row.
Staircase lip_ground(std::size_t X) {
  Staircase s(40, 1);
  for (std::size_t r = 0; r < 40; ++r)
    for (std::size_t c = 0; c < 40; ++c) s.heights[r * 40 + c] = c <= X ? 10.0f : 0.0f;
  return s;
}

TEST(CurtainSamplers, LipCrossingSearchesOneHundredFortyOnePositions) {
  const Staircase s = lip_ground(20);
  const auto g = s.grid();
  const V2 dir{1, 0}, perp{-0.0f, 1};
  // The ground passes 5 (the middle of 10 and 0) at x = 20.5. From 13.45 that
  // is 7.05 ahead: found only by the last position, f = 6.99999142 (the sum
  // of 140 steps of 0.1 in f32 stays below 7).
  const auto near_end = scene::falls::lip_crossing(g, {13.45f, 20}, dir, perp, 10, 0);
  ASSERT_TRUE(near_end.has_value());
  EXPECT_NEAR(*near_end, 7.05f, 1e-3);
  // 7.15 ahead lies beyond the last position.
  EXPECT_FALSE(scene::falls::lip_crossing(g, {13.35f, 20}, dir, perp, 10, 0).has_value());
  // Behind the start point it is found as a negative distance.
  const auto behind = scene::falls::lip_crossing(g, {25.5f, 20}, dir, perp, 10, 0);
  ASSERT_TRUE(behind.has_value());
  EXPECT_NEAR(*behind, -5.0f, 1e-3);
  // Ground rising along dir never passes down through the middle.
  EXPECT_FALSE(scene::falls::lip_crossing(g, {20, 20}, {-1, 0}, {0, -1}, 10, 0).has_value());
}

TEST(CurtainSamplers, NearerCrossingWinsAndTheFirstOfTwoEqualOnes) {
  // Two steps down (10 to 0 at 10.5 and again at 30.5, the ground climbing
  // back in between): from 20.5 both lie 10 away, beyond reach; from 24.5
  // only the second lies within 7.
  Staircase s(40, 1);
  for (std::size_t r = 0; r < 40; ++r)
    for (std::size_t c = 0; c < 40; ++c) s.heights[r * 40 + c] = (c <= 10 || (c >= 20 && c <= 30)) ? 10.0f : 0.0f;
  const auto g = s.grid();
  const V2 dir{1, 0}, perp{0, 1};
  const auto a = scene::falls::lip_crossing(g, {24.5f, 5}, dir, perp, 10, 0);
  ASSERT_TRUE(a.has_value());
  EXPECT_NEAR(*a, 6.0f, 1e-3);
  // From 15.5 the crossings at 10.5 (-5) and 30.5 (+15, out of reach): -5.
  const auto b = scene::falls::lip_crossing(g, {15.5f, 5}, dir, perp, 10, 0);
  ASSERT_TRUE(b.has_value());
  EXPECT_NEAR(*b, -5.0f, 1e-3);
  // Steps at 14.5 and 24.5 (ground 10 from 20 on again): from 19.5 both are
  // 5 away; the one met first (behind, f = -5) is kept.
  Staircase t(40, 1);
  for (std::size_t r = 0; r < 40; ++r)
    for (std::size_t c = 0; c < 40; ++c) t.heights[r * 40 + c] = (c <= 14 || (c >= 20 && c <= 24)) ? 10.0f : 0.0f;
  const auto tg = t.grid();
  const auto tie = scene::falls::lip_crossing(tg, {19.5f, 5}, dir, perp, 10, 0);
  ASSERT_TRUE(tie.has_value());
  EXPECT_LT(*tie, 0.0f);
}

TEST(CurtainSamplers, BilinearAndLevelSamplersStayInTheWindow) {
  Staircase s(4, 2);
  for (std::size_t i = 0; i < 16; ++i) s.heights[i] = static_cast<float>(i);
  const auto g = s.grid();
  // Beyond the last row and column: 0.001 short of the corner vertex.
  const float corner = g.bil(s.heights, 100, 100);
  EXPECT_NEAR(corner, 15.0f, 0.01f);
  EXPECT_LT(corner, 15.0f);
  EXPECT_EQ(g.bil(s.heights, -5, -5), 0.0f);
  EXPECT_EQ(g.bil(s.heights, NAN, NAN), 0.0f);
  EXPECT_EQ(g.bil(s.heights, 2, 0), 1.0f);  // exactly on a vertex
  EXPECT_EQ(g.bil(s.heights, 1, 2), 4.5f);  // halfway along a row

  // level_below: fallback when nothing downstream is wet; at most fallback + 0.3.
  EXPECT_EQ(scene::falls::level_below(g, {0, 0}, {1, 0}, 7.25f), 7.25f);
  s.wet[1] = 1;
  s.water[1] = 12;
  const auto g2 = s.grid();
  EXPECT_EQ(scene::falls::level_below(g2, {0, 0}, {1, 0}, 7.25f), 7.55f);
  EXPECT_EQ(scene::falls::level_below(g2, {0, 0}, {1, 0}, 20.0f), 12.0f);
}

TEST(CurtainShape, DropsGiveRowCountsAndTheWetReachTheWidth) {
  struct Case {
    float drop;
    std::size_t rows;
  };
  for (const Case k : {Case{2, 8}, Case{10, 26}, Case{30, 51}, Case{100, 51}}) {
    SCOPED_TRACE(k.drop);
    Staircase s(48, 1);
    s.channel(21, 23, 50, {{24, k.drop}});
    // Three rows of water: wet 1 unit either side of the start point.
    const auto strip = scene::falls::shape(s.grid(), 50, 50 - k.drop, {23.5f, 22}, {1, 0});
    ASSERT_TRUE(strip.has_value());
    EXPECT_EQ(strip->rows, k.rows);
    EXPECT_EQ(strip->vertices.size(), k.rows * 7);
    EXPECT_EQ(strip->half_width, 1.35f);
    EXPECT_EQ(strip->bottom, 50 - k.drop);
    EXPECT_GE(strip->foot_row, 3u);
    EXPECT_LE(strip->vertices[strip->foot_row * 7 + 3].y, strip->bottom);
    EXPECT_GT(strip->vertices[(strip->foot_row - 1) * 7 + 3].y, strip->bottom);
  }
  // Water only on the start point's row: the least half width.
  Staircase narrow(48, 1);
  narrow.channel(22, 22, 50, {{24, 2}});
  narrow.heights.assign(48 * 48, 60);  // high ground all round keeps the lip
  for (std::size_t r = 0; r < 48; ++r)
    for (std::size_t c = 24; c < 48; ++c) narrow.heights[r * 48 + c] = 40;
  for (std::size_t i = 0; i < 48 * 48; ++i)
    narrow.sheet[i] = narrow.wet[i] ? narrow.water[i] : narrow.heights[i] - 3;
  const auto thin = scene::falls::shape(narrow.grid(), 50, 48, {23.5f, 22}, {1, 0});
  ASSERT_TRUE(thin.has_value());
  EXPECT_EQ(thin->half_width, 0.7f);
  // No lip: none.
  Staircase flat(16, 1);
  EXPECT_FALSE(scene::falls::shape(flat.grid(), 10, 5, {8, 8}, {1, 0}).has_value());
}

}  // namespace
