// The far-tree build over hand-built terrains: the cells it visits, the ring
// and tree counts, the colour and impostor forms of the records with their
// snowy variants, trees whose ground is too low, and one build over a
// generated world.
#include "scene/fartrees/build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "scene/world/fixture_terrain.hpp"
#include "sim/world/climate.hpp"
#include "sim/world/world_gen.hpp"

namespace {

using namespace scene::fartrees;
using world::Biome;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One record read back.
struct Tree {
  double cos_s, sin_s, scale_y, x, y, z;
  float tail[4];
  // The cell of a coordinate. A foot inside a cell may round, as a 32-bit
  // float, onto the cell's edge; there the cell is not known (none).
  static std::optional<uint64_t> cell_of(double v) {
    const double c = std::floor(v / 16);
    if (c * 16 == v) return std::nullopt;
    return static_cast<uint64_t>(c);
  }
  std::optional<uint64_t> col() const { return cell_of(x); }
  std::optional<uint64_t> row() const { return cell_of(z); }
  // Position inside the cell along x, 0 to 16.
  double x_in_cell() const { return x - std::floor(x / 16) * 16; }
  double scale() const { return std::hypot(cos_s, sin_s); }
};

std::vector<Tree> trees(const std::vector<float>& buf) {
  EXPECT_EQ(buf.size() % kRecordFloats, 0u);
  std::vector<Tree> out;
  std::size_t misshapen = 0;
  for (std::size_t k = 0; k + kRecordFloats <= buf.size(); k += kRecordFloats) {
    const float* r = &buf[k];
    // Rows: (cos s, 0, sin s, x), (0, sy s, 0, y), (-sin s, 0, cos s, z).
    if (r[1] != 0 || r[4] != 0 || r[6] != 0 || r[9] != 0 || r[8] != -r[2] || r[10] != r[0]) ++misshapen;
    out.push_back({r[0], r[2], r[5], r[3], r[7], r[11], {r[12], r[13], r[14], r[15]}});
  }
  EXPECT_EQ(misshapen, 0u);
  return out;
}

// A kind grid function over four threads, each taking every fourth row.
KindGridFn four_threads() {
  return [](std::size_t n, const std::function<KindCell(std::size_t, std::size_t)>& cell) {
    std::vector<KindCell> out(n * n);
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t row = t; row < n; row += 4)
          for (std::size_t col = 0; col < n; ++col) out[row * n + col] = cell(col, row);
      });
    threads.clear();  // joins
    return out;
  };
}

// The kind grid of a terrain whose lattice points all have the kind of
// (0, 0) (every terrain here but the generated world's).
Kinds kinds_of(const scene::Terrain& t) {
  return {{1, 7}, std::vector<KindCell>(kSide * kSide, kind_of(t.sample(0, 0)))};
}

// The same kind on the first 50 x 50 cells only (x and z below 800), none
// elsewhere: a few thousand trees around a camera at (300, 300).
Kinds patch_of(const scene::Terrain& t) {
  Kinds k{{1, 7}, std::vector<KindCell>(kSide * kSide)};
  const KindCell cell = kind_of(t.sample(0, 0));
  for (std::size_t row = 0; row < 50; ++row)
    for (std::size_t col = 0; col < 50; ++col) k.cells[row * kSide + col] = cell;
  return k;
}

// Trees per cell, those on a cell edge left out.
std::map<std::pair<uint64_t, uint64_t>, int> per_cell(const std::vector<Tree>& ts) {
  std::map<std::pair<uint64_t, uint64_t>, int> n;
  for (const Tree& t : ts)
    if (t.col() && t.row()) ++n[{*t.col(), *t.row()}];
  return n;
}

double centre_distance(uint64_t col, uint64_t row, double x, double z) {
  return std::hypot((static_cast<double>(col) + 0.5) * 16 - x, (static_cast<double>(row) + 0.5) * 16 - z);
}

