// Stone and foot masks over cached chunk lists: the stone disc, the foot and
// surroundings channels per kind, depleted items and loose stones, bare
// ground, overlap rules, raster sizes, cell sizes and uncached chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "scene/scatter/bare.hpp"
#include "scene/scatter/masks.hpp"
#include "tests/scene/scatter/fixture.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace masks_test_unit {

namespace {

using namespace scene::scatter;
using scatter_test::list;
using scatter_test::Rec;

struct Cached {
  std::shared_ptr<ChunkCache> cache = std::make_shared<ChunkCache>();
  KeySet depleted;
  explicit Cached(std::initializer_list<Rec> recs) {
    cache->insert({65, 65}, std::make_shared<const std::vector<float>>(list(recs)));
  }
  // The masks need no world.
  Items items() const { return {nullptr, cache.get(), &depleted}; }
};

// The byte of cell (col, row) and channel `ch` of a foot mask of side n.
uint8_t foot(const std::vector<uint8_t>& m, int64_t n, int64_t col, int64_t row, int ch) {
  return m[static_cast<std::size_t>(4 * (row * n + col) + ch)];
}

struct BareGuard {
  explicit BareGuard(std::shared_ptr<roads::Bare> g) { roads::publish(std::move(g)); }
  ~BareGuard() { roads::publish(nullptr); }
};

TEST(StoneMask, AStoneIsADiscFallingFromThreeQuartersToElevenTenthsOfItsScale) {
  Cached c({{11, 100001, 4170, 10, 4170, 1}});
  // Cells of 0.05 along +x from the stone's centre (row 0 centred on it).
  const int64_t n = 40;
  const double res = 0.05;
  const auto m = stone_mask(c.items(), 4170 - res / 2, 4170 - res / 2, n, res);
  ASSERT_EQ(m.size(), static_cast<std::size_t>(n * n));
  for (int64_t col = 0; col < n; ++col) {
    const double d = col * res;
    const uint8_t v = m[static_cast<std::size_t>(col)];
    if (d <= 0.75 - 1e-9) {
      EXPECT_EQ(v, 255) << d;
    } else if (d >= 1.1 - 1e-9) {
      EXPECT_EQ(v, 0) << d;
    } else {
      EXPECT_NEAR(v, 255 * (1.1 - d) / 0.35, 0.5 + 1e-6) << d;
    }
  }
  // At 0.925 the ratio is one half: 127.5 rounds up.
  const double r = 1.85;
  const auto half = stone_mask(c.items(), 4170, 4170 - 0.925, 1, r);
  EXPECT_EQ(half[0], 128);
}

TEST(StoneMask, DepletedRocksGoLooseStonesStayBareGroundHides) {
  Cached c({{3, 1, 4170.5f, 10, 4170.5f, 1},
            {11, 100001, 4175.5f, 10, 4170.5f, 1},
            {3, 2, 4180.5f, 10, 4170.5f, 1},
            {3, 3, 4185.5f, 10, 4170.5f, 1}});
  c.depleted = {"65,65,1", "65,65,100001"};
  auto grid = std::make_shared<roads::Bare>();
  grid->mark(4180, 4170, 200);
  grid->mark(4185, 4170, 199);
  const BareGuard guard(grid);
  // One cell of 1 unit per item, at its centre.
  const auto at = [&](double x) { return stone_mask(c.items(), x - 0.5, 4170, 1, 1)[0]; };
  EXPECT_EQ(at(4170.5), 0) << "a depleted rock";
  EXPECT_EQ(at(4175.5), 255) << "a loose stone, whatever the set says";
  EXPECT_EQ(at(4180.5), 0) << "on bare ground";
  EXPECT_EQ(at(4185.5), 255) << "199 is not bare";
  const auto f = [&](double x) { return foot_mask(c.items(), x - 0.5, 4170, 1, 1); };
  EXPECT_EQ(f(4170.5)[0], 0);
  EXPECT_EQ(f(4175.5)[0], 255);
  EXPECT_EQ(f(4180.5)[0], 0);
  EXPECT_EQ(f(4185.5)[3], 255);  // full coverage at a rock's centre
}

TEST(StoneMask, OverlappingStonesKeepTheLargerValue) {
  Cached one({{3, 1, 4170, 10, 4170, 1}});
  Cached two({{3, 1, 4170, 10, 4170, 1}, {3, 2, 4171, 10, 4170, 1}});
  const auto a = stone_mask(one.items(), 4169, 4169.5, 24, 0.125);
  const auto b = stone_mask(two.items(), 4169, 4169.5, 24, 0.125);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_GE(b[i], a[i]);
  const Cached other({{3, 2, 4171, 10, 4170, 1}});
  const auto o = stone_mask(other.items(), 4169, 4169.5, 24, 0.125);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(b[i], std::max(a[i], o[i]));
}

TEST(FootMask, ChannelsPerKind) {
  struct Case {
    float code;
    int second;  // the second channel written, 0 for none
  };
  const Case cases[] = {{1, 2},  {0, 1},  {10, 1}, {3, 3},  {11, 3}, {2, 0}, {8, 0},
                        {5, -1}, {6, -1}, {7, -1}, {4, -1}, {9, -1}, {12, -1}};
  for (const Case& k : cases) {
    Cached c({{k.code, 400001, 4170, 10, 4170, 1}});
    // A tree of scale 1 exactly on a cell's centre.
    const auto m = foot_mask(c.items(), 4169.5, 4169.5, 1, 1);
    ASSERT_EQ(m.size(), 4u);
    if (k.second < 0) {
      EXPECT_EQ(m, (std::vector<uint8_t>{0, 0, 0, 0})) << k.code;
      continue;
    }
    EXPECT_EQ(m[0], 255) << k.code;
    for (int ch = 1; ch < 4; ++ch) {
      const uint8_t want = ch != k.second ? 0 : (k.second == 3 ? 255 : 204);  // 0.8 * 255 for trees
      EXPECT_EQ(m[ch], want) << k.code << " channel " << ch;
    }
  }
}

TEST(FootMask, TreesAccumulateCoverageWhileTheFootKeepsTheLarger) {
  Cached two({{1, 1, 4170, 10, 4170, 1}, {1, 2, 4170, 10, 4170, 1}});
  const auto m = foot_mask(two.items(), 4169.5, 4169.5, 1, 1);
  EXPECT_EQ(m[0], 255);
  EXPECT_EQ(m[2], 245);  // 204 + 0.8 * (255 - 204), rounded
  // The foot falls to 0 at radius 2.2 (scale 1): 255 * (1 - d / 2.2)^2.
  Cached one({{1, 1, 4170, 10, 4170, 1}});
  const int64_t n = 12;
  const auto row = foot_mask(one.items(), 4170 - 0.25, 4170 - 0.25, n, 0.5);
  for (int64_t col = 0; col < n; ++col) {
    const double d = col * 0.5;
    const double c = std::max(0.0, 1 - d / 2.2);
    EXPECT_EQ(foot(row, n, col, 0, 0), static_cast<uint8_t>(std::round(255 * c * c))) << d;
    const double q = std::min(d / 4.6, 1.0);
    EXPECT_EQ(foot(row, n, col, 0, 2), static_cast<uint8_t>(std::round(0.8 * (1 - q * q) * 255))) << d;
  }
}

TEST(Masks, SidesAreHeldAndUncachedChunksAreMissing) {
  Cached c({{3, 1, 4170, 10, 4170, 1}});
  EXPECT_EQ(stone_mask(c.items(), 0, 0, 0, 1).size(), 1u);
  EXPECT_EQ(stone_mask(c.items(), 0, 0, 1, 1).size(), 1u);
  EXPECT_EQ(stone_mask(c.items(), 0, 0, -7, 1).size(), 1u);
  EXPECT_EQ(stone_mask(c.items(), 0, 0, 5000, 1).size(), 2048u * 2048u);
  EXPECT_EQ(foot_mask(c.items(), 0, 0, 0, 1).size(), 4u);
  EXPECT_EQ(foot_mask(c.items(), 0, 0, 5000, 0.25).size(), 4u * 2048u * 2048u);
  // The same rock in a chunk that is not cached is not drawn.
  Cached elsewhere({});
  elsewhere.cache->clear();
  EXPECT_EQ(stone_mask(elsewhere.items(), 4169.5, 4169.5, 1, 1)[0], 0);
  EXPECT_EQ(stone_mask(c.items(), 4169.5, 4169.5, 1, 1)[0], 255);
  // Cell sizes that make no sense give a raster of the full size, quickly.
  for (double res : {0.0, -1.0, 1e300, std::nan("")}) {
    EXPECT_EQ(stone_mask(c.items(), 4169.5, 4169.5, 64, res).size(), 64u * 64u);
    EXPECT_EQ(foot_mask(c.items(), 4169.5, 4169.5, 64, res).size(), 4u * 64u * 64u);
  }
}

// A cell size that is not a positive finite number has no cells to mark: the
// raster stays zero. A small stone beside a negative-size raster would
// otherwise mark a cell (its distances come out negative, inside the disc).
TEST(Masks, CellSizesThatAreNotPositiveLeaveTheRasterZero) {
  Cached c({{11, 100001, 4170, 10, 4170, 0.3f}, {1, 100002, 4170, 10, 4170, 0.3f}});
  const auto zero = [](const std::vector<uint8_t>& m) {
    return std::all_of(m.begin(), m.end(), [](uint8_t b) { return b == 0; });
  };
  for (double res : {-2.0, 0.0, -0.0, std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(res);
    const auto stones = stone_mask(c.items(), 4172, 4172, 2, res);
    EXPECT_EQ(stones.size(), 4u);
    EXPECT_TRUE(zero(stones));
    const auto feet = foot_mask(c.items(), 4172, 4172, 2, res);
    EXPECT_EQ(feet.size(), 16u);
    EXPECT_TRUE(zero(feet));
  }
  // The same stone under a raster of positive cells is drawn.
  EXPECT_EQ(stone_mask(c.items(), 4169.8, 4169.8, 2, 0.2)[3], 255);
}

}  // namespace

}  // namespace masks_test_unit
