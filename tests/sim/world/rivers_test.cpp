// River levels, channel widths, flow and waterfalls; generators of levels 5
// to 7 with built and shared drainage; golden digests and threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/fatal.hpp"
#include "sim/world/drainage.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/world/world_digest.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace rivers_test_unit {

namespace {

using world::Drainage;
using world::RiverSegment;
using world::WorldGen;

constexpr uint32_t kSeed = 0x80012345u;

struct FatalThrown : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FatalHook {
 public:
  FatalHook() : previous_(common::set_fatal_hook([](const std::string& m) { throw FatalThrown(m); })) {}
  ~FatalHook() { common::set_fatal_hook(std::move(previous_)); }

 private:
  decltype(common::set_fatal_hook(nullptr)) previous_;
};

TEST(RiverLevel, TerracesAtLevelFive) {
  const auto g = WorldGen::bare(kSeed, 5);
  // Filled heights 1..6 give the band 0..5: flat at 0, then a smooth rise
  // to 5 over the band's hashed last share.
  double prev = 0.0;
  int flat = 0;
  for (double a = 1.0; a < 6.0; a += 0.01) {
    const double v = g->river_level(a, 0.0);
    ASSERT_GE(v, prev) << a;
    ASSERT_GE(v, 0.0);
    ASSERT_LE(v, 5.0);
    flat += v == 0.0;
    prev = v;
  }
  EXPECT_GT(flat, 400);  // at least 88 % of the band is flat
  EXPECT_GT(prev, 4.0);
  EXPECT_EQ(g->river_level(6.0, 0.0), 5.0);
  // From 90 up the terraces are gone: a - 1 up to rounding.
  for (double a : {90.0, 91.3, 140.0, 333.75}) EXPECT_NEAR(g->river_level(a, 0.0), a - 1.0, 1e-12) << a;
  // A NaN weight skips the blend: the plain step.
  for (double a : {3.0, 47.5, 120.0}) {
    EXPECT_EQ(g->river_level(a, std::nan("")), g->terrace_step(std::max(0.0, a - 1.0))) << a;
  }
  // Below level 5 the filled height is not lowered by 1 first.
  const auto g4 = WorldGen::bare(kSeed, 4);
  EXPECT_EQ(g4->river_level(17.0, 0.0), g4->terrace_step(17.0));
}

TEST(ChannelWidth, EndsKeepTheInterpolatedWidthAndBadIndexIsFatal) {
  const auto g = WorldGen::create(kSeed, 6);
  const auto& steep = g->steepness();
  size_t steep_index = steep.size();
  for (size_t i = 0; i < steep.size(); ++i) {
    if (steep[i] > 0.5f) {
      steep_index = i;
      break;
    }
  }
  ASSERT_LT(steep_index, steep.size()) << "the world has steep segments";
  EXPECT_EQ(g->channel_width(steep_index, 4.0, 9.0, 0.0, 100.0, 200.0), 4.0);
  EXPECT_EQ(g->channel_width(steep_index, 4.0, 9.0, 1.0, 100.0, 200.0), 9.0);
  // In the middle of a steep segment the channel narrows, never below 1.2.
  for (double mx = 0; mx < 400; mx += 7) {
    const double w = g->channel_width(steep_index, 4.0, 4.0, 0.5, mx, 3.0 * mx);
    ASSERT_LE(w, 4.0);
    ASSERT_GE(w, 1.2);
  }
  EXPECT_LT(g->channel_width(steep_index, 2.0, 2.0, 0.5, 10.0, 10.0), 2.0);
  FatalHook hook;
  EXPECT_THROW((void)g->channel_width(steep.size(), 4.0, 9.0, 0.5, 1.0, 1.0), FatalThrown);
}

// A fixture world with one long straight river running +x (downstream)
// and a steep drop on its second segment.
std::shared_ptr<WorldGen> one_river() {
  const auto bare = WorldGen::bare(kSeed, 5);
  std::vector<float> lake(Drainage::kCells, -std::numeric_limits<float>::infinity());
  std::vector<float> raw(Drainage::kCells, 40.0f);
  std::vector<RiverSegment> segs;
  const double fills[] = {60.0, 58.0, 20.0, 19.0};
  for (int i = 0; i < 3; ++i) {
    RiverSegment s;
    s.x0 = 3000 + 32 * i;
    s.x1 = s.x0 + 32;
    s.z0 = s.z1 = 3000;
    s.fill0 = fills[i];
    s.fill1 = fills[i + 1];
    s.width0 = s.width1 = 5;
    s.hops0 = 4 + i;
    s.hops1 = s.hops0 + 1;
    s.steep = 0;
    s.level0 = bare->river_level(s.fill0, 0);
    s.level1 = bare->river_level(s.fill1, 0);
    segs.push_back(s);
  }
  return WorldGen::with_drainage(kSeed, 5, *Drainage::assemble(kSeed, 5, lake, raw, segs));
}

TEST(Flow, FollowsTheNearestSegmentDownstream) {
  const auto g = one_river();
  int on_river = 0;
  for (double x = 3005; x < 3090; x += 4) {
    const world::Flow f = g->flow_at(x, 3000.5);
    if (f.strength < 0.05) {
      EXPECT_EQ(f.dx, 0.0);
      EXPECT_EQ(f.dz, 0.0);
      continue;
    }
    ++on_river;
    EXPECT_EQ(f.dx, 1.0);
    EXPECT_EQ(f.dz, 0.0);
    EXPECT_EQ(f.strength, g->terrain(false, x, 3000.5).river);
  }
  EXPECT_GT(on_river, 10);
  // Far from the river: no flow, even though a segment is in the bucket.
  ASSERT_FALSE(g->drainage()->near(3050, 3150).empty());
  const world::Flow away = g->flow_at(3050, 3150);
  EXPECT_EQ(away.strength, 0.0);
  EXPECT_EQ(away.dx, 0.0);
}

TEST(Falls, StrongNearADropAndFadingAway) {
  const auto g = one_river();
  ASSERT_GT(g->steepness()[1], 0.0f) << "the 38-unit drop is steep";
  const double at = g->falls_near(3080, 3000);
  EXPECT_GT(at, 0.3);
  EXPECT_LE(at, 1.0);
  EXPECT_LT(g->falls_near(3080, 3120), at);
  EXPECT_EQ(g->falls_near(3080, 3200), 0.0) << "beyond 180 units";
  EXPECT_EQ(WorldGen::create(kSeed, 4)->falls_near(3080, 3000), 0.0);
}

TEST(Flow, NoiseLineRiversBelowLevelFive) {
  for (uint8_t version : {2, 4}) {
    const auto g = WorldGen::create(0x80000321u, version);
    int found = 0;
    for (double z = 50; z < 8192 && found < 30; z += 37) {
      for (double x = 50; x < 8192 && found < 30; x += 37) {
        const world::Flow f = g->flow_at(x, z);
        if (f.strength == 0.0) continue;
        ++found;
        EXPECT_GE(f.strength, 0.05);
        EXPECT_NEAR(std::hypot(f.dx, f.dz), 1.0, 1e-12);
      }
    }
    EXPECT_EQ(found, 30) << "version " << int(version);
  }
}

TEST(Generator, LevelsFiveToSevenBuildTheirDrainage) {
  for (uint8_t version : {5, 6, 7, 200}) {
    const auto g = WorldGen::create(0xC0000021u, version);
    ASSERT_NE(g->drainage(), nullptr);
    EXPECT_EQ(g->steepness().size(), g->drainage()->segments().size());
    const world::TerrainSample s = g->sample(4100, 3900);
    EXPECT_TRUE(std::isfinite(s.height));
  }
  EXPECT_EQ(WorldGen::create(0xC0000021u, 4)->drainage(), nullptr);
}

// Built or shared, the drainage answers the same; a model of another world
// is not taken.
TEST(Generator, SharedDrainageAnswersLikeABuiltOne) {
  const auto a = WorldGen::create(kSeed, 7);
  const auto b = WorldGen::with_drainage(kSeed, 7, a->drainage());
  EXPECT_EQ(b->drainage(), a->drainage());
  const auto c = WorldGen::with_drainage(kSeed, 6, a->drainage());  // same raw terrain
  EXPECT_EQ(c->drainage(), a->drainage());
  const auto other = WorldGen::with_drainage(kSeed, 5, a->drainage());  // smooth mountains
  EXPECT_NE(other->drainage(), a->drainage());
  EXPECT_EQ(other->drainage()->segments().size(), WorldGen::create(kSeed, 5)->drainage()->segments().size());
  const auto stranger = WorldGen::with_drainage(kSeed + 1, 7, a->drainage());
  EXPECT_NE(stranger->drainage(), a->drainage());

  const auto fresh = WorldGen::create(kSeed, 7);
  for (int i = 0; i < 3000; ++i) {
    const double x = (i * 7919) % 8192 + 0.37, z = (i * 104729) % 8192 + 0.61;
    const world::TerrainSample p = fresh->sample(x, z), q = b->sample(x, z);
    ASSERT_EQ(std::memcmp(&p.height, &q.height, 8), 0) << x << "," << z;
    ASSERT_EQ(std::memcmp(&p.water, &q.water, 8), 0);
    ASSERT_EQ(p.biome, q.biome);
    const world::Flow f = fresh->flow_at(x, z), g = b->flow_at(x, z);
    ASSERT_EQ(std::memcmp(&f, &g, sizeof f), 0);
    ASSERT_EQ(fresh->falls_near(x, z), b->falls_near(x, z));
  }
}

TEST(Golden, DigestsOfLevelsFiveToSeven) {
  for (const auto& g : worldtest::kCarvedGolden) {
    const auto gen = WorldGen::create(g.seed, g.version);
    ASSERT_EQ(gen->level, g.level);
    EXPECT_EQ(worldtest::digest(*gen), g.digest)
        << std::hex << "seed 0x" << g.seed << std::dec << " version " << int(g.version);
  }
}

// One generator queried from several threads at once gives the same digest.
TEST(Golden, SameDigestOnManyThreads) {
  const auto gen = WorldGen::create(0xC0FFEE11u, 7);
  const uint64_t here = worldtest::digest(*gen);
  std::vector<uint64_t> there(4);
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { there[i] = worldtest::digest(*gen); });
  }
  for (uint64_t d : there) EXPECT_EQ(d, here);
}

}  // namespace

}  // namespace rivers_test_unit
