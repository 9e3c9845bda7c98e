// Road and village meshes over hand-built terrains: colours, profiles,
// cross-sections with and without snow, tapers, the square and its stones,
// street trimming and point texts.
#include "scene/roads/mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures.hpp"
#include "sim/world/climate.hpp"
#include "tables/tables.hpp"

namespace {

using roads::Rgb;
using roads::XZ;
using roads_test::FixtureTerrain;

TEST(Colours, SnowAndStoneAreTheLinearColoursOfTheirBytes) {
  EXPECT_EQ(roads::snow_colour(), (Rgb{0.7912979403281551, 0.8227857543924378, 0.8631572134510892}));
  EXPECT_EQ(roads::stone_colour(), (Rgb{0.15592646369776456, 0.14412847084818123, 0.12213877222015301}));
  EXPECT_EQ(roads::lin(0), 0);
  EXPECT_EQ(roads::lin(10), 10 / 255.0 * 0.0773993808);  // below the knee: linear
  EXPECT_EQ(roads::dirt_colour(world::Biome::Forest), 0x5E4A34u);
  EXPECT_EQ(roads::dirt_colour(world::Biome::Ocean), 0x86704Fu);
}

TEST(Profiles, EdgesFadeOut) {
  for (const auto& p : {roads::country_profile(), roads::main_street_profile(), roads::lane_profile()}) {
    ASSERT_GE(p.size(), 5u);
    EXPECT_EQ(p.front().alpha, 0);
    EXPECT_EQ(p.back().alpha, 0);
    EXPECT_EQ(p.front().offset, -p.back().offset);
  }
  EXPECT_EQ(roads::lane_profile().size(), 5u);
}

TEST(Ribbon, VertexAddsTheLiftInThirtyTwoBits) {
  roads::Ribbon r;
  r.lift = 0.03f;
  EXPECT_EQ(r.vert({0.1, 0.2, 0.3}, 1.5, 0.1, -2.5, 0.5), 0);
  EXPECT_EQ(r.vert({0, 0, 0}, 0, 0, 0, 1), 1);
  EXPECT_EQ(r.vertices[0], (roads::Vec3f{1.5f, 0.1f + 0.03f, -2.5f}));
  EXPECT_EQ(r.colors[0], (roads::Rgbaf{0.1f, 0.2f, 0.3f, 0.5f}));
  EXPECT_EQ(r.uvs[0], (roads::Vec2f{0.03f, 0.0f}));
}

TEST(RoadMesh, OneAndTwoPoints) {
  const auto ground = roads_test::flat(10);
  EXPECT_TRUE(roads::road_mesh(*ground, {}, 1).vertices.empty());
  const std::vector<XZ> one = {{100, 100}};
  const roads::Ribbon r1 = roads::road_mesh(*ground, one, 1);
  EXPECT_EQ(r1.vertices.size(), 7u);
  EXPECT_TRUE(r1.indices.empty());
  const std::vector<XZ> two = {{100, 100}, {110, 100}};
  const roads::Ribbon r2 = roads::road_mesh(*ground, two, 1);
  EXPECT_EQ(r2.vertices.size(), 14u);
  EXPECT_EQ(r2.indices.size(), 36u);
  for (int32_t i : r2.indices) EXPECT_LT(i, 14);

  // Both ends are at the least taper, 0.35: rows of alpha a get a * 0.455,
  // and the half width is the jittered width times 0.35.
  const double hw = tables::tables().buildings.COUNTRY_ROAD.width * 0.5;
  const double jitter = roads::draw(1, 0, 0, 31) * 0.3 + 0.85;
  const double half = jitter * hw * 0.35;
  for (int row = 0; row < 7; ++row) {
    const roads::Row& p = roads::country_profile()[static_cast<std::size_t>(row)];
    SCOPED_TRACE(row);
    EXPECT_EQ(r2.colors[static_cast<std::size_t>(row)].a, static_cast<float>(p.alpha * (0.35 * 1.3)));
    // Across the road (the line runs along +x, so across is +z).
    EXPECT_FLOAT_EQ(r2.vertices[static_cast<std::size_t>(row)].z, static_cast<float>(100 + p.offset * half));
    EXPECT_EQ(r2.vertices[static_cast<std::size_t>(row)].y, 10.06f);
  }
}

TEST(RoadMesh, BelowSeaLevelVerticesSitOnTheWater) {
  const auto sunk = roads_test::flat(-5);
  const std::vector<XZ> line = {{0, 0}, {3, 0}, {6, 1}};
  for (const auto& v : roads::road_mesh(*sunk, line, 7).vertices) EXPECT_EQ(v.y, 0.06f);
  settlement::layout::VillagePlan plan;
  plan.square_r = 9;
  settlement::layout::Road street;
  street.points = {{9, 0}, {11.5, 0}, {14, 0}};
  street.lens = {0, 2.5, 5};
  street.main = true;
  plan.roads = {street};
  const std::vector<double> reach = {5};
  const roads::Ribbon v = roads::village_mesh(*sunk, plan, reach, 3, 4);
  ASSERT_FALSE(v.vertices.empty());
  for (std::size_t i = 0; i < v.vertices.size(); ++i) EXPECT_EQ(v.vertices[i].y, 0.07f + v.uvs[i].x) << i;
}

// Snow land: the Snow biome at height 20 is fully covered.
std::shared_ptr<const FixtureTerrain> snowfield() {
  return std::make_shared<const FixtureTerrain>(FixtureTerrain::flat(20, world::Biome::Snow));
}

TEST(RoadSection, WithoutSnowTheColourIsBrightnessTimesBase) {
  const auto ground = roads_test::flat(10);
  roads::Ribbon r;
  const Rgb base{0.2, 0.3, 0.4};
  roads::road_section(roads::country_profile(), {0, 0}, {0, 1}, 2, 0, base, roads::snow_colour(), 1, *ground, r);
  for (std::size_t i = 0; i < 7; ++i) {
    const double w = roads::country_profile()[i].shade;
    EXPECT_EQ(r.colors[i].r, static_cast<float>(0.2 * w));
    EXPECT_EQ(r.colors[i].b, static_cast<float>(0.4 * w));
  }
}

TEST(RoadSection, FullSnowKeepsSixtyFivePercentInsideAndFiveAtTheEdges) {
  const auto snow = snowfield();
  roads::Ribbon r;
  const Rgb base{0.2, 0.3, 0.4};
  const Rgb& s = roads::snow_colour();
  roads::road_section(roads::country_profile(), {0, 0}, {0, 1}, 2, 1, base, s, 1, *snow, r);
  for (std::size_t i = 0; i < 7; ++i) {
    const roads::Row& p = roads::country_profile()[i];
    const double c = 0.2 * p.shade;
    const double keep = std::fabs(p.offset) > 0.7 ? 0.05 : 0.65;
    EXPECT_NEAR(r.colors[i].r, c * keep + s.r * (1 - keep), 1e-6) << i;
  }
}

TEST(StreetSection, SnowWeightsShadeAndAlpha) {
  const auto ground = roads_test::flat(10);
  const Rgb base{0.2, 0.3, 0.4};
  const Rgb& s = roads::snow_colour();
  const auto profile = roads::main_street_profile();
  // No snow: the base colour exactly, then the shade (and the inner shade q).
  roads::Ribbon plain;
  roads::street_section(profile, {0, 0}, {1, 0}, 1.5, 0.1, 0, base, s, 0.85, 1, 1, *ground, plain);
  for (std::size_t i = 0; i < profile.size(); ++i) {
    const bool inner = std::fabs(profile[i].offset) < 1;
    EXPECT_EQ(plain.colors[i].g, static_cast<float>((0.3 * profile[i].shade) * (inner ? 0.85 : 1.0))) << i;
    // The lateral shift moves the inner rows only.
    EXPECT_FLOAT_EQ(plain.vertices[i].x, static_cast<float>((profile[i].offset + (inner ? 0.1 : 0)) * 1.5));
    EXPECT_EQ(plain.vertices[i].y, 10.07f);
  }
  // Full snow: edges (|offset| > 0.7) move 0.95 of the way to the snow,
  // the others 0.35, before shading.
  roads::Ribbon snowy;
  roads::street_section(profile, {0, 0}, {1, 0}, 1.5, 0, 1, base, s, 1, 0.5, 0.8, *ground, snowy);
  for (std::size_t i = 0; i < profile.size(); ++i) {
    const double k = std::fabs(profile[i].offset) > 0.7 ? 0.95 : 0.35;
    EXPECT_FLOAT_EQ(snowy.colors[i].r, static_cast<float>((0.2 + (s.r - 0.2) * k) * profile[i].shade)) << i;
    EXPECT_EQ(snowy.colors[i].a, static_cast<float>(profile[i].alpha * 0.7 * 0.8)) << i;
  }
}

// The colour is (c * w) * q: for this base, c * (w * q) would round to
// another 32-bit float.
TEST(StreetSection, TheShadeMultipliesTheShadedColour) {
  const auto ground = roads_test::flat(10);
  const double c = 0.41039675351859123;
  const auto profile = roads::main_street_profile();
  ASSERT_EQ(profile[2].shade, 0.86);
  ASSERT_NE(static_cast<float>((c * 0.86) * 0.85), static_cast<float>(c * (0.86 * 0.85)));
  roads::Ribbon r;
  roads::street_section(profile, {0, 0}, {1, 0}, 1.5, 0, 0, Rgb{c, c, c}, roads::snow_colour(), 0.85, 1, 1, *ground, r);
  EXPECT_EQ(r.colors[2].r, static_cast<float>((c * 0.86) * 0.85));
  EXPECT_EQ(r.colors[4].b, static_cast<float>((c * 0.86) * 0.85));
  EXPECT_EQ(r.colors[0].g, static_cast<float>(c)) << "an edge row takes no inner shade";
}

TEST(SquareRadii, JitterStaysWithinTwelvePercent) {
  for (double id : {1.0, 17.0, 123456.0}) {
    for (double r : {9.0, 3.5}) {
      for (double v : roads::square_radii(id, r)) {
        EXPECT_GE(v, 0.88 * (r - 2));
        EXPECT_LT(v, 1.12 * (r - 2));
      }
    }
  }
  const auto a = roads::square_radii(5, 9);
  const auto b = roads::square_radii(6, 9);
  EXPECT_NE(a, b);
}

TEST(TrimStreet, KeepsPointsUpToTheBuiltLengthPlusTwo) {
  const std::vector<XZ> pts = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  const std::vector<double> lens = {0, 10, 12, 12.5};
  const auto kept = roads::trim_street(pts, lens, 10);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.back(), (XZ{2, 0}));
  // Points and lengths pair up to the shorter list.
  EXPECT_EQ(roads::trim_street(pts, std::vector<double>{0, 1}, 100).size(), 2u);
}

