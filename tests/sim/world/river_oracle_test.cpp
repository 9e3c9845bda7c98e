// Compares the drainage model, the carved terrain of levels 5 to 7, river
// flow, waterfalls and the terraced river level with the same formulas run
// by Node (V8), bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/world/drainage.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/world/world_digest.hpp"
#include "tests/sim/world/world_oracle.hpp"

namespace {

using world::Drainage;
using world::WorldGen;
using worldtest::ask_node;
using worldtest::hex;
using worldtest::same_bits;
using worldtest::unhex;
using worldtest::words;

// Writes the bits of each float as exactly eight hex digits, so cell i starts at character 8 * i
// and even the sign of a zero shows. The buffer has a ninth byte for the terminator.
std::string f32_hex(std::span<const float> a) {
  std::string s;
  s.reserve(a.size() * 8);
  char b[9];
  for (float v : a) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    std::snprintf(b, sizeof b, "%08x", u);
    s += b;
  }
  return s;
}

// Index of the first differing cell of two runs of 8-hex-digit cells.
size_t first_diff(const std::string& a, const std::string& b) {
  // Whole cells are compared, so a difference at character 19 is found in the step at 16 and
  // reported as cell 2. When one string is a prefix of the other, the result is the cell count of
  // the shorter.
  for (size_t i = 0; i + 8 <= std::min(a.size(), b.size()); i += 8) {
    if (a.compare(i, 8, b, i, 8) != 0) return i / 8;
  }
  return std::min(a.size(), b.size()) / 8;
}

// A seed and version pair, which generation_level turns into the level sent to Node.
struct World {
  uint32_t seed;
  uint8_t version;
};
// Level 5 (smooth mountains) and the ridged raw terrain of levels 6 and 7.
const World kWorlds[] = {{0x80012345u, 5}, {0x9E3779B9u, 6}, {0xC0FFEE00u, 7}};

TEST(RiverOracle, DrainageModelMatchesNode) {
  std::vector<std::string> req;
  for (const World& w : kWorlds) {
    req.push_back("D " + std::to_string(w.seed) + " " + std::to_string(world::generation_level(w.seed, w.version)));
  }
  const auto lines = ask_node("world_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  for (size_t k = 0; k < req.size(); ++k) {
    SCOPED_TRACE(req[k]);
    auto gen = WorldGen::create(kWorlds[k].seed, kWorlds[k].version);
    const Drainage& d = *gen->drainage();
    const auto f = words(lines[k]);
    // The answer holds the lake cells, the raw cells, the segment count n, 13 words for each
    // segment and two bucket lists. Five words are the least possible, with n = 0, and must be
    // there before n is read.
    ASSERT_GE(f.size(), 5u);
    const std::string lake = f32_hex(d.lake()), raw = f32_hex(d.raw());
    // Comparing to a bool keeps the failure message short. Comparing the strings directly would
    // print both of these very long texts, so the first differing cell is given instead.
    EXPECT_EQ(raw == f[1], true) << "raw differs first at cell " << first_diff(raw, f[1]);
    EXPECT_EQ(lake == f[0], true) << "lake differs first at cell " << first_diff(lake, f[0]);
    const size_t n = std::stoul(f[2]);
    ASSERT_EQ(d.segments().size(), n);
    // Checked before the loop, which indexes the words by segment and field without further tests.
    ASSERT_EQ(f.size(), 3 + 13 * n + 2);
    int bad = 0;
    for (size_t i = 0; i < n; ++i) {
      const world::RiverSegment& s = d.segments()[i];
      // The order must match the order of the words in the answer. Field 4 of segment 2, its
      // fill0, is word 3 + 13 * 2 + 4 = 33.
      const double got[13] = {s.x0,     s.z0,     s.x1,    s.z1,  s.fill0,  s.fill1, s.width0,
                              s.width1, s.hops0, s.hops1, s.steep, s.level0, s.level1};
      for (int j = 0; j < 13; ++j) {
        if (!same_bits(got[j], unhex(f[3 + 13 * i + j])) && ++bad <= 5) {
          ADD_FAILURE() << "segment " << i << " field " << j << " got " << hex(got[j]) << " want "
                        << f[3 + 13 * i + j];
        }
      }
    }
    EXPECT_EQ(bad, 0);
    // An empty list is written as a dash so that it still takes up one word. Without it the word
    // count checked above would not hold.
    auto join = [](std::span<const uint32_t> v) {
      std::ostringstream o;
      for (size_t i = 0; i < v.size(); ++i) o << (i ? "," : "") << v[i];
      return v.empty() ? std::string("-") : o.str();
    };
    const std::string starts = join(d.bucket_start()), items = join(d.bucket_items());
    EXPECT_TRUE(starts == f[3 + 13 * n]) << "bucket starts differ";
    EXPECT_TRUE(items == f[4 + 13 * n]) << "bucket items differ";
  }
}

