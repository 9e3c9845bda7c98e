// The drainage model: the flood's order and filling on small designed
// grids, the invariants of built models, the queries at and beyond the
// grid's edges, and that a model is the same however it is built or shared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "sim/world/drainage.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/support/refuse_threads.hpp"

namespace {

using world::Drainage;
using world::Flood;
using world::WorldGen;

constexpr int kSide = Drainage::kSide;
constexpr double kInf = std::numeric_limits<double>::infinity();

int cell(int row, int col) { return row * kSide + col; }

// A grid of land at `height` everywhere.
std::vector<float> flat(float height) { return std::vector<float>(Drainage::kCells, height); }

// One built world shared by the tests that only read it.
const WorldGen& level5() {
  static const auto g = WorldGen::create(0x80012345u, 5);
  return *g;
}

TEST(Flood, OuterRingAndSeaAreOutletsFilledToAtMostZero) {
  std::vector<float> raw = flat(40.0f);
  raw[cell(100, 100)] = -3.0f;  // an inland sea cell
  raw[cell(0, 7)] = -5.0f;      // a sea cell on the ring
  const Flood f = world::flood_fill(raw);
  for (int i = 0; i < kSide; ++i) {
    for (int c : {cell(0, i), cell(kSide - 1, i), cell(i, 0), cell(i, kSide - 1)}) {
      ASSERT_EQ(f.down[c], Flood::kOutlet) << c;
      if (c != cell(0, 7)) {
        ASSERT_EQ(f.filled[c], 0.0f) << "high ring land fills to 0";
      }
    }
  }
  EXPECT_EQ(f.filled[cell(0, 7)], -5.0f);
  EXPECT_EQ(f.down[cell(100, 100)], Flood::kOutlet);
  EXPECT_EQ(f.filled[cell(100, 100)], -3.0f);
  // Every inland cell drains to a neighbour and is filled to its own height.
  EXPECT_EQ(f.filled[cell(50, 50)], 40.0f);
  const int d = f.down[cell(50, 50)];
  ASSERT_GE(d, 0);
  EXPECT_LE(std::abs(d / kSide - 50), 1);
  EXPECT_LE(std::abs(d % kSide - 50), 1);
  EXPECT_EQ(f.order.size(), static_cast<size_t>(Drainage::kCells));
}

// Equal priorities leave in cell order: on a flat grid the ring leaves
// first, in index order, then the order stays sorted by (priority, cell).
TEST(Flood, EqualPrioritiesPopInCellOrder) {
  std::vector<float> raw = flat(5.0f);
  for (int r = 60; r < 70; ++r) {
    for (int c = 60; c < 90; ++c) raw[cell(r, c)] = 9.0f;  // a plateau: more ties
  }
  const Flood f = world::flood_fill(raw);
  std::vector<int> ring;
  for (int c = 0; c < Drainage::kCells; ++c) {
    const int r = c / kSide, k = c % kSide;
    if (r == 0 || k == 0 || r == kSide - 1 || k == kSide - 1) ring.push_back(c);
  }
  ASSERT_GE(f.order.size(), ring.size());
  EXPECT_TRUE(std::equal(ring.begin(), ring.end(), f.order.begin()));
  for (size_t k = 1; k < f.order.size(); ++k) {
    const int a = f.order[k - 1], b = f.order[k];
    ASSERT_TRUE(f.priority[a] < f.priority[b] || (f.priority[a] == f.priority[b] && a < b)) << "at " << k;
  }
}

// A closed basin inside a ring of hills fills to its spill height.
TEST(Flood, ClosedBasinFillsToItsSpillLevel) {
  std::vector<float> raw = flat(20.0f);
  for (int r = 100; r <= 110; ++r) {
    for (int c = 100; c <= 110; ++c) raw[cell(r, c)] = 30.0f;  // rim
  }
  for (int r = 102; r <= 108; ++r) {
    for (int c = 102; c <= 108; ++c) raw[cell(r, c)] = 25.0f;  // floor
  }
  raw[cell(100, 105)] = 28.0f;  // the lowest gap through the two-cell rim
  raw[cell(101, 105)] = 28.0f;
  const Flood f = world::flood_fill(raw);
  EXPECT_EQ(f.filled[cell(105, 105)], 28.0f);
  EXPECT_EQ(f.filled[cell(102, 102)], 28.0f);
  EXPECT_EQ(f.filled[cell(101, 104)], 30.0f);  // the rim keeps its height
  EXPECT_EQ(f.filled[cell(99, 105)], 20.0f);
}

// Designed worlds through the whole model: a basin whose lake survives and
// one too small or too shallow to count.
struct LakeCase {
  const char* name;
  int size;      // the basin floor is size x size cells
  float depth;   // how far the floor lies below the spill level
  bool is_lake;  // whether the lake survives
};

TEST(DrainageModel, LakesNeedSixCellsAndThreeQuartersDepth) {
  const auto gen = WorldGen::bare(0x80012345u, 5);
  const LakeCase cases[] = {
      {"big and deep", 4, 3.0f, true},
      {"four cells, deep", 2, 3.0f, false},
      {"big but shallow", 4, 0.5f, false},
      {"just deep enough", 4, 0.75f, true},
  };
  for (const LakeCase& lc : cases) {
    SCOPED_TRACE(lc.name);
    std::vector<float> raw = flat(20.0f);
    // Rim at 30 with a gap at 28, floor below the gap by `depth`.
    for (int r = 99; r <= 101 + lc.size; ++r) {
      for (int c = 99; c <= 101 + lc.size; ++c) raw[cell(r, c)] = 30.0f;
    }
    for (int r = 100; r <= 100 + lc.size; ++r) {
      for (int c = 100; c <= 100 + lc.size; ++c) raw[cell(r, c)] = 28.0f;
    }
    for (int r = 100; r < 100 + lc.size; ++r) {
      for (int c = 100; c < 100 + lc.size; ++c) raw[cell(r, c)] = 28.0f - lc.depth;
    }
    raw[cell(99, 100)] = 28.0f;
    auto d = Drainage::from_raw(*gen, raw);
    ASSERT_TRUE(d.has_value());
    const double level = (*d)->lake_at(false, 101 * 32.0 + 5, 101 * 32.0 + 5);
    if (lc.is_lake) {
      EXPECT_EQ(level, 28.0);
    } else {
      EXPECT_EQ(level, -kInf);
    }
  }
  EXPECT_FALSE(Drainage::from_raw(*gen, std::vector<float>(100, 1.0f)).has_value());
}

// A lake spilling over lower land: its outlet cell starts a river.
TEST(DrainageModel, LakeOutletStartsARiverWithThreeHops) {
  const auto gen = WorldGen::bare(0x80012345u, 5);
  std::vector<float> raw = flat(40.0f);
  auto basin = [&](int r0, int c0, float floor, float spill, int gap_c) {
    for (int r = r0 - 1; r <= r0 + 4; ++r) {
      for (int c = c0 - 1; c <= c0 + 4; ++c) raw[cell(r, c)] = 70.0f;
    }
    for (int r = r0; r < r0 + 4; ++r) {
      for (int c = c0; c < c0 + 4; ++c) raw[cell(r, c)] = floor;
    }
    raw[cell(r0 - 1, gap_c)] = spill;
  };
  basin(100, 100, 50.0f, 55.0f, 101);  // a lake spilling north at 55
  auto d = Drainage::from_raw(*gen, raw);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ((*d)->lake_at(false, 101 * 32.0, 101 * 32.0), 55.0);
  // A segment starts at an outlet cell of the lake with 3 hops.
  bool outlet = false;
  for (const auto& s : (*d)->segments()) outlet |= s.hops0 == 3.0 && s.fill0 == 55.0;
  EXPECT_TRUE(outlet);
}

TEST(DrainageModel, InvariantsOfBuiltWorlds) {
  const std::pair<uint32_t, uint8_t> worlds[] = {{0x80012345u, 5}, {0xC0FFEE11u, 7}};
  for (auto [seed, version] : worlds) {
    SCOPED_TRACE(seed);
    const auto gen = WorldGen::create(seed, version);
    const Drainage& d = *gen->drainage();
    ASSERT_GT(d.segments().size(), 100u);
    EXPECT_EQ(gen->steepness().size(), d.segments().size());
    for (const auto& s : d.segments()) {
      // Levels never rise downstream; the fill never rises along a segment.
      ASSERT_LE(s.level1, s.level0);
      ASSERT_LE(s.fill1, s.fill0);
      ASSERT_GE(s.width0, 0.5);
      ASSERT_LE(s.width1, 18.0);
      ASSERT_GE(s.hops1, s.hops0 + 1.0);
    }
    // Every lake group has 6 cells or more and is 0.75 deep somewhere.
    std::vector<int> group(Drainage::kCells, -1);
    std::vector<std::pair<int, double>> groups;  // size, deepest
    for (int c = 0; c < Drainage::kCells; ++c) {
      if (d.lake()[c] == -kInf || group[c] >= 0) continue;
      const int id = static_cast<int>(groups.size());
      groups.push_back({0, 0.0});
      std::vector<int> stack{c};
      group[c] = id;
      while (!stack.empty()) {
        const int k = stack.back();
        stack.pop_back();
        ++groups[id].first;
        groups[id].second = std::max(groups[id].second, double(d.lake()[k]) - double(d.raw()[k]));
        const int r = k / kSide, q = k % kSide;
        const std::pair<int, int> next[] = {{r - 1, q}, {r + 1, q}, {r, q - 1}, {r, q + 1}};
        for (auto [rr, qq] : next) {
          if (rr < 0 || rr >= kSide || qq < 0 || qq >= kSide) continue;
          const int n = rr * kSide + qq;
          if (d.lake()[n] == -kInf || group[n] >= 0) continue;
          group[n] = id;
          stack.push_back(n);
        }
      }
    }
    EXPECT_FALSE(groups.empty());
    for (auto [size, deepest] : groups) {
      EXPECT_GE(size, 6);
      EXPECT_GE(deepest, 0.75);
    }
    // Buckets list each segment wherever it may pass within reach.
    ASSERT_EQ(d.bucket_start().size(), static_cast<size_t>(Drainage::kBuckets + 1));
    EXPECT_EQ(d.bucket_start().back(), d.bucket_items().size());
  }
}

void expect_same_model(const Drainage& one, const Drainage& other) {
  EXPECT_EQ(std::memcmp(one.raw().data(), other.raw().data(), one.raw().size_bytes()), 0);
  EXPECT_EQ(std::memcmp(one.lake().data(), other.lake().data(), one.lake().size_bytes()), 0);
  ASSERT_EQ(one.segments().size(), other.segments().size());
  EXPECT_EQ(std::memcmp(one.segments().data(), other.segments().data(), one.segments().size_bytes()), 0);
  EXPECT_TRUE(std::ranges::equal(one.bucket_items(), other.bucket_items()));
}

TEST(DrainageModel, SameForAnyNumberOfThreads) {
  const auto gen = WorldGen::bare(0xC0FFEE11u, 7);
  const auto one = Drainage::build(*gen, 1);
  for (unsigned threads : {2u, 5u, 64u, 0u}) {
    SCOPED_TRACE(threads);
    expect_same_model(*one, *Drainage::build(*gen, threads));
  }
}

// Helpers the system refuses are no failure: the threads it gives (the
// calling one alone, at worst) build the same model.
TEST(DrainageModel, SameWhenTheSystemRefusesHelpers) {
  const auto gen = WorldGen::bare(0xC0FFEE11u, 7);
  const auto one = Drainage::build(*gen, 1);
  for (const int allowed : {0, 2}) {
    SCOPED_TRACE(allowed);
    const test_support::RefuseThreads refused(allowed, "zelk-rivers");
    expect_same_model(*one, *Drainage::build(*gen, 5));
    EXPECT_EQ(refused.refused(), 1) << "no helper is asked for after one is refused";
  }
}

TEST(DrainageQueries, OutsideTheGridAndAtItsEdges) {
  const Drainage& d = *level5().drainage();
  const double nan = std::nan("");
  const std::pair<double, double> outside[] = {{-0.001, 100.0}, {100.0, -1.0}, {8192.0, 100.0}, {100.0, 8192.0},
                                               {nan, 100.0},    {100.0, nan},  {1e300, -1e300}};
  for (auto [x, z] : outside) {
    EXPECT_EQ(d.lake_at(false, x, z), -kInf) << x << "," << z;
    EXPECT_EQ(d.lake_at(true, x, z), -kInf) << x << "," << z;
    EXPECT_FALSE(d.lake_cell_near(x, z, 1.0).has_value());
  }
  // Points beyond the grid use the edge bucket.
  auto same_bucket = [&](double x0, double z0, double x1, double z1) {
    const auto a = d.near(x0, z0), b = d.near(x1, z1);
    return a.data() == b.data() && a.size() == b.size();
  };
  EXPECT_TRUE(same_bucket(-500, 3000, 10, 3000));
  EXPECT_TRUE(same_bucket(1e12, 3000, 8191, 3000));
  EXPECT_TRUE(same_bucket(3000, -1e12, 3000, 0));
  EXPECT_TRUE(same_bucket(nan, nan, 0, 0));
  EXPECT_TRUE(same_bucket(INFINITY, -INFINITY, 8191, 0));
  EXPECT_EQ(d.lake_weight(-1e9, -1e9), 0.0);
  EXPECT_EQ(d.lake_weight(1e9, 4000), 0.0);
}

TEST(DrainageQueries, LakeLevelWeightAndNearestCell) {
  const Drainage& d = *level5().drainage();
  // A lake cell whose four bilinear neighbours are lake cells too.
  int found = -1;
  for (int r = 1; r < kSide - 1 && found < 0; ++r) {
    for (int c = 1; c < kSide - 1; ++c) {
      const int k = cell(r, c);
      if (d.lake()[k] > 0 && d.lake()[k + 1] > 0 && d.lake()[k + kSide] > 0 && d.lake()[k + kSide + 1] > 0) {
        found = k;
        break;
      }
    }
  }
  ASSERT_GE(found, 0) << "the world has a lake";
  const double level = d.lake()[found];
  const double cx = (found % kSide + 0.5) * 32, cz = (found / kSide + 0.5) * 32;
  EXPECT_EQ(d.lake_at(false, cx, cz), level);
  EXPECT_EQ(d.lake_at(true, cx, cz), level);
  EXPECT_EQ(d.lake_weight(cx + 16, cz + 16), 1.0);
  const auto near = d.lake_cell_near(cx + 10, cz - 7, level);
  ASSERT_TRUE(near.has_value());
  EXPECT_EQ(near->x, cx);
  EXPECT_EQ(near->z, cz);
  EXPECT_FALSE(d.lake_cell_near(cx, cz, std::nextafter(level, 1e9)).has_value()) << "levels match exactly";
}

TEST(DrainageModel, AssembleChecksItsGrids) {
  std::vector<float> cells(Drainage::kCells, -INFINITY), raw(Drainage::kCells, 10.0f);
  EXPECT_FALSE(Drainage::assemble(1, 5, std::vector<float>(10), raw, {}).has_value());
  EXPECT_FALSE(Drainage::assemble(1, 5, cells, std::vector<float>(Drainage::kCells + 1), {}).has_value());
  world::RiverSegment s;
  s.x0 = 100;
  s.z0 = 100;
  s.x1 = 130;
  s.z1 = 100;
  auto d = Drainage::assemble(1, 5, cells, raw, {s});
  ASSERT_TRUE(d.has_value());
  // Listed in the buckets within 220 units (64-unit buckets 0..5), not beyond.
  EXPECT_EQ((*d)->near(100, 100).size(), 1u);
  EXPECT_EQ((*d)->near(5 * 64 + 10, 5 * 64 + 10).size(), 1u);
  EXPECT_EQ((*d)->near(6 * 64 + 10, 100).size(), 0u);
}

}  // namespace
