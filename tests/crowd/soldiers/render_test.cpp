// The soldier renderer (levels, buckets, shadows, culling, records) and the
// battle ground grid.
#include "crowd/soldiers/render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "crowd/soldiers/ground.hpp"

namespace {

using soldiers::Figure;
using soldiers::Ground;
using soldiers::render::kNotDrawn;
using soldiers::render::Plane;
using soldiers::render::Renderer;
using soldiers::render::Vec3;

// A figure whose body centre (feet + 0.9) lies `d` along +x from the origin.
Figure at(float d, uint8_t variant = 0) {
  Figure f;
  f.x = d;
  f.y = -0.9f;
  f.variant = variant;
  return f;
}

// One buffer per bucket, big enough for `slots` records each.
struct Buffers {
  std::vector<std::vector<float>> data;
  std::vector<std::span<float>> views;
  Buffers(std::size_t buckets, std::size_t slots) : data(buckets, std::vector<float>(slots * 16, -7.0f)) {
    for (auto& d : data) views.emplace_back(d);
  }
};

TEST(SoldierClassify, LevelsImpostorsAndLevelEnds) {
  // Variants: 0 is body kind 0, 1 is body kind 1 (entry 3: bit 0).
  Renderer r({0, 3}, 2, {20, 60, 200});
  const std::vector<Figure> figures = {at(10), at(20), at(59.9f, 1), at(100), at(100, 1), at(200), at(1000),
                                       at(-10, 3)};
  r.classify(figures, Vec3{}, {});
  // Mesh buckets v * 2 + j (0 to 3), impostors 4 (kind 0) and 5 (kind 1).
  const std::vector<uint16_t> want = {0, 1, 3, 4, 5, kNotDrawn, kNotDrawn, 2};
  EXPECT_EQ(std::vector<uint16_t>(r.buckets().begin(), r.buckets().end()), want);
  EXPECT_EQ(std::vector<uint32_t>(r.counts().begin(), r.counts().end()), (std::vector<uint32_t>{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(std::vector<uint32_t>(r.per_lod().begin(), r.per_lod().end()), (std::vector<uint32_t>{2, 2, 2}));
  EXPECT_EQ(r.drawn(), 6u);
  EXPECT_EQ(r.casters(), 0u);
}

TEST(SoldierClassify, UnorderedEndsTakeTheFirstLevelBeyond) {
  Renderer r({0}, 4, {50, 10, 80, 30});
  const std::vector<Figure> figures = {at(5), at(20), at(60), at(90)};
  r.classify(figures, Vec3{}, {});
  EXPECT_EQ(r.buckets()[0], 0);  // 5 < 50: level 0 comes first
  EXPECT_EQ(r.buckets()[1], 0);
  EXPECT_EQ(r.buckets()[2], 2);
  EXPECT_EQ(r.buckets()[3], kNotDrawn);
}

TEST(SoldierClassify, NothingDrawnWithoutVariantsOrEnds) {
  const std::vector<Figure> figures = {at(1), at(2)};
  Renderer no_variants({}, 1, {100});
  no_variants.classify(figures, Vec3{}, {});
  EXPECT_EQ(no_variants.drawn(), 0u);
  EXPECT_EQ(no_variants.buckets()[0], kNotDrawn);
  Renderer no_ends({0}, 1, {});
  no_ends.set_shadow_end(50);
  no_ends.classify(figures, Vec3{}, {});
  EXPECT_EQ(no_ends.drawn(), 0u);
  EXPECT_EQ(no_ends.counts().size(), 2u);  // one mesh and one shadow bucket, both empty
  // No mesh levels: every drawn figure is an impostor.
  Renderer sprites({0, 1}, 0, {100});
  sprites.classify(figures, Vec3{}, {});
  EXPECT_EQ(sprites.counts().size(), 2u);
  EXPECT_EQ(sprites.buckets()[0], 0);
}

TEST(SoldierClassify, ShadowsAndTheirRecords) {
  Renderer r({0, 1}, 2, {20, 60});
  r.set_shadow_end(30);
  // Buckets: mesh 0 to 3, no impostors, shadows 4 and 5.
  std::vector<Figure> figures = {at(29, 1), at(30, 1), at(15)};
  figures[0].look = 1234;
  r.classify(figures, Vec3{}, {});
  EXPECT_EQ(r.counts().size(), 6u);
  EXPECT_TRUE(r.casting()[0]);
  EXPECT_FALSE(r.casting()[1]);
  EXPECT_TRUE(r.casting()[2]);
  EXPECT_EQ(r.casters(), 2u);
  EXPECT_EQ(r.counts()[5], 1u);
  EXPECT_EQ(r.counts()[4], 1u);
  EXPECT_EQ(r.drawn(), 3u);

  Buffers b(6, 2);
  r.write(figures, soldiers::anim::Clips{}, b.views);
  // Figure 0 (variant 1, level 1): bucket 3 slot 0, and its shadow copy.
  EXPECT_EQ(b.data[3][3], 29.0f);
  EXPECT_EQ(b.data[3][15], 1234.0f);
  EXPECT_EQ(std::vector<float>(b.data[5].begin(), b.data[5].begin() + 16),
            std::vector<float>(b.data[3].begin(), b.data[3].begin() + 16));
  // Figure 1 (30 away, level 1, variant 1): the next slot of bucket 3.
  EXPECT_EQ(b.data[3][16 + 3], 30.0f);
  EXPECT_EQ(b.data[5][16], -7.0f);  // no second shadow
}

TEST(SoldierClassify, CullingMargin) {
  Renderer r({0}, 1, {1000});
  // The plane x <= 10, normal +x out of the view.
  const std::vector<Plane> planes = {Plane{1, 0, 0, 10}};
  const std::vector<Figure> figures = {at(11.5f), at(11.7f)};
  r.classify(figures, Vec3{}, planes);
  EXPECT_EQ(r.buckets()[0], 0);
  EXPECT_EQ(r.buckets()[1], kNotDrawn);
  EXPECT_EQ(r.drawn(), 1u);
}

TEST(SoldierWrite, MeshAndImpostorRecords) {
  const std::vector<float> table = {0, 0, 1, 100, 24, 1, 1.0f,   // kind 0 club walk
                                    1, 2, 4, 200, 30, 0, 1.0f};  // kind 1 bow fall
  const auto clips = soldiers::anim::Clips::from_flat(table);
  Renderer r({0, 1}, 1, {50, 500});
  Figure mesh = at(10);
  mesh.z = 3;
  mesh.yaw = 0.5f;
  mesh.scale = 2;
  mesh.look = 77;
  mesh.anim = soldiers::anim::Anim{1.25f, 1, 0, 1, 0, soldiers::kWalk, soldiers::kWalk};
  Figure sprite = at(100, 1);
  sprite.weapon = soldiers::kBow;
  sprite.look = 5;
  sprite.anim = soldiers::anim::Anim{3, 1, 0, 1, 0, soldiers::kFall, soldiers::kFall};
  const std::vector<Figure> figures = {mesh, sprite};
  r.classify(figures, Vec3{0, 0, 3}, {});
  Buffers b(r.bucket_count(), 1);
  r.write(figures, clips, b.views);
  const float c = std::cos(0.5f) * 2, s = std::sin(0.5f) * 2;
  const std::vector<float> want_mesh = {c, 0, s, 10, 0, 2, 0, -0.9f, -s, 0, c, 3, 106, 106, 0, 77};
  EXPECT_EQ(b.data[0], want_mesh);
  // Impostor bucket of body kind 1 is 2 * 1 + 1 = 3.
  EXPECT_EQ(r.buckets()[1], 3);
  EXPECT_EQ(b.data[3][12], 179.0f);
  EXPECT_EQ(b.data[3][13], 0.0f);
  EXPECT_EQ(b.data[3][14], 0.0f);
  EXPECT_EQ(b.data[3][15], 5.0f);
}

TEST(SoldierWrite, MissingOrShortBuffersAreSkipped) {
  Renderer r({0}, 1, {100});
  const std::vector<Figure> figures = {at(1), at(2), at(3)};
  r.classify(figures, Vec3{}, {});
  EXPECT_EQ(r.counts()[0], 3u);
  // Room for one and a half records: only the first is written.
  std::vector<float> buffer(24, -7.0f);
  std::vector<std::span<float>> views = {buffer};
  r.write(figures, soldiers::anim::Clips{}, views);
  EXPECT_EQ(buffer[3], 1.0f);
  EXPECT_EQ(buffer[16 + 3], -7.0f);
  // No buffers at all, and ends changed between classifying and writing.
  r.set_ends({});
  r.set_shadow_end(5);
  r.write(figures, soldiers::anim::Clips{}, {});
}

TEST(SoldierRenderer, OversizedSettingsAreCapped) {
  Renderer r(std::vector<uint8_t>(300, 1), 1u << 30, {10});
  EXPECT_EQ(r.variants().size(), 256u);
  EXPECT_EQ(r.lods(), soldiers::render::kMaxLods);
  r.set_shadow_end(5);
  const std::vector<Figure> figures = {at(1, 255)};
  r.classify(figures, Vec3{}, {});
  EXPECT_EQ(r.counts().size(), 256u * 64 + 256);
  EXPECT_EQ(r.buckets()[0], 255 * 64);
}

TEST(SoldierGround, BilinearHeightClampedOntoTheGrid) {
  Ground g;
  g.heights = {0, 1, 2, 3};
  g.n = 2;
  g.x0 = 10;
  g.z0 = 20;
  g.step = 4;
  EXPECT_EQ(g.height(12, 22), 1.5f);
  EXPECT_NEAR(g.height(1000, 1000), 2.997f, 1e-6f);
  EXPECT_LT(g.height(1000, 1000), 3.0f);
  EXPECT_EQ(g.height(-1000, -1000), 0.0f);
  // NaN and infinities never read off the grid.
  EXPECT_TRUE(std::isnan(g.height(NAN, 22)));
  EXPECT_FALSE(std::isnan(g.height(std::numeric_limits<float>::infinity(), 22)));
}

TEST(SoldierGround, UnusableGridsStandAtZero) {
  struct Case {
    std::vector<float> heights;
    uint32_t n;
  };
  const Case cases[] = {
      {{5}, 1},              // fewer than 2 nodes a side
      {{5, 5, 5, 5}, 0},     // no grid
      {{1, 2, 3}, 2},        // fewer heights than nodes
      {{1, 2, 3, 4}, 3},     // n squared above the heights
      {{}, 0x10000u},        // n squared beyond 32 bits
  };
  for (const Case& c : cases) {
    Ground g;
    g.heights = c.heights;
    g.n = c.n;
    g.step = 1;
    EXPECT_EQ(g.height(0.5f, 0.5f), 0.0f) << c.n;
    EXPECT_FALSE(g.usable());
  }
}

TEST(SoldierGround, DryNeedsGroundAboveWater) {
  Ground g;
  g.n = 2;
  g.step = 10;
  g.heights = {2, 2, 2, 2};
  g.water = {0, 1.96f, 1.94f, 0};
  EXPECT_TRUE(g.dry(0, 0));
  EXPECT_FALSE(g.dry(10, 0));  // 2 - 0.05 is not above 1.96
  EXPECT_TRUE(g.dry(0, 10));   // but it is above 1.94
  EXPECT_EQ(g.water_level(9.9f, -3), 1.96f);
  EXPECT_EQ(g.water_level(4.9f, 5.0f), 1.94f);  // z rounds half away from zero
  g.heights = {0.5f, 0.5f, 0.5f, 0.5f};
  EXPECT_FALSE(g.dry(0, 0));  // ground must be above 0.5
  g.water.pop_back();
  EXPECT_FALSE(g.has_water());
}

}  // namespace