TEST(FarTreeBuild, CellsVisitedAroundTheCamera) {
  struct Case {
    double c;
    uint64_t first, last;
    bool empty;
  };
  const Case cases[] = {
      {0, 0, 163, false},        // ceil(2600 / 16) = 163
      {4096, 93, 419, false},    // floor(1496 / 16), ceil(6696 / 16)
      {8000, 337, 511, false},   // capped at the last cell
      {8192, 349, 511, false},
      {-3000, 0, 0, false},      // both bounds count as 0 (the cell is too far)
      {20000, 1087, 511, true},  // beyond the far side
      {kNaN, 0, 0, false},
      {kInf, std::numeric_limits<uint64_t>::max(), 511, true},
  };
  for (const Case& c : cases) {
    const CellSpan s = cells_around(c.c);
    EXPECT_EQ(s.first, c.first) << c.c;
    EXPECT_EQ(s.last, c.last) << c.c;
    EXPECT_EQ(s.empty(), c.empty) << c.c;
  }
}

TEST(FarTreeBuild, DenseForestFillsTheRingInColour) {
  const auto forest = scene::FixtureTerrain::flat(10, Biome::Forest);
  const Kinds k = kinds_of(forest);
  const double x = 4096, z = 4096;
  const Built b = build(forest, k, x, z, std::nullopt);
  EXPECT_TRUE(b.pines.empty());
  const std::vector<Tree> ts = trees(b.leafy);
  // Every cell whose centre lies from 300 to 2600 away carries 2 trees
  // nearer than 1400 and 1 beyond; no other cell carries any.
  std::size_t want = 0;
  for (uint64_t row = 0; row <= 511; ++row)
    for (uint64_t col = 0; col <= 511; ++col) {
      const double d = centre_distance(col, row, x, z);
      if (d >= 300 && d <= 2600) want += d < 1400 ? 2 : 1;
    }
  EXPECT_EQ(ts.size(), want);
  for (const auto& [cell, n] : per_cell(ts)) {
    const double d = centre_distance(cell.first, cell.second, x, z);
    ASSERT_TRUE(d >= 300 && d <= 2600) << cell.first << ", " << cell.second;
    ASSERT_LE(n, d < 1400 ? 2 : 1);
  }
  // Feet at the ground lowered by 0.1, scale 0.8 to 1.35 across and 0.9 to
  // 1.2 times that up; colour form: brightness 0.85 to 1.15 times the
  // broadleaf colour, then 0.
  const double base[3] = {0.0595, 0.1301, 0.0242};
  std::size_t off = 0;
  for (const Tree& t : ts) {
    bool ok = t.y == static_cast<float>(10 + (-0.1)) && t.scale() >= 0.8 - 1e-6 && t.scale() <= 1.35 + 1e-6 &&
              t.scale_y / t.scale() >= 0.9 - 1e-5 && t.scale_y / t.scale() <= 1.2 + 1e-5 && t.tail[3] == 0.0f;
    for (int c = 0; c < 3; ++c)
      ok = ok && t.tail[c] >= static_cast<float>(0.85 * base[c]) * 0.9999f &&
           t.tail[c] <= static_cast<float>(1.15 * base[c]) * 1.0001f;
    off += ok ? 0 : 1;
  }
  EXPECT_EQ(off, 0u);
}

