// The rebuild over chunk lists put in by hand: the window and the cache,
// instance layout, depleted forms, distance culls, views, modes and
// impostor bands, bare ground, lone broadleaves, trunk records, and the
// same result for any number of chunk workers on a real world, also when
// the system refuses some or all of them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>

#include "scene/scatter/bare.hpp"
#include "scene/scatter/placement.hpp"
#include "scene/scatter/rebuild.hpp"
#include "sim/world/random.hpp"
#include "sim/world/scatter.hpp"
#include "tests/scene/scatter/fixture.hpp"
#include "tests/support/refuse_threads.hpp"

namespace {

using namespace scene::scatter;
using scatter_test::list;
using scatter_test::ListSource;
using scatter_test::Rec;

// The camera stands at the corner of chunk (65, 65).
constexpr double kCam = 4160;
constexpr int32_t kChunk = 65;

struct Job1 {
  std::shared_ptr<ListSource> source = std::make_shared<ListSource>();
  std::shared_ptr<ChunkCache> cache = std::make_shared<ChunkCache>();
  KeySet depleted;
  Settings settings;
  std::shared_ptr<const trunks::Profiles> profiles;
  double x = kCam, z = kCam;

  Built go(unsigned workers = 1) {
    Job job{source, cache, std::make_shared<const KeySet>(depleted), profiles, x, z, settings, workers};
    std::optional<Built> b = rebuild(job);
    EXPECT_TRUE(b.has_value());
    return b ? std::move(*b) : Built{};
  }
};

// Instances per piece key.
std::map<PieceKey, std::size_t> counts(const Built& b) {
  std::map<PieceKey, std::size_t> out;
  for (const Piece& p : b.pieces) {
    EXPECT_FALSE(p.values.empty());
    EXPECT_EQ(p.values.size() % 16, 0u);
    out[p.key] = p.values.size() / 16;
  }
  return out;
}

// Instances of one piece kind, whatever the mode, view and variant.
std::size_t of_kind(const Built& b, uint8_t kind) {
  std::size_t n = 0;
  for (const Piece& p : b.pieces)
    if (p.key.kind == kind) n += p.values.size() / 16;
  return n;
}

const Piece* piece(const Built& b, PieceKey key) {
  for (const Piece& p : b.pieces)
    if (p.key == key) return &p;
  return nullptr;
}

// A spot near (x, z), on a quarter-unit lattice, whose tree hash satisfies
// `pred`; its coordinates are exact 32-bit floats.
std::pair<float, float> spot(float x, float z, const std::function<bool(double h)>& pred) {
  for (int k = 0; k < 4000; ++k) {
    const float sx = x + 0.25f * static_cast<float>(k % 40);
    const float sz = z + 0.25f * static_cast<float>(k / 40);
    if (pred(tree_hash(sx, sz))) return {sx, sz};
  }
  ADD_FAILURE() << "no spot found";
  return {x, z};
}

// Publishes a bare-ground grid for one test and withdraws it after.
struct BareGuard {
  explicit BareGuard(std::shared_ptr<roads::Bare> grid) { roads::publish(std::move(grid)); }
  ~BareGuard() { roads::publish(nullptr); }
};

TEST(Rebuild, WindowHoldsTheDiscOfChunksCutAtTheWorldsEdge) {
  EXPECT_EQ(window_chunks(kChunk, kChunk).size(), 137u);
  const std::vector<ChunkKey> corner = window_chunks(0, 0);
  EXPECT_LT(corner.size(), 137u);
  for (const ChunkKey& k : corner) {
    EXPECT_GE(k.cx, -2);
    EXPECT_GE(k.cz, -2);
  }
  for (const ChunkKey& k : window_chunks(130, 2000000000)) EXPECT_LE(k.cz, 130);
  EXPECT_TRUE(window_chunks(INT32_MAX, 0).empty());
  // Visit order: rows of increasing z, each of increasing x.
  const std::vector<ChunkKey> w = window_chunks(kChunk, kChunk);
  EXPECT_EQ(w.front().cz, kChunk - 6);
  EXPECT_EQ(w.back().cz, kChunk + 6);
}

TEST(Rebuild, BuildsOnlyMissingChunksAndForgetsFarOnes) {
  Job1 run;
  run.source->put(kChunk, kChunk, list({{4, 1, 4170, 10, 4170}}));
  const auto kept_list = std::make_shared<const std::vector<float>>(list({{4, 2, 4171, 10, 4171}}));
  run.cache->insert({kChunk, kChunk + 1}, kept_list);                        // in the window: not rebuilt
  run.cache->insert({kChunk + 9, kChunk + 3}, kept_list);                    // 90 chunks^2 away: kept
  run.cache->insert({kChunk + 10, kChunk}, kept_list);                       // 100 away: dropped
  const Built b = run.go(3);
  EXPECT_EQ(run.source->builds.load(), 136);
  EXPECT_EQ(b.chunks, 137);
  EXPECT_EQ(run.cache->size(), 138u);
  EXPECT_TRUE(run.cache->find({kChunk + 9, kChunk + 3}));
  EXPECT_FALSE(run.cache->find({kChunk + 10, kChunk}));
  EXPECT_EQ(run.cache->find({kChunk, kChunk + 1}), kept_list);
  EXPECT_EQ(of_kind(b, 4), 2u);
  EXPECT_EQ(b.items, 2);
  EXPECT_EQ(b.seed, 1u);
  // Warm: nothing left to build.
  run.go(3);
  EXPECT_EQ(run.source->builds.load(), 136);
}

TEST(Rebuild, InstanceIsTheTransformRowByRowThenTintAndExtra) {
  Job1 run;
  const Rec pebble{4, 7, 4170, 10, 4175, 1.5f, 0.7f, 0.9f, 0.8f, 0.7f, 0.3f};
  run.source->put(kChunk, kChunk, list({pebble}));
  const Built b = run.go();
  const Piece* p = piece(b, {0, 4, 0, -1});
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->values.size(), 16u);
  const Mat3 y = yaw(static_cast<double>(pebble.rotation));
  const double s = pebble.scale;
  const float want[16] = {float(y[0] * s), float(y[1] * s), float(y[2] * s), 4170, float(y[3] * s), float(y[4] * s),
                          float(y[5] * s), float(10.0 - 0.02),  float(y[6] * s), float(y[7] * s), float(y[8] * s),
                          4175,            0.9f,             0.8f,            0.7f,            0.3f};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p->values[i], want[i]) << i;
}

