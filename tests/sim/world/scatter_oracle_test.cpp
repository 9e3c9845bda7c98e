// Compares the scatter with the same placement run by Node (V8), bit for bit:
// whole chunks of worlds of levels 1 to 7 (forest, desert, sea, rivers,
// lakes, shore reeds, groves, oases, chunks of negative index), the grove
// mask and the key texts.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/world/scatter.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/world/world_oracle.hpp"

namespace {

using world::ScatterItem;
using world::WorldGen;
namespace scatter = world::scatter;
using test_support::split;
using worldtest::ask_node;
using worldtest::hex;
using worldtest::same_bits;
using worldtest::unhex;

struct World {
  uint32_t seed;
  uint8_t version;
  std::vector<std::array<double, 2>> extra;  // chunks of this world only
};

// Chunks of 0xC0012345 (groves) picked for what they hold: forest, desert,
// open sea, a river at level 4, shore reeds at level 4, grassland groves,
// river banks where levels 2 and 3 differ, and chunks of negative index
// across the world's edge.
const std::array<double, 2> kChunks[] = {{44, 76}, {24, 72}, {56, 80}, {4, 4},  {28, 76}, {60, 30}, {64, 24},
                                         {76, 24}, {84, 44}, {42, 19}, {-1, 0}, {0, -1}, {-1, -1}};

TEST(ScatterOracle, ChunksMatchNodeBitForBit) {
  // The worlds and chunks of the golden scatter digests are among these. The
  // extra chunks of levels 5 to 7 hold rocks in still lakes and, at level 7,
  // desert oasis trees.
  const World worlds[] = {
      {0xC0012345u, 2, {}},
      {0xC0012345u, 3, {}},
      {0xC0012345u, 4, {}},
      {0x40012345u, 1, {}},
      {0x00BEEF01u, 1, {}},
      {0x8BADF00Du, 2, {}},
      {0x8BADF00Du, 4, {}},
      {0xC0012345u, 5, {{40, 32}, {42, 32}, {38, 34}}},
      {0xC0012345u, 7, {{44, 30}, {46, 30}, {38, 36}, {58, 80}, {50, 82}}},
      {0x8BADF00Du, 7, {{58, 34}, {46, 36}, {54, 88}, {82, 88}, {80, 90}}},
  };
  struct Job {
    std::shared_ptr<WorldGen> gen;
    double cx, cz;
  };
  std::vector<Job> jobs;
  std::vector<std::string> requests;
  for (const World& w : worlds) {
    auto gen = WorldGen::create(w.seed, w.version);
    std::vector<std::array<double, 2>> chunks(std::begin(kChunks), std::end(kChunks));
    if (gen->level <= 4) {
      for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c) chunks.push_back({24.0 + c * 14, 20.0 + r * 15});
      }
      chunks.push_back({46, 22});
    }
    chunks.insert(chunks.end(), w.extra.begin(), w.extra.end());
    for (const auto& c : chunks) {
      jobs.push_back({gen, c[0], c[1]});
      requests.push_back("c " + std::to_string(w.seed) + " " + std::to_string(gen->level) + " " + hex(c[0]) + " " +
                         hex(c[1]));
    }
  }
  const auto answers = ask_node("scatter_ref.js", requests);
  ASSERT_EQ(answers.size(), requests.size());
  size_t compared = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    SCOPED_TRACE("seed " + std::to_string(job.gen->seed) + " level " + std::to_string(job.gen->level) + " chunk " +
                 scatter::scatter_key(job.cx, job.cz, 0));
    const std::vector<ScatterItem> got = scatter::scatter_chunk(*job.gen, job.cx, job.cz);
    const std::vector<std::string_view> want =
        answers[i] == "-" ? std::vector<std::string_view>{} : split(answers[i], ';');
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      const auto f = split(want[k], ' ');
      ASSERT_EQ(f.size(), 7u);
      const ScatterItem& it = got[k];
      EXPECT_EQ(std::to_string(it.id), f[0]);
      EXPECT_EQ(std::to_string(it.kind), f[1]) << "id " << it.id;
      const double fields[] = {it.x, it.y, it.z, it.scale, it.rotation};
      const char* names[] = {"x", "y", "z", "scale", "rotation"};
      for (size_t j = 0; j < 5; ++j) {
        EXPECT_TRUE(same_bits(fields[j], unhex(f[2 + j])))
            << "id " << it.id << " " << names[j] << ": " << fields[j] << " vs " << unhex(f[2 + j]);
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 10000u);
}

TEST(ScatterOracle, GroveMaskMatchesNode) {
  std::vector<std::array<double, 3>> points;
  const double seeds[] = {0xC0012345u, 0xFFFFFFFFu, 0, 2147483653.0};
  for (double seed : seeds) {
    for (int i = 0; i < 150; ++i) {
      points.push_back({seed, i * 37.77 - 2500.0, i * -53.19 + 7000.0});
    }
  }
  points.push_back({0xC0012345u, -0.0, -0.0});
  points.push_back({0xC0012345u, 70.0 * 3, 24.0 * 5});  // lattice corners
  points.push_back({0xC0012345u, 1e12, -1e12});
  std::vector<std::string> requests;
  for (const auto& p : points) requests.push_back("g " + hex(p[0]) + " " + hex(p[1]) + " " + hex(p[2]));
  const auto answers = ask_node("scatter_ref.js", requests);
  ASSERT_EQ(answers.size(), points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const double got = scatter::grove_mask(points[i][0], points[i][1], points[i][2]);
    EXPECT_TRUE(same_bits(got, unhex(answers[i]))) << points[i][0] << " " << points[i][1] << "," << points[i][2];
  }
}

TEST(ScatterOracle, KeysAreTheServersText) {
  const double items[][3] = {{3, -2, 17}, {-0.0, 0, 5}, {0, -0.0, 0}, {-1, 0, 5}, {127, -128, 255}, {-1e21, 1e21, 1}};
  const double chunks[][4] = {{2147483653.0, 7, 3, -2}, {4294967295.0, 1, -0.0, 0}, {0, 2, -5, 12}};
  std::vector<std::string> requests;
  for (const auto& k : items) requests.push_back("k " + hex(k[0]) + " " + hex(k[1]) + " " + hex(k[2]));
  for (const auto& k : chunks) {
    requests.push_back("K " + hex(k[0]) + " " + hex(k[1]) + " " + hex(k[2]) + " " + hex(k[3]));
  }
  const auto answers = ask_node("scatter_ref.js", requests);
  ASSERT_EQ(answers.size(), requests.size());
  size_t i = 0;
  for (const auto& k : items) EXPECT_EQ(scatter::scatter_key(k[0], k[1], k[2]), answers[i++]);
  for (const auto& k : chunks) EXPECT_EQ(scatter::chunk_key(k[0], k[1], k[2], k[3]), answers[i++]);
}

}  // namespace
