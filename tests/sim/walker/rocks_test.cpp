#include "sim/walker/rocks.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/world/scatter.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/world_gen.hpp"

namespace {

using walker::Rocks;
using walker::ScatterObject;
using walker::Vec3;

constexpr uint8_t kBroadleaf = 0, kBush = 2, kRock = 3, kFlower = 5;

// A scatter source over a fixed map of chunks that records which chunks
// were asked for.
struct FakeScatter {
  std::map<std::pair<double, double>, std::vector<ScatterObject>> chunks;
  std::vector<std::pair<double, double>> asked;

  walker::ScatterSource source() {
    return [this](const world::WorldGen&, double cx, double cz, walker::FnRef<void(const ScatterObject&)> visit) {
      asked.emplace_back(cx, cz);
      const auto it = chunks.find({cx, cz});
      if (it == chunks.end()) return;
      for (const auto& o : it->second) visit(o);
    };
  }
  // Puts an object into the chunk that holds (x, z).
  void put(uint8_t kind, double x, double y, double z, double scale, uint32_t id) {
    chunks[{std::floor(x / 64), std::floor(z / 64)}].push_back({x, y, z, scale, id, kind});
  }
};

class RocksTest : public ::testing::Test {
 protected:
  std::shared_ptr<world::WorldGen> world = world::WorldGen::create(12345, 0);
  FakeScatter scatter;
};

TEST_F(RocksTest, DepletedObjectsVanishFromEveryQuery) {
  scatter.put(kRock, 100, 2, 100, 1.0, 17);  // chunk (1, 1)
  Rocks rocks(scatter.source());
  auto query = [&] {
    Vec3 body{100.9, 2.0, 100};
    rocks.collide(*world, body);
    Vec3 circle{100.9, 2.0, 100};
    rocks.push_circle(*world, circle, 0.3, 2.8, 3.9);
    return std::make_tuple(body.x != 100.9, circle.x != 100.9, rocks.rock_top(*world, 100.2, 100).has_value());
  };
  EXPECT_EQ(query(), std::make_tuple(true, true, true));
  rocks.set_depleted("1,1,17", true);
  EXPECT_TRUE(rocks.is_depleted("1,1,17"));
  EXPECT_EQ(rocks.depleted_count(), 1u);
  EXPECT_EQ(query(), std::make_tuple(false, false, false));
  rocks.set_depleted("1,1,17", false);
  EXPECT_EQ(rocks.depleted_count(), 0u);
  EXPECT_EQ(query(), std::make_tuple(true, true, true));
}

TEST_F(RocksTest, DepletedSetFromJsonArrays) {
  Rocks rocks;
  json::Array keys;
  keys.emplace_back("3,-2,17");
  keys.emplace_back(5.0);
  keys.emplace_back("-1,0,5");
  rocks.set_depleted(json::Value(keys), true);
  EXPECT_EQ(rocks.depleted_count(), 2u);
  EXPECT_TRUE(rocks.is_depleted("-1,0,5"));
  rocks.set_depleted(json::Value("not an array"), true);
  EXPECT_EQ(rocks.depleted_count(), 2u);
  rocks.set_depleted(json::Value(keys), false);
  EXPECT_EQ(rocks.depleted_count(), 0u);
}

TEST_F(RocksTest, RockDome) {
  // A rock of scale 2 resting at y = 5: radius R = 2.1, top at 5 + 2 * 0.95.
  scatter.put(kRock, 200, 5, 200, 2.0, 3);
  const Rocks rocks(scatter.source());
  const double big_r = 1.05 * 2;
  auto dome = [&](double d) { return 5 + 2 * (0.25 + 0.7 * std::sqrt(1 - (d / big_r) * (d / big_r))); };
  // rock_top: the dome height inside 0.85 R, nothing from there on.
  for (double d : {0.0, 0.5, 1.5, 0.85 * big_r - 1e-9}) {
    const auto top = rocks.rock_top(*world, 200 + d, 200);
    ASSERT_TRUE(top.has_value()) << d;
    EXPECT_NEAR(*top, dome(d), 1e-12) << d;
  }
  EXPECT_EQ(rocks.rock_top(*world, 200 + 0.85 * big_r + 1e-9, 200), std::nullopt);
  EXPECT_EQ(rocks.rock_top(*world, 200, 203), std::nullopt);
  // A walker 0.2 above the dome near its centre stands on it: not pushed.
  Vec3 on_top{200.5, dome(0.5) + 0.2, 200};
  rocks.collide(*world, on_top);
  EXPECT_EQ(on_top.x, 200.5);
  // Against its side it is pushed out to R + PLAYER_RADIUS.
  Vec3 side{201.5, 5.0, 200};
  rocks.collide(*world, side);
  EXPECT_NEAR(side.x, 200 + big_r + 0.4, 1e-12);
  // Exactly at the centre there is no direction.
  Vec3 centre{200, 5.0, 200};
  rocks.collide(*world, centre);
  EXPECT_EQ(centre, (Vec3{200, 5.0, 200}));
  // High above the object (more than its height + 1): not pushed.
  Vec3 above{201.5, 5 + 2 * 1 + 1.1, 200};
  rocks.collide(*world, above);
  EXPECT_EQ(above.x, 201.5);
}

TEST_F(RocksTest, BushesStopTheWalkerOnly) {
  scatter.put(kBush, 300, 1, 300, 1.5, 9);
  scatter.put(kFlower, 310, 1, 300, 3.0, 10);
  const Rocks rocks(scatter.source());
  Vec3 body{300.5, 1, 300};
  rocks.collide(*world, body);
  EXPECT_NEAR(body.x, 300 + 0.4 * 1.5 + 0.4, 1e-12);
  Vec3 circle{300.5, 1, 300};
  rocks.push_circle(*world, circle, 0.3, 1.8, 2.9);
  EXPECT_EQ(circle.x, 300.5);
  EXPECT_EQ(rocks.rock_top(*world, 300.1, 300), std::nullopt);
  // A flower (radius 0) is never an obstacle.
  Vec3 flower{310.1, 1, 300};
  rocks.collide(*world, flower);
  EXPECT_EQ(flower.x, 310.1);
}

TEST_F(RocksTest, HorseCirclesUseTheirBand) {
  // A tree of scale 1 at y = 0: radius 0.4, height 9.
  scatter.put(kBroadleaf, 400, 0, 400, 1.0, 1);
  const Rocks rocks(scatter.source());
  struct Case {
    double lo, hi;
    bool pushed;
  } cases[] = {{0.8, 1.9, true}, {8.9, 10, true}, {9.1, 10, false}, {-3, -0.1, false}};
  for (const auto& c : cases) {
    Vec3 p{400.5, 0, 400};
    rocks.push_circle(*world, p, 0.3, c.lo, c.hi);
    EXPECT_EQ(p.x != 400.5, c.pushed) << c.lo;
    if (c.pushed) {
      EXPECT_NEAR(p.x, 400.7, 1e-12);
    }
  }
}

TEST_F(RocksTest, ScanWindow) {
  Rocks rocks(scatter.source());
  Vec3 mid{96, 0, 96};  // more than 4 from every border of chunk (1, 1)
  rocks.collide(*world, mid);
  EXPECT_EQ(scatter.asked, (std::vector<std::pair<double, double>>{{1, 1}}));
  scatter.asked.clear();
  Vec3 corner{126, 0, 130};  // near the corner of four chunks: rows outer
  rocks.collide(*world, corner);
  EXPECT_EQ(scatter.asked, (std::vector<std::pair<double, double>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}}));
  // Positions that are not finite, or absurdly far, scan nothing.
  scatter.asked.clear();
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
    Vec3 p{v, 0, 100};
    rocks.collide(*world, p);
    EXPECT_EQ(rocks.rock_top(*world, 100, v), std::nullopt);
  }
  EXPECT_TRUE(scatter.asked.empty());
}