TEST(Rebuild, DepletedItemsTakeTheirDepletedForms) {
  Job1 run;
  // A broadleaf whose model is 3 (variant field 0, second draw >= 0.77), a
  // pine of model 2 at low altitude, fruit trees, bushes, a rock, a stone.
  const auto [bx, bz] = spot(4170, 4170, [](double h) { return broadleaf_kind(h, 0) == 3; });
  const auto [px, pz] = spot(4180, 4180, [](double h) { return pine_kind(h, 10) == 2; });
  run.source->put(kChunk, kChunk,
                  list({{0, 1, bx, 10, bz},
                        {1, 2, px, 10, pz},
                        {10, 3, 4190, 10, 4170},   // chopped fruit tree
                        {10, 4, 4190, 10, 4180},   // picked fruit tree
                        {10, 5, 4190, 10, 4190},   // fruit tree untouched
                        {2, 6, 4200, 10, 4170},    // picked bush
                        {2, 7, 4200, 10, 4180},    // bush untouched
                        {3, 8, 4210, 10, 4170},    // broken rock
                        {11, 100003, 4210, 10, 4180},  // loose stone taken
                        {8, 9, 4210, 10, 4190},    // cactus cut
                        {5, 10, 4215, 10, 4190}}));  // flower picked
  for (const char* k : {"65,65,1", "65,65,2", "65,65,4", "65,65,6", "65,65,8", "65,65,100003", "65,65,9",
                        "65,65,10"})
    run.depleted.insert(k);
  run.depleted.insert("65,65,3#chop");
  const Built b = run.go();
  const auto c = counts(b);
  EXPECT_EQ(c.at({103, kStump, 0, -1}), 1u) << "a broadleaf of model 3 leaves stump 103";
  EXPECT_EQ(c.at({2, kStump, 0, -1}), 1u) << "a pine of model 2 leaves stump 2";
  EXPECT_EQ(c.at({200, kStump, 0, -1}), 1u) << "a chopped fruit tree leaves stump 200";
  EXPECT_EQ(of_kind(b, 0), 0u);
  EXPECT_EQ(of_kind(b, 1), 0u);
  EXPECT_EQ(of_kind(b, 10), 2u) << "the picked fruit tree stands";
  EXPECT_EQ(of_kind(b, kFruits), 1u) << "only the untouched tree bears fruits";
  EXPECT_EQ(of_kind(b, 2), 2u) << "a picked bush stays";
  EXPECT_EQ(of_kind(b, kBerries), 1u) << "but loses its berries";
  EXPECT_EQ(of_kind(b, 3), 0u);
  EXPECT_EQ(of_kind(b, 8), 0u);
  EXPECT_EQ(of_kind(b, 5), 0u);
  // A stump keeps the item's place, scale and turn, in white.
  const Piece* stump = piece(b, {103, kStump, 0, -1});
  ASSERT_NE(stump, nullptr);
  EXPECT_EQ(stump->values[3], bx);
  EXPECT_EQ(stump->values[5], 1.0f);  // up axis not stretched
  EXPECT_EQ(stump->values[12], 1.0f);
}