TEST(FarTreeBuild, ImpostorFormCarriesBrightnessAndVariantAndThreeNearTrees) {
  struct Case {
    const char* what;
    uint8_t biome;
    double ground;
    bool pine;
    std::set<float> variants;
  };
  // The pine variant plus 0.75 * 0.99, added in 64 bits.
  auto snowy_pine = [](double v) { return static_cast<float>(v + 0.75 * 0.99); };
  const Case cases[] = {
      {"forest", Biome::Forest, 10, false, {5, 6, 7, 8}},
      {"snowy forest", Biome::Forest, 160, false, {15}},
      {"taiga", Biome::Taiga, 10, true, {0, 1, 2, 3}},
      {"snowy taiga", Biome::Taiga, 160, true, {snowy_pine(0), snowy_pine(1), snowy_pine(2), snowy_pine(3)}},
      {"savanna", Biome::Savanna, 10, false, {11}},
      {"snowy savanna", Biome::Savanna, 160, false, {15}},
  };
  for (const Case& c : cases) {
    const auto terrain = scene::FixtureTerrain::flat(c.ground, c.biome);
    const Built b = build(terrain, patch_of(terrain), 300, 300, 100.0);
    const std::vector<Tree> ts = trees(c.pine ? b.pines : b.leafy);
    EXPECT_TRUE((c.pine ? b.leafy : b.pines).empty()) << c.what;
    ASSERT_FALSE(ts.empty()) << c.what;
    // Brightness three times (0.85 to 1.15), scale 1.15 times the colour
    // form's, then the variant.
    std::set<float> seen;
    std::size_t off = 0;
    for (const Tree& t : ts) {
      const bool ok = t.tail[0] == t.tail[1] && t.tail[0] == t.tail[2] && t.tail[0] >= 0.85f &&
                      t.tail[0] <= 1.15f && t.scale() >= 0.8 * 1.15 - 1e-6 && t.scale() <= 1.35 * 1.15 + 1e-6;
      off += ok ? 0 : 1;
      seen.insert(t.tail[3]);
    }
    EXPECT_EQ(off, 0u) << c.what;
    EXPECT_EQ(seen, c.variants) << c.what;
  }
  // Dense cells nearer than 1400 carry 3 trees, and the inner radius is the
  // one given.
  const auto forest = scene::FixtureTerrain::flat(10, Biome::Forest);
  const std::vector<Tree> ts = trees(build(forest, patch_of(forest), 300, 300, 100.0).leafy);
  std::size_t want = 0;
  for (uint64_t row = 0; row < 50; ++row)
    for (uint64_t col = 0; col < 50; ++col) {
      const double d = centre_distance(col, row, 300, 300);
      if (d >= 100 && d <= 2600) want += d < 1400 ? 3 : 1;
    }
  EXPECT_EQ(ts.size(), want);
  bool inside_300 = false;
  for (const auto& [cell, n] : per_cell(ts)) {
    const double d = centre_distance(cell.first, cell.second, 300, 300);
    ASSERT_GE(d, 100);
    ASSERT_LE(n, d < 1400 ? 3 : 1);
    inside_300 = inside_300 || d < 300;
  }
  EXPECT_TRUE(inside_300);
}

TEST(FarTreeBuild, SnowyColourBlendsTowardWhite) {
  const auto taiga = scene::FixtureTerrain::flat(160, Biome::Taiga);
  const std::vector<Tree> ts = trees(build(taiga, patch_of(taiga), 300, 300, std::nullopt).pines);
  ASSERT_FALSE(ts.empty());
  const double base[3] = {0.0242, 0.0685, 0.0232};
  const double snow[3] = {0.815, 0.846, 0.888};
  for (const Tree& t : ts)
    for (int c = 0; c < 3; ++c) {
      // b * base * 0.25 + 0.75 * snow with b in 0.85 .. 1.15.
      ASSERT_GE(t.tail[c], static_cast<float>(0.85 * base[c] * 0.25 + 0.75 * snow[c]) * 0.9999f);
      ASSERT_LE(t.tail[c], static_cast<float>(1.15 * base[c] * 0.25 + 0.75 * snow[c]) * 1.0001f);
    }
}

TEST(FarTreeBuild, SparseKindsCarryAtMostOneTreeACell) {
  for (const uint8_t biome : {Biome::Grassland, Biome::Tundra, Biome::Savanna}) {
    const auto terrain = scene::FixtureTerrain::flat(10, biome);
    const Built b = build(terrain, patch_of(terrain), 300, 300, 100.0);
    const std::vector<Tree> ts = trees(biome == Biome::Tundra ? b.pines : b.leafy);
    ASSERT_FALSE(ts.empty()) << int{biome};
    for (const auto& [cell, n] : per_cell(ts)) ASSERT_EQ(n, 1) << int{biome};
    // Far fewer than one a cell: the waves and the hash thin them out.
    EXPECT_LT(ts.size(), 2500u / 4) << int{biome};
  }
}