// Query points: spread over the world, and many close to river segments
// and lake cells, where the carving, flow and falls do their work.
std::vector<std::pair<double, double>> river_points(const Drainage& d, uint64_t seed, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> inside(0.0, 8192.0), outside(-600.0, 8800.0), jitter(-40.0, 40.0);
  std::vector<std::pair<double, double>> pts;
  // Holds the indices of cells with a positive lake value, so a lake cell can be drawn directly
  // rather than searched for at random.
  std::vector<size_t> lakes;
  for (size_t i = 0; i < d.lake().size(); ++i) {
    if (d.lake()[i] > 0) lakes.push_back(i);
  }
  for (int i = 0; i < n; ++i) {
    // Of 20 points in a row, 4 are spread inside, 4 lie near lakes, 1 comes from the wider square
    // and 11 follow river segments. A world without lakes gives the lake share to the rivers, and
    // one without segments falls back to points inside.
    const int kind = i % 5;
    if (kind == 0) {
      pts.emplace_back(inside(rng), inside(rng));
    } else if (kind == 1 && !lakes.empty()) {
      const size_t c = lakes[rng() % lakes.size()];
      // Cells are 32 units wide, 256 to a row. Cell 258 is column 2 of row 1, with its centre at
      // (80, 48). The jitter of 40 exceeds the half width of 16, so shores and neighbouring cells
      // are reached too.
      pts.emplace_back((c % 256 + 0.5) * 32 + jitter(rng), (c / 256 + 0.5) * 32 + jitter(rng));
    } else if (kind == 2 && i % 20 == 2) {
      pts.emplace_back(outside(rng), outside(rng));
    } else if (!d.segments().empty()) {
      const auto& s = d.segments()[rng() % d.segments().size()];
      const double t = std::uniform_real_distribution<double>(0, 1)(rng);
      // A random place along the segment, moved by up to 12 units on each axis, so points fall in
      // the channel as well as beside it.
      pts.emplace_back(s.x0 + (s.x1 - s.x0) * t + jitter(rng) * 0.3, s.z0 + (s.z1 - s.z0) * t + jitter(rng) * 0.3);
    } else {
      pts.emplace_back(inside(rng), inside(rng));
    }
  }
  return pts;
}