TEST(Rebuild, SmallPlantsAndHeathAreCulledByDistance) {
  Job1 run;
  struct Case {
    float code, d;
    bool drawn;
  };
  const Case cases[] = {{12, 94, true},  {12, 96, false},  {6, 149, true},  {6, 151, false},
                        {5, 149, true},  {5, 151, false},  {9, 149, true},  {9, 151, false},
                        {7, 222, true},  {7, 223, false},  {4, 300, true},  {3, 300, true}};
  std::vector<float> items;
  float id = 0;
  // Along -z, each a little aside from the last.
  for (const Case& c : cases) {
    id += 1;
    const auto r = list({{c.code, id, static_cast<float>(kCam) + id * 0.01f, 10, static_cast<float>(kCam) - c.d}});
    items.insert(items.end(), r.begin(), r.end());
  }
  // All in one chunk list: the window only decides which lists are read.
  run.source->put(kChunk, kChunk, items);
  const Built b = run.go();
  std::map<uint8_t, std::size_t> drawn;
  for (const Piece& p : b.pieces) drawn[p.key.kind] += p.values.size() / 16;
  EXPECT_EQ(drawn[kHeath], 1u);
  EXPECT_EQ(drawn[6], 1u);
  EXPECT_EQ(drawn[5], 1u);
  EXPECT_EQ(drawn[9], 1u);
  EXPECT_EQ(drawn[7], 1u);
  EXPECT_EQ(drawn[4], 1u);
  EXPECT_EQ(drawn[3], 1u);
  // Berries and fruits go at 150 like the small plants; their bush and tree stay.
  Job1 far;
  far.source->put(kChunk, kChunk, list({{2, 1, 4160, 10, 4160 - 151}, {10, 2, 4160, 10, 4160 + 151}}));
  const Built f = far.go();
  EXPECT_EQ(of_kind(f, 2), 1u);
  EXPECT_EQ(of_kind(f, 10), 1u);
  EXPECT_EQ(of_kind(f, kBerries), 0u);
  EXPECT_EQ(of_kind(f, kFruits), 0u);
}

TEST(Rebuild, ViewsSplitBeyondOneHundredTwentyUnits) {
  Job1 run;
  run.source->put(kChunk, kChunk,
                  list({{2, 1, 4160 + 130, 10, 4160},     // +x: view 4
                        {2, 2, 4160 - 130, 10, 4160},     // -x: view 0
                        {2, 3, 4160, 10, 4160 + 130},     // +z: view 6
                        {2, 4, 4160 + 100, 10, 4160},     // near: -1
                        {5, 5, 4160 - 140, 10, 4160 + 1}}));  // flowers have no views
  const Built b = run.go();
  std::multiset<int> bush_views;
  for (const Piece& p : b.pieces) {
    if (p.key.kind == 2)
      for (std::size_t i = 0; i < p.values.size() / 16; ++i) bush_views.insert(p.key.view);
    if (p.key.kind == 5) { EXPECT_EQ(p.key.view, -1); }
    if (p.key.kind == kBerries) { EXPECT_TRUE(bush_views.contains(p.key.view)); }
  }
  EXPECT_EQ(bush_views, (std::multiset<int>{-1, 0, 4, 6}));
}

