// The sun-shadow bake on hand-made height grids: the output side, the
// bilinear sampler and its clamping, the march toward the light (occluder
// height and softness width of a spike, the first sample winning over the
// defaults, the sparser samples far out, the light at the horizon and
// straight up), inputs that give no result, a stop request, and the byte
// form.
#include "scene/shadow/bake.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stop_token>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

using namespace scene::sunshadow;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An n x n grid of zeros with some vertices raised: (ix, iz, height).
struct Raise {
  uint64_t ix, iz;
  float h;
};
std::vector<float> grid_of(uint64_t n, std::initializer_list<Raise> raised = {}) {
  std::vector<float> h(n * n, 0.0f);
  for (const Raise& r : raised) h[r.iz * n + r.ix] = r.h;
  return h;
}

Pair cell(const Bake& b, uint64_t col, uint64_t row) {
  const std::size_t k = 2 * (row * b.out_n + col);
  return {b.data[k], b.data[k + 1]};
}

// A grid function that computes only the corner cell (0, 0) and leaves the
// rest at zero, for marches on grids too large to bake whole in a test.
GridFn corner_only() {
  return [](std::size_t n, const std::function<Pair(std::size_t, std::size_t)>& fn, std::stop_token) {
    std::vector<Pair> out(n * n, Pair{0, 0});
    out[0] = fn(0, 0);
    return out;
  };
}