TEST(RiverOracle, CarvedTerrainFlowAndFallsMatchNode) {
  std::vector<std::string> req;
  struct Q {
    size_t world;
    char kind;
    double x, z;
  };
  std::vector<Q> qs;
  std::vector<std::shared_ptr<WorldGen>> gens;
  for (size_t k = 0; k < std::size(kWorlds); ++k) {
    gens.push_back(WorldGen::create(kWorlds[k].seed, kWorlds[k].version));
    const std::string head = std::to_string(kWorlds[k].seed) + " " + std::to_string(gens.back()->level);
    for (auto [x, z] : river_points(*gens.back()->drainage(), 40 + k, 1800)) {
      // Six queries in a row have the kinds w, t, t, f, t, t. Since river_points repeats its
      // pattern by fives, and 5 and 6 share no factor, the kinds do not lock onto one sort of
      // point.
      const char kind = "tfw"[qs.size() % 3 == 0 ? (qs.size() % 2 ? 1 : 2) : 0];
      qs.push_back({k, kind, x, z});
      std::ostringstream r;
      // Only terrain requests carry a raw flag. It is 0 here to match terrain(false, ...) in the
      // loop below.
      r << kind << ' ' << head << (kind == 't' ? " 0 " : " ") << hex(x) << ' ' << hex(z);
      req.push_back(r.str());
    }
  }
  const auto lines = ask_node("world_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  int bad = 0, wet = 0, lake = 0, flowing = 0, falls = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    const WorldGen& g = *gens[qs[i].world];
    const auto w = words(lines[i]);
    std::vector<double> got;
    if (qs[i].kind == 't') {
      const world::Terrain t = g.terrain(false, qs[i].x, qs[i].z);
      got = {t.height, t.river, t.bank, t.water};
      // Water with a river value above 0.1 counts as river, and the rest of the water as lake, so
      // a point never counts as both.
      wet += t.water > 0 && t.river > 0.1;
      lake += t.water > 0 && t.river <= 0.1;
    } else if (qs[i].kind == 'f') {
      const world::Flow f = g.flow_at(qs[i].x, qs[i].z);
      got = {f.dx, f.dz, f.strength};
      flowing += f.strength > 0;
    } else {
      got = {g.falls_near(qs[i].x, qs[i].z)};
      falls += got[0] > 0;
    }
    bool ok = w.size() == got.size();
    // The sizes are compared first, and the loop stops once ok is false, so a short answer is
    // reported as a mismatch and never read past its end.
    for (size_t j = 0; ok && j < got.size(); ++j) ok = same_bits(got[j], unhex(w[j]));
    if (!ok && ++bad <= 5) {
      std::string g_hex;
      for (double v : got) g_hex += hex(v) + " ";
      ADD_FAILURE() << req[i] << "\n got  " << g_hex << "\n want " << lines[i];
    }
  }
  // Each mismatch is counted, though only the first five are printed.
  EXPECT_EQ(bad, 0) << "of " << qs.size();
  // The points reach what they are meant to test.
  EXPECT_GT(wet, 50);
  EXPECT_GT(lake, 20);
  EXPECT_GT(flowing, 100);
  EXPECT_GT(falls, 10);
}

// Below level 5 the flow follows the noise lines; level 4 orients it by the
// coarse water field, the others by the raw slope.
TEST(RiverOracle, NoiseLineFlowBelowLevelFive) {
  const std::pair<uint32_t, uint8_t> worlds[] = {{0x1234567u, 0}, {0x80000321u, 2}, {0xC0000321u, 3},
                                                 {0x80000321u, 4}, {0x9E3779B9u, 4}};
  std::vector<std::string> req;
  std::vector<std::tuple<size_t, double, double>> qs;
  std::vector<std::shared_ptr<WorldGen>> gens;
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> jitter(-4.0, 4.0);
  for (size_t k = 0; k < std::size(worlds); ++k) {
    gens.push_back(WorldGen::create(worlds[k].first, worlds[k].second));
    const WorldGen& g = *gens.back();
    // River points from a coarse scan, each with a few neighbours.
    int found = 0;
    // Both loops stop at 200 hits, so a world adds at most 600 queries. The scan starts at low z,
    // so a world with many rivers is sampled mostly in its first rows.
    for (double z = 30; z < 8192 && found < 200; z += 29) {
      for (double x = 30; x < 8192 && found < 200; x += 29) {
        if (g.terrain(false, x, z).river < 0.05) continue;
        ++found;
        for (int j = 0; j < 3; ++j) {
          // The moved points are not tested for a river again, so some may lie beside it, where
          // the flow has to match as well.
          const double px = x + jitter(rng), pz = z + jitter(rng);
          qs.emplace_back(k, px, pz);
          req.push_back("f " + std::to_string(worlds[k].first) + " " + std::to_string(g.level) + " " + hex(px) +
                        " " + hex(pz));
        }
      }
    }
  }
  const auto lines = ask_node("world_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  int bad = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    auto [k, x, z] = qs[i];
    const world::Flow f = gens[k]->flow_at(x, z);
    const auto w = words(lines[i]);
    const bool ok = w.size() == 3 && same_bits(f.dx, unhex(w[0])) && same_bits(f.dz, unhex(w[1])) &&
                    same_bits(f.strength, unhex(w[2]));
    if (!ok && ++bad <= 5) {
      ADD_FAILURE() << req[i] << "\n got  " << hex(f.dx) << " " << hex(f.dz) << " " << hex(f.strength) << "\n want "
                    << lines[i];
    }
  }
  EXPECT_EQ(bad, 0) << "of " << qs.size();
}