TEST(Rebuild, ShadowCastAndDetailReachesSetTheMode) {
  struct Case {
    float code;
    double shadow, cast, detail;
    uint8_t mode;
  };
  const Case cases[] = {
      {1, 195, 0, 0, 0},      // within the shadow reach: near
      {1, 100, 200, 0, 3},    // beyond it but casting
      {1, 100, 120, 0, 1},    // beyond both
      {0, 195, 0, 50, 1},     // broadleaf beyond the tree detail
      {0, 195, 0, 0, 0},      // tree detail off
      {2, 10, 0, 0, 0},       // bushes are never far
  };
  for (const Case& c : cases) {
    Job1 run;
    run.settings.shadow_reach = c.shadow;
    run.settings.cast_reach = c.cast;
    run.settings.tree_detail = c.detail;
    run.source->put(kChunk, kChunk, list({{c.code, 1, 4160 + 150, 10, 4160}}));
    const Built b = run.go();
    bool seen = false;
    for (const Piece& p : b.pieces)
      if (p.key.kind == c.code) {
        EXPECT_EQ(p.key.mode, c.mode) << c.code << " " << c.shadow << " " << c.cast << " " << c.detail;
        seen = true;
      }
    EXPECT_TRUE(seen);
  }
}

TEST(Rebuild, ImpostorBandsAroundTheReach) {
  Job1 run;
  run.settings.reach = 100;
  run.settings.overlap = 10;
  run.settings.far_reach = 200;  // impostors end at 210
  // Pines at 90 (exactly the near edge), 100 (in the overlap), 150, 220.
  run.source->put(kChunk, kChunk,
                  list({{1, 1, 4160 + 90, 10, 4160, 1, 0, 1, 1, 1, 0.25f},
                        {1, 2, 4160, 10, 4160 + 100},
                        {1, 3, 4160 - 150, 10, 4160},
                        {1, 4, 4160, 10, 4160 - 220}}));
  const Built b = run.go();
  std::size_t full = of_kind(b, 1), impostors = of_kind(b, kTrees);
  EXPECT_EQ(full, 2u) << "at 90 and 100";
  EXPECT_EQ(impostors, 2u) << "at 100 and 150";
  EXPECT_EQ(b.items, 3);
  for (const Piece& p : b.pieces)
    if (p.key.kind == kTrees) {
      EXPECT_EQ(p.key.mode, 2);
      EXPECT_EQ(p.key.variant, 0);
    }
  // The extra value of a pine impostor: its model plus its snow (< 1).
  Job1 one;
  one.settings = run.settings;
  one.source->put(kChunk, kChunk, list({{1, 1, 4160 + 150, 10, 4160, 1, 0, 1, 1, 1, 0.25f}}));
  const Built o = one.go();
  ASSERT_EQ(o.pieces.size(), 1u);
  const int model = pine_kind(tree_hash(4160 + 150, 4160), 10);
  EXPECT_EQ(o.pieces[0].values[15], static_cast<float>(model + 0.25));

  // Reach 0 (the default): no impostors at any distance; far reach 0:
  // impostors never end.
  Job1 off;
  off.source->put(kChunk, kChunk, list({{1, 1, 4160 + 400, 10, 4160}}));
  EXPECT_EQ(of_kind(off.go(), kTrees), 0u);
  off.settings.reach = 100;
  EXPECT_EQ(of_kind(off.go(), kTrees), 1u);
}