// One model: a solid cylinder of radius 0.5, 2 units tall.
std::shared_ptr<const trunks::Trunks> one_trunk(double x, double z) {
  trunks::Profile p;
  p.slices = 8;
  p.radii.assign(8 * 32, 0.5f);
  trunks::TrunkPlace t;
  t.x = x;
  t.z = z;
  return std::make_shared<const trunks::Trunks>(std::vector<trunks::TrunkPlace>{t}, 12345,
                                                std::make_shared<const trunks::Profiles>(
                                                    std::vector<trunks::Profile>{p}));
}

TEST_F(RocksTest, TrunksPushAfterScatteredObjects) {
  Rocks rocks(scatter.source());
  Vec3 p{500.6, 0, 500};
  rocks.collide(*world, p);
  EXPECT_EQ(p.x, 500.6);  // no trunks set: nothing here
  rocks.set_trunks(one_trunk(500, 500), 1.65);
  rocks.collide(*world, p);
  EXPECT_NEAR(p.x, 500.8, 1e-12);
  Vec3 c{500.6, 0, 500};
  rocks.push_circle(*world, c, 0.23, 1.2, 2.1);
  EXPECT_NEAR(c.x, 500.73, 1e-12);
  rocks.set_trunks(nullptr, 1.65);
  Vec3 q{500.6, 0, 500};
  rocks.collide(*world, q);
  EXPECT_EQ(q.x, 500.6);
  EXPECT_FALSE(rocks.horse());
  rocks.set_horse(true);
  EXPECT_TRUE(rocks.horse());
}

TEST_F(RocksTest, OverTheWorldsOwnScatter) {
  // The first rock of the first chunks of this world that have one.
  std::optional<std::pair<std::pair<double, double>, world::ScatterItem>> found;
  for (double cz = 40; cz < 60 && !found; ++cz)
    for (double cx = 40; cx < 60 && !found; ++cx)
      for (const auto& it : world::scatter::scatter_chunk(*world, cx, cz))
        if (it.kind == kRock) {
          found = {{cx, cz}, it};
          break;
        }
  ASSERT_TRUE(found.has_value());
  const auto& [chunk, rock] = *found;
  Rocks rocks;
  const auto top = rocks.rock_top(*world, rock.x, rock.z);
  ASSERT_TRUE(top.has_value());
  EXPECT_GE(*top, rock.y + rock.scale * 0.95 - 1e-9);
  rocks.set_depleted(world::scatter::scatter_key(chunk.first, chunk.second, rock.id), true);
  const auto gone = rocks.rock_top(*world, rock.x, rock.z);
  EXPECT_TRUE(!gone.has_value() || *gone != *top);
}

}  // namespace