TEST(PointTexts, WholeUnitsJoinedByAComma) {
  const std::vector<XZ> pts = {{12, -3}, {0.4, -0.4}, {1e21, 2.5}};
  const auto t = roads::point_texts(pts);
  EXPECT_EQ(t[0], "12,-3");
  EXPECT_EQ(t[1], "0,-0");
  EXPECT_EQ(t[2], "1e+21,3");
}

// A plan with one main street leaving the square along +x.
settlement::layout::VillagePlan one_street(int points = 12) {
  settlement::layout::VillagePlan plan;
  plan.x = 0;
  plan.z = 0;
  plan.square_r = 9;
  settlement::layout::Road street;
  for (int i = 0; i < points; ++i) {
    street.points.push_back({9 + 2.5 * i, 0});
    street.lens.push_back(2.5 * i);
  }
  street.main = true;
  plan.roads.push_back(street);
  return plan;
}

TEST(VillageMesh, StreetsSquareAndStones) {
  const auto ground = roads_test::flat(10);
  const auto plan = one_street();
  struct Case {
    double reach, level;
    std::size_t street_points;  // cross-sections of the street
    bool square, stones;
  };
  const Case cases[] = {
      {0, 5, 0, false, false},    // reach 0: nothing at all
      {10, 2.9, 8, true, false},  // lens up to 16 (7 points) plus the extension
      {10, 3, 8, true, true},
      {-5, 5, 1, false, false},   // trimmed to its first point: one section
      {-10, 5, 0, false, false},  // the first point is already beyond reach + 6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "reach " << c.reach << " level " << c.level);
    const std::vector<double> reach = {c.reach};
    const roads::Ribbon r = roads::village_mesh(*ground, plan, reach, 42, c.level);
    const std::size_t street = c.street_points * 7;
    const std::size_t square = c.square ? 1 + 24 * 5 : 0;
    const std::size_t stones = c.stones ? 30 + 15 * 5 + 15 * 6 : 0;
    EXPECT_EQ(r.vertices.size(), street + square + stones);
    const std::size_t street_tris = c.street_points > 1 ? (c.street_points - 1) * 12 : 0;
    const std::size_t square_tris = c.square ? 24 + 4 * 48 : 0;
    const std::size_t stone_tris = c.stones ? 15 * 5 + 15 * 6 : 0;
    EXPECT_EQ(r.indices.size(), 3 * (street_tris + square_tris + stone_tris));
    if (c.square) {
      // The outer ring fades to alpha 0.
      for (std::size_t i = street + 1 + 24 * 4; i < street + square; ++i) EXPECT_EQ(r.colors[i].a, 0) << i;
    }
    if (c.stones) {
      EXPECT_EQ(r.uvs.back().x, 0.03f);
      EXPECT_EQ(r.vertices.back().y, 10.07f + 0.03f);
    }
  }
}

TEST(VillageMesh, TheStreetStartsThreeUnitsInsideTheSquare) {
  const auto ground = roads_test::flat(10);
  const std::vector<double> reach = {10};
  const roads::Ribbon r = roads::village_mesh(*ground, one_street(), reach, 42, 1);
  // The first cross-section lies 3 units before the street's first point,
  // its middle row on the centre line plus the wander.
  EXPECT_NEAR(r.vertices[3].x, 6, 1e-5);
  // The trimmed end tapers to nothing: the last section's alpha is 0.
  for (std::size_t i = 7 * 7; i < 8 * 7; ++i) EXPECT_EQ(r.colors[i].a, 0) << i;
}

TEST(VillageMesh, CampsitesNeverGetStones) {
  // A campsite builds with level 0.
  const auto ground = roads_test::flat(10);
  const std::vector<double> reach = {10};
  const roads::Ribbon r = roads::village_mesh(*ground, one_street(), reach, 42, 0);
  EXPECT_EQ(r.vertices.size(), 8u * 7 + 1 + 24 * 5);
}

}  // namespace