TEST(FarTreeBuild, TreesOnTooLowGroundAreLeftOutAndTheirCellGoesOn) {
  // The right half of every cell lies at 0.35 (a foot at 0.25, below 0.3);
  // the lattice points and the left halves at 10. The build keeps, in
  // order, exactly the trees of the all-high build whose foot is in a left
  // half (feet within a hair of a half's edge are not judged: their 32-bit
  // position may have rounded across it).
  scene::FixtureTerrain::Options o;
  o.biome = [](double, double) { return uint8_t{Biome::Forest}; };
  o.ground = [](double x, double) { return x - std::floor(x / 16) * 16 < 8 ? 10.0 : 0.35; };
  const scene::FixtureTerrain split(std::move(o));
  const auto high = scene::FixtureTerrain::flat(10, Biome::Forest);
  const Kinds k = patch_of(high);
  const std::vector<float> all = build(high, k, 300, 300, 100.0).leafy;
  const std::vector<float> kept = build(split, k, 300, 300, 100.0).leafy;
  ASSERT_LT(kept.size(), all.size());
  auto record = [](const std::vector<float>& v, std::size_t i) {
    return std::vector<float>(v.begin() + i * kRecordFloats, v.begin() + (i + 1) * kRecordFloats);
  };
  const std::vector<Tree> all_trees = trees(all);
  std::size_t next = 0;  // kept records matched so far
  std::map<std::pair<double, double>, std::vector<bool>> cells;  // kept flags per cell, in order
  for (std::size_t i = 0; i < all_trees.size(); ++i) {
    const bool in_kept = next < kept.size() / kRecordFloats && record(kept, next) == record(all, i);
    if (in_kept) ++next;
    const double f = all_trees[i].x_in_cell();
    if (std::fabs(f - 8) > 0.01 && f > 0.01 && f < 15.99) {
      ASSERT_EQ(in_kept, f < 8) << i;
    }
    cells[{std::floor(all_trees[i].x / 16 - 0.001), std::floor(all_trees[i].z / 16 - 0.001)}].push_back(in_kept);
  }
  EXPECT_EQ(next * kRecordFloats, kept.size());  // nothing kept that the high build lacks
  // Among them, cells whose first tree was left out and a later one kept.
  int later_kept = 0;
  for (const auto& [cell, flags] : cells)
    if (!flags[0] && std::find(flags.begin() + 1, flags.end(), true) != flags.end()) ++later_kept;
  EXPECT_GT(later_kept, 0);
}

TEST(FarTreeBuild, FarCornerVisitsTheLastCellAndNothingBeyond) {
  const auto forest = scene::FixtureTerrain::flat(10, Biome::Forest);
  const std::vector<Tree> ts = trees(build(forest, kinds_of(forest), 8000, 8000, std::nullopt).leafy);
  double max_x = 0, max_z = 0;
  for (const Tree& t : ts) {
    max_x = std::max(max_x, t.x);
    max_z = std::max(max_z, t.z);
  }
  EXPECT_GE(max_x, 511 * 16);
  EXPECT_LE(max_x, 512 * 16);
  EXPECT_GE(max_z, 511 * 16);
  EXPECT_LE(max_z, 512 * 16);
  // Beyond the world, and with a kind grid of the wrong size: nothing.
  EXPECT_TRUE(build(forest, kinds_of(forest), 20000, 4096, std::nullopt).leafy.empty());
  Kinds broken = kinds_of(forest);
  broken.cells.resize(100);
  EXPECT_TRUE(build(forest, broken, 4096, 4096, std::nullopt).leafy.empty());
}

TEST(FarTreeBuild, GeneratedWorldPlantsOnlyOnItsTreeKindsAndAboveWater) {
  const auto gen = world::WorldGen::create(0x80000321, 4);
  const scene::GenTerrain terrain(*gen);
  const Kinds k = kinds(terrain, {gen->seed, gen->level}, four_threads());
  const Built b = build(terrain, k, 4096, 4096, std::nullopt);
  const std::vector<Tree> pines = trees(b.pines);
  const std::vector<Tree> leafy = trees(b.leafy);
  EXPECT_FALSE(pines.empty() && leafy.empty());
  for (const auto* list : {&pines, &leafy})
    for (const Tree& t : *list) {
      if (!t.col() || !t.row()) continue;
      const KindCell& cell = k.at(*t.col(), *t.row());
      const bool pine = cell.kind == kPine || cell.kind == kSparsePine;
      ASSERT_NE(cell.kind, kNone);
      ASSERT_EQ(pine, list == &pines);
      ASSERT_GE(t.y, 0.3f);
      ASSERT_NEAR(t.y, gen->height_at(t.x, t.z) - 0.1, 0.05);
    }
  // The same inputs give the same bytes.
  const Built again = build(terrain, k, 4096, 4096, std::nullopt);
  EXPECT_EQ(again.pines, b.pines);
  EXPECT_EQ(again.leafy, b.leafy);
}

}  // namespace
