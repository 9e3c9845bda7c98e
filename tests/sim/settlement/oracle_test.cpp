// Checks the settlement geometry and economy step against V8: node runs the
// server's formulas over the same inputs and every result must agree bit for
// bit (any NaN equals any NaN; zeros compare with their sign).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sim/settlement/buildings.hpp"
#include "sim/settlement/keep.hpp"
#include "sim/settlement/levels.hpp"
#include "sim/settlement/placement.hpp"
#include "tests/support/node_oracle.hpp"

namespace settlement {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using test_support::same_bits;

class SettlementOracle : public testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to start a
  // missing node.
  void SetUp() override { ASSERT_FALSE(test_support::find_node().empty()) << "node is needed for the oracle tests"; }

  // The mode picks the formula in the script. Records travel as one flat list of doubles, so the
  // order in which a test appends its fields must match the order the script reads.
  static std::vector<double> run(const std::string& mode, const std::vector<double>& input) {
    return test_support::run_node_doubles(std::string(ZELK_TEST_DIR) + "/geometry_oracle.js", mode, input);
  }

  // Compares `ours` with node's answers for the same records.
  void expect_same(const std::string& mode, const std::vector<double>& input, const std::vector<double>& ours) {
    const auto theirs = run(mode, input);
    // A wrong count leaves this helper before the indexing below can run past the end of theirs.
    // ASSERT returns from the helper only, so a test with several modes still compares the others.
    ASSERT_EQ(theirs.size(), ours.size()) << mode;
    int shown = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      if (!same_bits(ours[i], theirs[i]) && shown++ < 10)
        ADD_FAILURE() << mode << " value " << i << ": ours " << ours[i] << ", node " << theirs[i];
    }
  }

  // GoogleTest builds a new fixture for each test, so each one starts from this seed and extra
  // draws in one test do not shift the inputs of another.
  std::mt19937_64 rng_{20240611};
  double any(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  // Both ends are included, unlike any(), which leaves out hi. The result is a double because the
  // records hold nothing else.
  double whole(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
};

TEST_F(SettlementOracle, DockCornersFramesAndWallGeometry) {
  std::vector<double> dock_in, dock_out, frame_in, frame_out, box_in, box_out, dist_in, dist_out;
  const double specials[] = {0, -0.0, 0.39269908169872414, -1.5707963267948966, 3.141592653589793, kNaN, kInf};
  for (int i = 0; i < 400; ++i) {
    // The periods 7, 5, 11 and 13 share no factor, so the odd cases meet in varying combinations:
    // gx and gz are both fractional at i = 0, 35, 70 and so on, while record 0 also has a
    // fractional turn and zero length.
    const double gx = i % 7 == 0 ? any(-1e6, 1e6) : whole(-50, 4200);
    const double gz = i % 5 == 0 ? any(-1e6, 1e6) : whole(-50, 4200);
    const double rot = i % 11 == 0 ? any(-5, 5) : whole(-3, 7);
    // The bound 7 is the size of specials and has to change with it.
    const double angle = i < 7 ? specials[i] : any(-7, 7);
    const double len = i % 13 == 0 ? 0 : any(-3, 20);

    dock_in.insert(dock_in.end(), {gx, gz, rot, angle});
    for (const XZ& p : dock_corners(gx, gz, rot, angle)) dock_out.insert(dock_out.end(), {p.x, p.z});

    frame_in.insert(frame_in.end(), {gx, gz, rot, angle});
    const keep::Frame f = keep::Frame::of(gx, gz, rot, angle);
    frame_out.insert(frame_out.end(), {f.x, f.z, f.yaw});

    // Zero lengths and non-finite angles are left out of the box comparison only; wall_distance
    // below still gets them. The box lists are therefore shorter than the others, which is fine
    // because each mode is compared by itself.
    if (len != 0 && std::isfinite(angle)) {
      box_in.insert(box_in.end(), {gx, gz, angle, len});
      Placed wall;
      wall.kind = BuildingType::kWall;
      wall.gx = gx;
      wall.gz = gz;
      wall.angle = angle;
      wall.len = len;
      const Rect r = placed_rect(wall);
      box_out.insert(box_out.end(), {r.x0, r.z0, r.x1, r.z1});
    }

    // Cells are doubled to get world coordinates, and the offset keeps the point within 20 of the
    // wall's position on each axis, so the distances stay small enough for the wall's angle and
    // length to matter.
    const double px = gx * 2 + any(-20, 20), pz = gz * 2 + any(-20, 20);
    dist_in.insert(dist_in.end(), {px, pz, gx, gz, angle, len});
    dist_out.push_back(wall_distance(px, pz, gx, gz, angle, len));
  }
  expect_same("dock", dock_in, dock_out);
  expect_same("frame", frame_in, frame_out);
  expect_same("wallbox", box_in, box_out);
  expect_same("walldist", dist_in, dist_out);
}

TEST_F(SettlementOracle, WallCost) {
  std::vector<double> in = {0, -0.0, 2, 2.01, 2.02, 2.03, 15.98, 16, 16.03, -5, kNaN, kInf};
  for (int i = 0; i < 200; ++i) in.push_back(any(0, 17));
  std::vector<double> out;
  for (double len : in) out.push_back(wall_cost(len));
  expect_same("wallcost", in, out);
}

TEST_F(SettlementOracle, EconomyStep) {
  std::vector<double> in, out;
  for (int i = 0; i < 500; ++i) {
    const double level = whole(0, 3);
    Counts counts{};
    counts[BuildingType::kHut] = whole(0, 12);
    counts[BuildingType::kLonghouse] = whole(0, 4);
    counts[BuildingType::kFarm] = whole(0, 6);
    counts[BuildingType::kDock] = whole(0, 2);
    counts[BuildingType::kStorage] = whole(0, 5);
    counts[BuildingType::kMarket] = whole(0, 1);
    // The zero cases overlap at different periods. Record 0 has no citizens, no food, no work and
    // a long time step all at once; record 9 has no citizens but does work.
    double citizens = i % 9 == 0 ? 0 : any(0, 70);
    Resources store{i % 7 == 0 ? 0 : any(0, 400), any(0, 400), any(0, 400)};
    const Resources income{any(0, 90), any(0, 90), any(0, 90)};
    const bool working = i % 4 != 0;
    const double dt = i % 10 == 0 ? any(0, 86400) : any(0, 2);
    const double markets = whole(0, 3);

    // The 17 inputs must be recorded before the step runs, because store and citizens are read
    // again afterwards as results. Recording them later would hand node the already advanced
    // state.
    in.insert(in.end(), {level, counts[BuildingType::kHut], counts[BuildingType::kLonghouse],
                         counts[BuildingType::kFarm], counts[BuildingType::kDock], counts[BuildingType::kStorage],
                         counts[BuildingType::kMarket], citizens, store.food, store.wood, store.stone, income.food,
                         income.wood, income.stone, working ? 1.0 : 0.0, dt, markets});
    const EconomyStep step =
        simulate_settlement(store, citizens, counts, income, working, dt, level, markets);
    // Eight results per record: the four updated amounts first, then the derived figures of the
    // step.
    out.insert(out.end(), {store.food, store.wood, store.stone, citizens, step.cap, step.housing, step.farmers,
                           step.gatherers});
  }
  expect_same("economy", in, out);
}

}  // namespace
}  // namespace settlement