TEST(RiverOracle, RiverLevelAtEveryLevelAndAwkwardWeights) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> a(-20.0, 140.0), b(-0.5, 1.5);
  const double specials[] = {0.0, -0.0, 1.0, 5.0, 6.0, 50.0, 90.0, NAN, INFINITY, -INFINITY};
  std::vector<std::tuple<uint32_t, int, double, double>> qs;
  for (int i = 0; i < 3000; ++i) {
    const uint32_t seed = i % 2 ? 0x80012345u : 0xFFFFFFFFu;
    // Levels run from 4 to 7. Odd i takes the first seed with levels 5 and 7, and even i the
    // second with 4 and 6, which makes four generators in all.
    const int level = 4 + i % 4;
    const double x = i % 7 == 0 ? specials[rng() % std::size(specials)] : a(rng);
    // Outside the special cases the second argument is 0 for two thirds of the queries, and
    // otherwise may fall below 0 or above 1.
    const double y = i % 11 == 0 ? specials[rng() % std::size(specials)] : (i % 3 ? 0.0 : b(rng));
    qs.emplace_back(seed, level, x, y);
  }
  std::vector<std::string> req;
  for (auto [s, l, x, y] : qs) req.push_back("r " + std::to_string(s) + " " + std::to_string(l) + " " + hex(x) + " " + hex(y));
  const auto lines = ask_node("world_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  std::map<std::pair<uint32_t, int>, std::shared_ptr<WorldGen>> gens;
  for (size_t i = 0; i < qs.size(); ++i) {
    auto [s, l, x, y] = qs[i];
    // The lookup inserts an empty pointer on first use. It is filled once, so later queries with
    // the same seed and level share the generator.
    auto& g = gens[{s, l}];
    if (!g) g = WorldGen::bare(s, static_cast<uint8_t>(l));
    const double got = g->river_level(x, y);
    // The arguments include NaN and infinities, so the results are compared by bits and not with
    // ==.
    ASSERT_TRUE(same_bits(got, unhex(lines[i]))) << req[i] << " got " << hex(got) << " want " << lines[i];
  }
}

// The golden digests of the unit tests are the server's values.
TEST(RiverOracle, GoldenDigestsMatchNode) {
  std::vector<std::string> req;
  for (const auto& g : worldtest::kCarvedGolden) {
    req.push_back("g " + std::to_string(g.seed) + " " + std::to_string(world::generation_level(g.seed, g.version)));
  }
  const auto lines = ask_node("world_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  for (size_t i = 0; i < req.size(); ++i) {
    const auto& g = worldtest::kCarvedGolden[i];
    // The stored digest is checked against Node first and a freshly computed one second. If only
    // the first fails, the stored value is out of step; if only the second fails, the generator
    // is.
    EXPECT_EQ(std::to_string(g.digest), lines[i]) << req[i];
    auto gen = WorldGen::create(g.seed, g.version);
    EXPECT_EQ(std::to_string(worldtest::digest(*gen)), lines[i]) << req[i];
  }
}

}  // namespace
