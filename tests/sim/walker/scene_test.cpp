#include "sim/walker/scene.hpp"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sim/world/world_gen.hpp"

namespace {

using settlement::BuildingType;
using walker::Deck;
using walker::Fire;
using walker::Rocks;
using walker::Scene;
using walker::ScatterObject;
using walker::Solids;
using walker::Vec3;

constexpr double kHalfBridge = 2.2 * 0.5;

TEST(DeckFloor, Spans) {
  const Deck ramp{0, 0, 10, 0, 1, 3, 0};
  const Deck arch{0, 0, 10, 0, 1, 3, 2};
  const std::vector<Deck> one{ramp};
  struct Case {
    double x, z;
    std::optional<double> floor;
  } cases[] = {
      {0, 0, 1},   {5, 0, 2},   {10, 0, 3},  {2.5, 0.5, 1.5},
      {5, kHalfBridge, 2},             // exactly half the bridge width: still on
      {5, kHalfBridge + 1e-9, std::nullopt},
      {-0.01, 0, std::nullopt},        // beyond the first end
      {10.01, 0, std::nullopt},        // beyond the second
  };
  for (const auto& c : cases) {
    const auto f = walker::deck_floor(one, c.x, c.z);
    ASSERT_EQ(f.has_value(), c.floor.has_value()) << c.x << "," << c.z;
    if (f) {
      EXPECT_NEAR(*f, *c.floor, 1e-12) << c.x << "," << c.z;
    }
  }
  // An arch adds its height at mid-span.
  const std::vector<Deck> arched{arch};
  EXPECT_NEAR(*walker::deck_floor(arched, 5, 0), 2 + 2, 1e-12);
  // Two decks over one point: the higher.
  const std::vector<Deck> both{ramp, Deck{5, -5, 5, 5, 7, 7, 0}};
  EXPECT_NEAR(*walker::deck_floor(both, 5, 0), 7, 1e-12);
  EXPECT_NEAR(*walker::deck_floor(both, 2, 0), 1.4, 1e-12);
  EXPECT_EQ(walker::deck_floor({}, 5, 0), std::nullopt);
}

TEST(DeckFloor, DeckWhoseEndsCoincideIsOnlyNearItsPoint) {
  const std::vector<Deck> dot{Deck{100, 100, 100, 100, 4, 9, 3}};
  ASSERT_TRUE(walker::deck_floor(dot, 100, 100).has_value());
  EXPECT_EQ(*walker::deck_floor(dot, 100, 100), 4);
  EXPECT_TRUE(walker::deck_floor(dot, 100.5, 100.5).has_value());
  EXPECT_EQ(walker::deck_floor(dot, 102, 100), std::nullopt);
  EXPECT_EQ(walker::deck_floor(dot, 5000, 3000), std::nullopt);
  // Ends that are not numbers give no floor.
  const std::vector<Deck> bad{Deck{NAN, 0, 10, 0, 1, 1, 0}};
  EXPECT_EQ(walker::deck_floor(bad, 5, 0), std::nullopt);
}

TEST(WarmAir, StrongestFireCountsAndFadesOut) {
  // fireLift 5, fireReach 24, fireTop 140.
  const Fire fire{0, 0, 0, 1};
  const std::vector<Fire> one{fire};
  EXPECT_NEAR(walker::warm_air(one, 0, 10, 0), 5, 1e-12);     // full lift
  EXPECT_NEAR(walker::warm_air(one, 9.6, 70, 0), 5, 1e-12);   // edge of the full zone
  EXPECT_NEAR(walker::warm_air(one, 24, 10, 0), 0, 1e-12);    // exactly at the reach
  EXPECT_EQ(walker::warm_air(one, 24.01, 10, 0), 0);
  EXPECT_NEAR(walker::warm_air(one, 0, 140, 0), 0, 1e-12);    // at fireTop
  const double half = walker::warm_air(one, 16.8, 10, 0);     // half-way out: S(0.5) = 0.5
  EXPECT_NEAR(half, 2.5, 1e-12);
  // Overlapping fires do not add up.
  const std::vector<Fire> two{fire, Fire{10, 0, 0, 0.5}};
  EXPECT_NEAR(walker::warm_air(two, 5, 10, 0), std::max(walker::warm_air(one, 5, 10, 0),
                                                         walker::warm_air({&two[1], 1}, 5, 10, 0)),
              1e-12);
  EXPECT_NEAR(walker::warm_air(two, 5, 10, 0), 5, 1e-12);
  EXPECT_EQ(walker::warm_air({}, 0, 0, 0), 0);
}

// A rock source with one rock of scale 1 at (x, z), resting at y.
walker::ScatterSource one_rock(double x, double y, double z) {
  return [x, y, z](const world::WorldGen&, double cx, double cz, walker::FnRef<void(const ScatterObject&)> visit) {
    if (cx == std::floor(x / 64) && cz == std::floor(z / 64)) visit(ScatterObject{x, y, z, 1.0, 4, 3});
  };
}

Solids solids_of(std::vector<walker::Building> list, const world::WorldGen& gen) {
  auto ground = [&gen](double x, double z) { return gen.height_at(x, z); };
  std::vector<std::pair<walker::Building, double>> pairs;
  for (const auto& b : list) pairs.emplace_back(b, Solids::base_of(b, ground));
  return Solids::with_bases(std::move(pairs), ground);
}

class SceneTest : public ::testing::Test {
 protected:
  std::shared_ptr<world::WorldGen> low = world::WorldGen::create(12345, 0);            // level 1
  std::shared_ptr<world::WorldGen> wet = world::WorldGen::create(0x80000000u | 77, 4);  // level 4
};

TEST_F(SceneTest, TerrainQueriesComeFromTheGenerator) {
  for (const auto& gen : {low, wet}) {
    const Scene scene(*gen, {}, {}, nullptr, nullptr);
    for (double x : {100.0, 2500.5, 7000.25}) {
      EXPECT_EQ(scene.height(x, 333), gen->height_at(x, 333));
      EXPECT_EQ(scene.water(x, 333), gen->water_at(x, 333));
      EXPECT_EQ(scene.standing(x, 333), gen->standing_at(x, 333));
    }
  }
  // Below level 4 there is no water anywhere, and standing is over level 0.
  const Scene dry(*low, {}, {}, nullptr, nullptr);
  for (double x = 0; x < 8192; x += 512) {
    EXPECT_EQ(dry.water(x, x), 0);
    EXPECT_EQ(dry.standing(x, x), 0);
  }
}

TEST_F(SceneTest, FloorPriorityBuildingThenRockThenDeck) {
  // A tower top, a rock and a high deck over the same point.
  walker::Building tower;
  tower.kind = BuildingType::kTower;
  tower.gx = 1000;
  tower.gz = 1000;
  const Solids solids = solids_of({tower}, *low);
  const double px = 2002, pz = 2002;  // the tower's centre
  const Rocks rocks(one_rock(px, 50, pz));
  const std::vector<Deck> decks{Deck{px - 5, pz, px + 5, pz, 500, 500, 0}};

  const auto building = solids.floor_at(px, pz);
  const auto rock = rocks.rock_top(*low, px, pz);
  ASSERT_TRUE(building && rock);
  EXPECT_EQ(Scene(*low, {}, decks, &solids, &rocks).floor(px, pz), building);
  EXPECT_EQ(Scene(*low, {}, decks, nullptr, &rocks).floor(px, pz), rock);
  EXPECT_EQ(Scene(*low, {}, decks, nullptr, nullptr).floor(px, pz), std::optional<double>(500));
  EXPECT_EQ(Scene(*low, {}, {}, nullptr, nullptr).floor(px, pz), std::nullopt);
  // Ladders come from the buildings only.
  EXPECT_TRUE(Scene(*low, {}, decks, &solids, &rocks).ladder(px, pz + 2.5).has_value());
  EXPECT_EQ(Scene(*low, {}, decks, nullptr, &rocks).ladder(px, pz + 2.5), std::nullopt);
}

TEST_F(SceneTest, CollideRocksThenBuildings) {
  walker::Building hut;
  hut.kind = BuildingType::kHut;
  hut.gx = 1500;
  hut.gz = 1500;
  const double y = low->height_at(3003, 3003);
  hut.y = y;
  const Solids solids = solids_of({hut}, *low);  // 3000..3006
  // A rock whose push lands the body inside the hut: the hut has the last
  // word, so it goes back out by the hut's side.
  const Rocks rocks(one_rock(2999.0, y, 3003));
  Vec3 p{2999.9, y, 3003};
  Scene(*low, {}, {}, &solids, &rocks).collide(p);
  EXPECT_EQ(p.x, 3000.0);
  // Without solids only the rock pushes.
  Vec3 q{2999.9, y, 3003};
  Scene(*low, {}, {}, nullptr, &rocks).collide(q);
  EXPECT_NEAR(q.x, 2999.0 + 1.05 + 0.4, 1e-9);
  Vec3 r{2999.9, y, 3003};
  Scene(*low, {}, {}, nullptr, nullptr).collide(r);
  EXPECT_EQ(r.x, 2999.9);
}

TEST_F(SceneTest, MountCollision) {
  walker::Building hut;
  hut.kind = BuildingType::kHut;
  hut.gx = 1500;
  hut.gz = 1500;
  const double y = low->height_at(2999.2, 3003);
  hut.y = y;
  const Solids solids = solids_of({hut}, *low);  // 3000..3006
  Rocks rocks{walker::ScatterSource{}};  // no scattered objects
  // The rider 0.8 m west of the hut, the horse facing east: its head is
  // inside the wall.
  const double east = -1.5707963267948966;
  Vec3 p{2999.2, y, 3003};
  Scene(*low, {}, {}, &solids, &rocks).collide_mount(p, east);
  EXPECT_EQ(p.x, 2999.2);  // horse flag clear: untouched
  Scene(*low, {}, {}, &solids, nullptr).collide_mount(p, east);
  EXPECT_EQ(p.x, 2999.2);  // no rocks: untouched
  rocks.set_horse(true);
  Scene(*low, {}, {}, &solids, &rocks).collide_mount(p, east);
  // The head (1.24 ahead, radius 0.23) ends at the wall's outer edge.
  EXPECT_NEAR(p.x + 1.24, 3000.4 - 0.23, 1e-9);
  EXPECT_EQ(p.z, 3003);
  EXPECT_EQ(p.y, y);
}

TEST_F(SceneTest, WarmthOverTheFireList) {
  const std::vector<Fire> fires{Fire{10, 0, 10, 1}};
  const Scene scene(*low, fires, {}, nullptr, nullptr);
  EXPECT_EQ(scene.warm(10, 5, 10), walker::warm_air(fires, 10, 5, 10));
  EXPECT_EQ(Scene(*low, {}, {}, nullptr, nullptr).warm(10, 5, 10), 0);
}

}  // namespace