TEST(Rebuild, BareGroundHidesItemsFromTwoHundredUp) {
  Job1 run;
  run.source->put(kChunk, kChunk,
                  list({{4, 1, 4170.5f, 10, 4170.5f}, {4, 2, 4171.5f, 10, 4170.5f}, {12, 400000, 4172.5f, 10, 4170.5f}}));
  auto grid = std::make_shared<roads::Bare>();
  grid->mark(4170, 4170, 200);
  grid->mark(4171, 4170, 199);
  grid->mark(4172, 4170, 255);
  const BareGuard guard(grid);
  const Built b = run.go();
  EXPECT_EQ(of_kind(b, 4), 1u);
  EXPECT_EQ(of_kind(b, kHeath), 0u);
}

TEST(Rebuild, LoneBroadleafGivesWayToANeighbourEvenAHiddenOne) {
  const auto [x, z] = spot(4170, 4170, [](double h) { return broadleaf_kind(h, 0) == kLoneBroadleaf; });
  struct Case {
    float dx;     // the pine's offset
    int32_t want;  // the broadleaf's model
  };
  for (const Case c : {Case{5, 0}, Case{0.005f, kLoneBroadleaf}, Case{40, kLoneBroadleaf}}) {
    Job1 run;
    run.source->put(kChunk, kChunk, list({{0, 1, x, 10, z}, {1, 2, x + c.dx, 10, z}}));
    auto grid = std::make_shared<roads::Bare>();
    grid->mark(common::saturate_floor<int32_t>(x + c.dx), common::saturate_floor<int32_t>(z), 255);
    const BareGuard guard(c.dx > 1 ? grid : nullptr);
    const Built b = run.go();
    EXPECT_EQ(counts(b).count({c.want, 0, 0, -1}), 1u) << c.dx;
  }
}

TEST(Rebuild, TrunkRecordsForTreesWithinOneHundredTenUnits) {
  Job1 run;
  auto profiles = std::make_shared<trunks::Profiles>(20);
  for (auto& p : *profiles) p = trunks::Profile{std::vector<float>(32, 1.0f), 1};
  (*profiles)[16] = trunks::Profile{std::vector<float>(32, 0.1f), 1};  // fruit trees: too thin to matter
  run.profiles = profiles;
  const auto [px, pz] = spot(4170, 4170, [](double h) { return pine_kind(h, 10) == 3; });
  run.source->put(kChunk, kChunk,
                  list({{1, 1, px, 10, pz, 1.2f, 0.4f},
                        {0, 2, 4160 + 111, 10, 4160},  // too far
                        {10, 3, 4180, 10, 4180},       // thin trunk
                        {8, 4, 4190, 10, 4190},        // cactus
                        {1, 5, 4200, 10, 4200}}));     // depleted
  run.depleted.insert("65,65,5");
  const Built b = run.go();
  ASSERT_EQ(b.trunks.size(), 2u);
  const trunks::TrunkPlace& t = b.trunks[0];
  const double h = tree_hash(px, pz);
  EXPECT_EQ(t.x, px);
  EXPECT_EQ(t.y, 10 - 0.15);
  EXPECT_EQ(t.z, pz);
  EXPECT_EQ(t.spread, static_cast<double>(1.2f) * (0.85 + 0.3 * frac(53.3 * h)));
  EXPECT_EQ(t.stretch, static_cast<double>(1.2f) * (0.8 + 0.45 * frac(31.1 * h)));
  EXPECT_EQ(t.yaw, static_cast<double>(0.4f));
  EXPECT_EQ(t.profile, 3);
  const double g = tree_draw(tree_hash(4190, 4190));
  EXPECT_EQ(b.trunks[1].profile, 17 + (g < 0.45 ? 0 : (g < 0.87 ? 1 : 2)));

  run.profiles = nullptr;
  EXPECT_TRUE(run.go().trunks.empty());
}

// Chunks that cannot be had in memory.
class StarvedSource final : public Source {
 public:
  const scene::Terrain& terrain() const override { return terrain_; }
  std::vector<float> build(int32_t, int32_t) const override { throw std::bad_alloc(); }
  uint64_t pads_rev() const override { return 0; }
  std::shared_ptr<const world::Pads> pads() const override { return nullptr; }

 private:
  scene::FixtureTerrain terrain_ = scene::FixtureTerrain::flat(10);
};

