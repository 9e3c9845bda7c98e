// The tools over a generated world: tiles through the tools' own tile cache,
// trees and rocks through their own scatter cache under the server's keys,
// and points far outside the world.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "sim/settlement/placement.hpp"
#include "sim/settlement/world_ground.hpp"
#include "sim/world/scatter.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/settle_view/fixture.hpp"

namespace settle {
namespace {

using settlement::BuildingType;
using settle::test::hex_at;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const std::shared_ptr<const world::WorldGen>& world2() {
  static const std::shared_ptr<const world::WorldGen> w = world::WorldGen::create(0x80012345u, 2);
  return w;
}

struct WorldScene {
  Snapshot snap;
  std::set<std::string> gone;
  View view() const {
    return View(snap, world_env(world2(), [this](std::string_view k) { return gone.count(std::string(k)) > 0; }));
  }
};

TEST(World, TilesComeFromTheToolsCache) {
  WorldScene s;
  s.snap.own = {"u1", "r1", ""};
  s.snap.tiles = {{"20,10", "r1", "s1"}, {"21,10", "r2", "s1"}, {"22,10", "r1", "s2"}};
  const View v = s.view();
  const auto c = map::hex::hex_center(21, 10);
  const TilePanel p = tile_panel(v, c.x, c.z);
  EXPECT_EQ(p.key, "21,10");
  EXPECT_EQ(p.land, map::territory::tile_info(*world2(), 21, 10).land);
  EXPECT_TRUE(p.borders);
  EXPECT_GE(TILES->size(), 1u);

  const auto a = map::territory::tile_info(*world2(), 20, 10);
  const auto b = map::territory::tile_info(*world2(), 21, 10);
  EXPECT_EQ(income(v, "s1"), (Vec3f{static_cast<float>(a.food + b.food), static_cast<float>(a.wood + b.wood),
                                    static_cast<float>(a.stone + b.stone)}));
  // The outline follows the terrain, never below sea level.
  for (const Vec3f& q : p.corners) {
    const double h = world2()->height_at(q.x, q.z);
    EXPECT_GE(q.y, 0.6f);
    if (h > 0) {
      EXPECT_NEAR(q.y, h + 0.6, 0.01);
    }
  }
}

// A tree or rock of the world's scatter blocks a wall cell over it until
// the server reports it gone.
TEST(World, ScatteredObjectsBlockUntilDepleted) {
  int blocked = 0;
  for (double cz = 40; cz < 70 && blocked < 3; ++cz) {
    for (double cx = 40; cx < 70 && blocked < 3; ++cx) {
      for (const world::ScatterItem& it : world::scatter::scatter_chunk(*world2(), cx, cz)) {
        if (!settlement::placement::scatter_swing(it.kind)) continue;
        WorldScene s;
        s.snap.own = {"u1", "r1", ""};
        s.snap.tiles = {{hex_at(it.x, it.z), "r1", ""}};
        const Ghost g = ghost_in(s.view(), BuildingType::kWall, 0, it.x, it.z, 0);
        if (g.problem.find(" first") == std::string::npos) continue;  // wet, steep or off the hex
        // Whatever blocks first, once every object there is gone the cell is clear.
        const auto rect = settlement::building_rect(BuildingType::kWall, g.gx, g.gz, 0);
        for (const auto& c : settlement::placement::clearable_under(
                 settlement::placement::world_chunk_items(world2(), *SCATTER), rect, {}, 0))
          s.gone.insert(c.key);
        EXPECT_EQ(ghost_in(s.view(), BuildingType::kWall, 0, it.x, it.z, 0).problem, "")
            << it.x << ", " << it.z << ": " << g.problem;
        ++blocked;
        break;
      }
    }
  }
  EXPECT_EQ(blocked, 3) << "no blocked cells found";
}

TEST(World, PointsOutsideTheWorld) {
  WorldScene s;
  s.snap.own = {"u1", "r1", "s1"};
  s.snap.settlements = {{"s1", kNaN, kInf}};
  s.snap.tiles = {{"NaN,1", "r1", ""}, {"1e300,-1e300", "r1", ""}, {"-50,3", "r1", ""}};
  const View v = s.view();
  for (const double p : {kNaN, kInf, -kInf, 1e300, -1e12}) {
    EXPECT_FALSE(v.owns(p, 10));
    EXPECT_EQ(tile_panel(v, p, p).corners.size(), 97u);
    EXPECT_FALSE(found(v, p, 10).problem.empty());
    EXPECT_EQ(wall_problem(v, p, 10, 0, 4), "Outside your land: a wall runs on your own tiles");
    EXPECT_FALSE(ghost_in(v, BuildingType::kFarm, 1, p, 10, 0).ok());
    EXPECT_FALSE(dock_snap(v, p, 10, 0, p, 1));
  }
  // "NaN,1" is its own east and west neighbour (NaN + 1 is written NaN), so
  // two of its sides are inner ones.
  EXPECT_EQ(border(v).size(), 3u * 192 - 2 * 32);
}

}  // namespace
}  // namespace settle