TEST(SunShadowBake, OutputSideRoundsHalfAwayAndWraps) {
  struct Case {
    double extent, out_step;
    uint64_t want;
  };
  const Case cases[] = {
      {10, 4, 4},  // round(2.5) + 1
      {10, 3, 4},  // round(3.33) + 1
      {10, 20, 2},  // round(0.5) + 1
      {10, 21, 1},
      {0, 4, 1},
      {-10, 4, 1},    // a negative quotient counts as 0
      {kNaN, 4, 1},   // so does NaN
      {10, 0, 0},     // an infinite quotient saturates and the + 1 wraps
      {1e300, 1e-300, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(out_side(c.extent, c.out_step), c.want) << c.extent << " / " << c.out_step;
}

TEST(SunShadowBake, SamplerIsBilinearAndClampedToTheGrid) {
  // 3 x 3 grid, step 2: heights rise by 1 along x and by 10 along z.
  const std::vector<float> h = {0, 1, 2, 10, 11, 12, 20, 21, 22};
  struct Case {
    double x, z, want;
  };
  const Case cases[] = {
      {0, 0, 0},
      {2, 2, 11},
      {1, 1, 5.5},
      {3, 1, 6.5},
      {-5, -5, 0},        // clamped to the corner
      {100, 0, 2},        // clamped just inside the far edge
      {100, 100, 22},
  };
  for (const Case& c : cases) EXPECT_NEAR(sample(h, 3, 2, c.x, c.z), c.want, 1e-4) << c.x << ", " << c.z;
  EXPECT_TRUE(std::isnan(sample(h, 3, 2, kNaN, 1)));
  EXPECT_TRUE(std::isnan(sample(h, 3, 2, 1, kNaN)));
}

TEST(SunShadowBake, FlatGroundCastsNoShadowAnywhere) {
  // With the light above the horizon the march limit is one output step, so
  // no sample is taken and every cell keeps (-10000, 2). A NaN height is
  // ignored by the maximum and its score never wins.
  const std::vector<float> zeros = grid_of(33);
  std::vector<float> with_nan = zeros;
  with_nan[5 * 33 + 7] = std::numeric_limits<float>::quiet_NaN();
  for (const std::vector<float>& heights : {zeros, with_nan}) {
    const auto b = bake(heights, 33, 1, {1, 0.5, 0.3}, 2, serial_grid());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->out_n, 17u);
    EXPECT_EQ(b->out_step, 2);
    ASSERT_EQ(b->data.size(), 2u * 17 * 17);
    for (std::size_t k = 0; k < b->data.size(); k += 2) {
      ASSERT_EQ(b->data[k], -10000.0f) << k;
      ASSERT_EQ(b->data[k + 1], 2.0f) << k;
    }
  }
}

TEST(SunShadowBake, ASpikeShadowsTheCellsBeforeItTowardTheLight) {
  // Light along +x rising 0.5 per unit; a spike of 50 at x = 40 on row 10.
  const std::vector<float> h = grid_of(65, {{40, 10, 50}});
  const auto b = bake(h, 65, 1, {2, 1, 0}, 1, serial_grid());
  ASSERT_TRUE(b);
  ASSERT_EQ(b->out_n, 65u);
  for (const uint64_t col : {30u, 39u, 20u}) {
    const double d = 40.0 - static_cast<double>(col);
    const Pair p = cell(*b, col, 10);
    EXPECT_EQ(p[0], static_cast<float>(50 - 0.5 * d)) << col;  // above h0 = 0
    EXPECT_EQ(p[1], static_cast<float>(d * 0.012 + 1.5)) << col;
  }
  // Past the spike every ray passes below the cell: the first sample (one
  // step out) still replaces the defaults, as the least negative score.
  const Pair past = cell(*b, 50, 10);
  EXPECT_EQ(past[0], -0.5f);
  EXPECT_EQ(past[1], static_cast<float>(1 * 0.012 + 1.5));
  // On the spike itself the limit is one step: nothing is sampled.
  const Pair top = cell(*b, 40, 10);
  EXPECT_EQ(top[0], -10000.0f);
  EXPECT_EQ(top[1], 2.0f);
}

TEST(SunShadowBake, FarOccludersAreSampledEveryTwoAndFourSteps) {
  // The light on the horizon along +x from column 0 of row 0: the march runs
  // to the grid's edge, one step at a time below 64, two below 512, four
  // from there. A one-vertex spike is seen only where a sample lands on it.
  struct Case {
    uint64_t at;
    bool seen;
  };
  const Case cases[] = {{63, true}, {64, true}, {65, false}, {66, true},
                        {511, false}, {512, true}, {514, false}, {516, true}};
  for (const Case& c : cases) {
    const std::vector<float> h = grid_of(520, {{c.at, 0, 100}});
    const auto b = bake(h, 520, 1, {1, 0, 0}, 1, corner_only());
    ASSERT_TRUE(b);
    const Pair p = cell(*b, 0, 0);
    EXPECT_EQ(p[0] == 100.0f, c.seen) << c.at << ": " << p[0];
    if (c.seen) {
      EXPECT_EQ(p[1], static_cast<float>(static_cast<double>(c.at) * 0.012 + 1.5)) << c.at;
    }
  }
}

TEST(SunShadowBake, LightStraightUpMarchesOnTheCellItself) {
  // lx = lz = 0: the horizontal length becomes 1e-6 and the ray rises
  // ly * 1e6 per unit. The cell at the highest height samples nothing; the
  // others take their first sample, their own height one rise lower.
  const std::vector<float> h = grid_of(9, {{4, 4, 3}});
  const auto b = bake(h, 9, 1, {0, 1e-6, 0}, 1, serial_grid());
  ASSERT_TRUE(b);
  const Pair top = cell(*b, 4, 4);
  EXPECT_EQ(top[0], -10000.0f);
  EXPECT_EQ(top[1], 2.0f);
  const Pair low = cell(*b, 0, 0);
  EXPECT_EQ(low[0], -1.0f);  // h0 - dy * d = 0 - 1 * 1
  EXPECT_EQ(low[1], static_cast<float>(1 * 0.012 + 1.5));
}

TEST(SunShadowBake, LastCellsBeyondTheExtentReadTheGridEdge) {
  // extent 10, out_step 4: cells at 0, 4, 8, 12; the last lies past the
  // grid and is clamped to its edge (an edge cell shadowed by nothing).
  const std::vector<float> h = grid_of(11, {{10, 10, 5}});
  const auto b = bake(h, 11, 1, {-1, 1, -1}, 4, serial_grid());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->out_n, 4u);
  EXPECT_EQ(b->data.size(), 32u);
  EXPECT_NEAR(sample(h, 11, 1, 12, 12), 5, 1e-4);
}