// A chunk worker's failure fails the job as it was thrown, so that the job
// can say why.
TEST(Rebuild, FailingChunkBuildFailsTheJobAndAStopDeliversNothing) {
  Job1 run;
  run.source->fail = true;
  Job job{run.source, run.cache, nullptr, nullptr, kCam, kCam, {}, 2};
  try {
    rebuild(job);
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no chunk here");
  }
  Job starved{std::make_shared<StarvedSource>(), std::make_shared<ChunkCache>(), nullptr, nullptr, kCam, kCam, {}, 3};
  EXPECT_THROW(rebuild(starved), std::bad_alloc);
  run.source->fail = false;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(rebuild(job, stop.get_token()).has_value());
}

// Every chunk holds a few items of every kind, placed by a hash of the chunk.
class HashedSource final : public Source {
 public:
  const scene::Terrain& terrain() const override { return terrain_; }
  std::vector<float> build(int32_t cx, int32_t cz) const override {
    std::vector<float> out;
    for (uint32_t i = 0; i < 26; ++i) {
      const double u = world::random::hash_int(7, cx, cz, i) * 0x1p-32;
      const double w = world::random::hash_int(7, cz, cx, i) * 0x1p-32;
      const auto r = list({{static_cast<float>(i % 13), static_cast<float>(i), static_cast<float>(cx * 64 + u * 64), 10,
                            static_cast<float>(cz * 64 + w * 64), static_cast<float>(0.7 + u), static_cast<float>(6 * w),
                            1, 1, 1, static_cast<float>(u * 3)}});
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  }
  uint64_t pads_rev() const override { return 0; }
  std::shared_ptr<const world::Pads> pads() const override { return nullptr; }

 private:
  scene::FixtureTerrain terrain_ = scatter_test::ground([](double x, double z) { return 10 + 0.1 * x - 0.05 * z; });
};

// Eight chunk workers, or as many of them as the system gives (none beside
// the job's own thread, or two), build what one does.
TEST(Rebuild, SameResultForOneAndEightChunkWorkers) {
  const auto source = std::make_shared<HashedSource>();
  Settings s;
  s.reach = 120;
  s.overlap = 10;
  auto profiles = std::make_shared<trunks::Profiles>(20, trunks::Profile{std::vector<float>(32, 1.0f), 1});
  const auto build = [&](unsigned workers) {
    Job job{source, std::make_shared<ChunkCache>(), nullptr, profiles, kCam + 20, kCam + 30, s, workers};
    return *rebuild(job);
  };
  const Built one = build(1);
  EXPECT_EQ(one.chunks, 137);
  EXPECT_GT(one.items, 2000);
  EXPECT_FALSE(one.trunks.empty());
  for (const int allowed : {-1, 0, 2}) {
    SCOPED_TRACE(allowed < 0 ? "every worker" : allowed == 0 ? "no worker" : "two workers");
    std::optional<test_support::RefuseThreads> refused;
    if (allowed >= 0) refused.emplace(allowed, "zelk-scatter-w");
    const Built eight = build(8);
    if (refused) {
      EXPECT_EQ(refused->refused(), 1);
    }
    ASSERT_EQ(one.pieces.size(), eight.pieces.size());
    for (std::size_t i = 0; i < one.pieces.size(); ++i) {
      EXPECT_EQ(one.pieces[i].key, eight.pieces[i].key);
      EXPECT_EQ(one.pieces[i].values, eight.pieces[i].values);
    }
    EXPECT_EQ(one.items, eight.items);
    ASSERT_EQ(one.trunks.size(), eight.trunks.size());
    for (std::size_t i = 0; i < one.trunks.size(); ++i) EXPECT_EQ(one.trunks[i].x, eight.trunks[i].x);
  }
}

TEST(Rebuild, PieceTextNamesKindModeViewAndVariant) {
  EXPECT_EQ(piece_text({3, 1, 0, -1}), "pine|0|-1|3");
  EXPECT_EQ(piece_text({0, kTrees, 2, 5}), "trees|2|5|0");
  EXPECT_EQ(piece_text({103, kStump, 3, 7}), "stump|3|7|103");
  EXPECT_EQ(piece_text({-2, kHeath, 0, -1}), "heath|0|-1|-2");
}

}  // namespace
