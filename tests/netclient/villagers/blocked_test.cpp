// The blocked-ground index answers exactly what testing every rectangle and
// wall run in turn answers, for sane and hostile records alike.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "netclient/villagers/blocked.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace blocked_test_unit {

namespace {

using villagers_net::Blocked;
using villagers_net::Rect;
using villagers_net::Wall;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The plain scan the index stands in for.
bool scan_at(const std::vector<Rect>& rects, const std::vector<Wall>& walls, double x, double z) {
  for (const Rect& r : rects)
    if (r.x0 <= x && x <= r.x1 && r.z0 <= z && z <= r.z1) return true;
  for (const Wall& w : walls)
    if (settlement::wall_distance(x, z, w.gx, w.gz, w.angle, w.len) < 0.8) return true;
  return false;
}

bool scan_built_over(const std::vector<Rect>& rects, double x, double z) {
  for (const Rect& r : rects)
    if (r.x0 - 0.5 <= x && x <= r.x1 + 0.5 && r.z0 - 0.5 <= z && z <= r.z1 + 0.5) return true;
  return false;
}

TEST(Blocked, EdgesCountAndWallsReachBelowPointEight) {
  Blocked b;
  // A wall run along +x from (40, 40) for 10 m (grid cells are 2 m).
  b.assign({{10, 10, 14, 16}}, {{20, 20, 0, 10}});
  EXPECT_TRUE(b.at(10, 10));
  EXPECT_TRUE(b.at(14, 16));
  EXPECT_FALSE(b.at(std::nextafter(14.0, 15.0), 12));
  EXPECT_TRUE(b.built_over(14.5, 16.5));
  EXPECT_FALSE(b.built_over(std::nextafter(14.5, 15.0), 12));
  EXPECT_FALSE(b.built_over(45, 40)) << "wall runs build nothing over";

  EXPECT_TRUE(b.at(45, 40.79));
  EXPECT_FALSE(b.at(45, 40.81));
  EXPECT_TRUE(b.at(50.5, 40)) << "past the end, within reach";
  EXPECT_FALSE(b.at(50.81, 40));
  EXPECT_FALSE(b.at(kNaN, 40));
  EXPECT_FALSE(b.at(kInf, 40));
}

TEST(Blocked, AgreesWithAPlainScan) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> pos(0, 400), size(0.3, 24), unit(0, 1);
  std::vector<Rect> rects;
  std::vector<Wall> walls;
  for (int i = 0; i < 300; ++i) {
    const double x = pos(rng), z = pos(rng);
    rects.push_back({x, z, x + size(rng), z + size(rng)});
  }
  for (int i = 0; i < 60; ++i) walls.push_back({pos(rng) / 2, pos(rng) / 2, unit(rng) * 7 - 1, 16 * unit(rng)});
  // Records a hostile state can hold: inside out, thin, NaN, infinite,
  // huge and far; runs whose ends are not numbers or lie far away.
  rects.push_back({50, 50, 49, 60});
  rects.push_back({50.2, 50, 50, 60});  // inside out by less than the margin
  rects.push_back({70, 70, 70, 70});
  rects.push_back({kNaN, 0, 10, 10});
  rects.push_back({-kInf, 100, kInf, 100.25});
  rects.push_back({-1e9, 300, 1e9, 301});
  rects.push_back({0, 200, 100, 210});  // wider than the grid files
  rects.push_back({2e6, 2e6, 2e6 + 5, 2e6 + 5});
  rects.push_back({kInf, kInf, kInf, kInf});
  walls.push_back({10, 10, kNaN, 5});
  walls.push_back({10, 10, 0.5, kInf});
  walls.push_back({1e7, 0, 0, 8});
  walls.push_back({-5, 190, 0.1, 1e5});
  walls.push_back({kInf, 0, 0, 3});
  walls.push_back({80, 80, 1.0, 0});

  Blocked b;
  b.assign(rects, walls);
  ASSERT_EQ(b.rects().size(), rects.size());
  ASSERT_EQ(b.walls().size(), walls.size());

  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 40000; ++i) points.emplace_back(pos(rng) * 1.05 - 10, pos(rng) * 1.05 - 10);
  // Points on rectangle edges, their grown edges and cell borders.
  for (const Rect& r : rects) {
    points.emplace_back(r.x0, r.z0);
    points.emplace_back(r.x1, r.z1);
    points.emplace_back(r.x0 - 0.5, r.z1 + 0.5);
    points.emplace_back(std::nextafter(r.x0 - 0.5, -kInf), r.z0);
  }
  for (double v = 0; v <= 400; v += Blocked::kCell) {
    points.emplace_back(v, 100.1);
    points.emplace_back(std::nextafter(v, -kInf), 300.5);
  }
  for (double v : {kNaN, kInf, -kInf, 2e6 + 1, 1e300}) {
    points.emplace_back(v, 100.1);
    points.emplace_back(v, v);
    points.emplace_back(5, v);
  }
  for (const auto& [x, z] : points) {
    ASSERT_EQ(b.at(x, z), scan_at(rects, walls, x, z)) << x << ", " << z;
    ASSERT_EQ(b.built_over(x, z), scan_built_over(rects, x, z)) << x << ", " << z;
  }
}

}  // namespace

}  // namespace blocked_test_unit