TEST(SunShadowBake, InputsThatCannotBakeGiveNoResult) {
  const std::vector<float> h = grid_of(9);
  struct Case {
    const char* what;
    std::size_t values;
    uint64_t n;
    double step;
    Light light;
    double out_step;
  };
  const Light up{1, 1, 1};
  const Case cases[] = {
      {"side below 2", 9, 1, 1, up, 1},
      {"buffer shorter than n * n", 80, 9, 1, up, 1},
      {"a negative side read as unsigned", 81, static_cast<uint64_t>(int64_t{-1}), 1, up, 1},
      {"a side whose square overflows", 81, uint64_t{1} << 33, 1, up, 1},
      {"zero step", 81, 9, 0, up, 1},
      {"negative step", 81, 9, -1, up, 1},
      {"NaN step", 81, 9, kNaN, up, 1},
      {"infinite step", 81, 9, kInf, up, 1},
      {"zero output step", 81, 9, 1, up, 0},
      {"tiny output step", 81, 9, 1, up, 1e-300},
      {"NaN output step", 81, 9, 1, up, kNaN},
      {"infinite output step", 81, 9, 1, up, kInf},
      {"NaN light", 81, 9, 1, {kNaN, 1, 0}, 1},
      {"infinite light", 81, 9, 1, {0, kInf, 0}, 1},
      {"more than 4097 cells a side", 81, 9, 1000, up, 1},
  };
  for (const Case& c : cases) {
    const std::span<const float> values(h.data(), c.values);
    const auto b = bake(values, c.n, c.step, c.light, c.out_step, serial_grid());
    ASSERT_FALSE(b) << c.what;
    EXPECT_FALSE(b.error().empty()) << c.what;
  }
  EXPECT_EQ(bake(h, 9, 1, up, 0, serial_grid()).error(), "output step must be at least 0.0625: 0");
  EXPECT_EQ(bake(std::span<const float>(h.data(), 80), 9, 1, up, 1, serial_grid()).error(),
            "heights too short for a side of 9: 80 values");
  // A buffer longer than n * n bakes.
  std::vector<float> longer = h;
  longer.push_back(1000);
  EXPECT_TRUE(bake(longer, 9, 1, up, 1, serial_grid()));
}

TEST(SunShadowBake, AGridFunctionThatThrowsFailsTheBake) {
  const std::vector<float> h = grid_of(9);
  const GridFn broken = [](std::size_t, const std::function<Pair(std::size_t, std::size_t)>&,
                           std::stop_token) -> std::vector<Pair> {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_THROW((void)bake(h, 9, 1, {1, 1, 0}, 1, broken), std::system_error);
  const GridFn short_grid = [](std::size_t, const std::function<Pair(std::size_t, std::size_t)>&, std::stop_token) {
    return std::vector<Pair>(3);
  };
  EXPECT_FALSE(bake(h, 9, 1, {1, 1, 0}, 1, short_grid));
}

// A stop request ends the bake at the next cell: no further cell is marched
// and the bake gives "bake stopped" instead of a result.
TEST(SunShadowBake, AStopRequestEndsItAtTheNextCell) {
  const std::vector<float> h = grid_of(33, {{20, 10, 40}});
  for (const std::size_t stop_at : {std::size_t{0}, std::size_t{40}, std::size_t{33 * 33}}) {
    SCOPED_TRACE(stop_at);
    std::stop_source stop;
    std::size_t marched = 0;
    const GridFn counting = [&](std::size_t n, const std::function<Pair(std::size_t, std::size_t)>& fn,
                                std::stop_token token) {
      return serial_grid()(n,
                           [&](std::size_t col, std::size_t row) {
                             if (marched == stop_at) stop.request_stop();
                             const Pair p = fn(col, row);
                             ++marched;
                             return p;
                           },
                           token);
    };
    const auto b = bake(h, 33, 2, {1, 0.5, 0}, 2, counting, stop.get_token());
    if (stop_at < 33 * 33) {
      ASSERT_FALSE(b.has_value());
      EXPECT_EQ(b.error(), kStopped);
      EXPECT_EQ(marched, stop_at);
    } else {
      ASSERT_TRUE(b.has_value()) << "never asked";
      EXPECT_EQ(b->data, bake(h, 33, 2, {1, 0.5, 0}, 2, serial_grid())->data);
    }
  }
}

TEST(SunShadowBake, BytesAreLittleEndianSinglePrecision) {
  const std::vector<float> f = {1.0f, -10000.0f, 2.0f};
  const std::vector<uint8_t> want = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x40, 0x1C, 0xC6, 0x00, 0x00, 0x00, 0x40};
  EXPECT_EQ(le_bytes(f), want);
  EXPECT_TRUE(le_bytes({}).empty());
}

}  // namespace
