// Checks the street and road planners' arithmetic against V8: node runs the
// server's formulas over random inputs and every result must agree bit for
// bit (any NaN equals any NaN; zeros compare with their sign).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sim/settlement/layout.hpp"
#include "sim/settlement/roads.hpp"
#include "tests/sim/settlement/fake_terrain.hpp"
#include "tests/support/node_oracle.hpp"

namespace settlement {
namespace {

using test_support::same_bits;

// A deterministic stream of doubles in [0, 1).
class Random {
 public:
  // Steps a 64-bit linear congruential generator, whose unsigned overflow is well defined. The top
  // 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and 1 is never returned.
  // Unlike the standard distributions, this gives the same stream with every standard library.
  double next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state_ >> 11) * 0x1p-53;
  }
  double in(double lo, double hi) { return lo + next() * (hi - lo); }
  // Gives 0 to n - 1, but also 0 when n is 0, so a caller must check for an empty list before
  // using the result as an index.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() * static_cast<double>(n)); }

 private:
  uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

class RoadsOracle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(test_support::find_node().empty()) << "node is needed for the oracle tests"; }

  static std::vector<double> run(const std::string& mode, const std::vector<double>& input) {
    return test_support::run_node_doubles(std::string(ZELK_TEST_DIR) + "/roads_oracle.js", mode, input);
  }
};

// Compares two arrays, reporting the first few differences.
void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
  // Stops here on a size mismatch, as the loop indexes want by the size of got.
  ASSERT_EQ(got.size(), want.size());
  int failures = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!same_bits(got[i], want[i]) && ++failures <= 10) {
      // Hexadecimal output shows the exact value, so a difference in the last bit is visible where
      // rounded decimals would look equal.
      ADD_FAILURE() << std::hexfloat << "index " << i << ": got " << got[i] << ", V8 " << want[i];
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(RoadsOracle, StreetReach) {
  Random rnd;
  std::vector<double> input, got;
  for (int c = 0; c < 400; ++c) {
    layout::VillagePlan plan;
    // Zero to five streets, so empty plans are covered as well.
    const std::size_t streets = rnd.below(6);
    input.push_back(static_cast<double>(streets));
    for (std::size_t s = 0; s < streets; ++s) {
      layout::Road r;
      // A parent is always an earlier street, which rules out cycles; the first street never has
      // one.
      if (s > 0 && rnd.next() < 0.6) r.parent = rnd.below(s);
      if (r.parent && rnd.next() < 0.9) r.at = rnd.in(0, 100);
      r.main = !r.parent;
      const std::size_t n = rnd.below(12);
      // Streets round a small village, sometimes with repeated points.
      double x = rnd.in(-40, 40), z = rnd.in(-40, 40), len = 0;
      for (std::size_t i = 0; i < n; ++i) {
        // One step in ten stays in place and so repeats the previous point, while len still grows
        // below. The lens are therefore not the true distances along the street, and the planner's
        // arithmetic must take them as given.
        if (rnd.next() < 0.9) {
          x += rnd.in(-4, 4);
          z += rnd.in(-4, 4);
        }
        r.points.push_back({x, z});
        r.lens.push_back(len);
        len += rnd.next() < 0.8 ? 2.5 : rnd.in(0, 5);
      }
      input.push_back(r.parent ? static_cast<double>(*r.parent) : -1.0);
      // The flag is sent separately because a missing position is written as 0.0, which could also
      // be a real position. A street can have a parent and still lack one.
      input.push_back(r.at ? 1.0 : 0.0);
      input.push_back(r.at.value_or(0.0));
      // Counts go before their lists, so the script can split the flat stream into streets and
      // points.
      input.push_back(static_cast<double>(n));
      for (std::size_t i = 0; i < n; ++i) {
        input.push_back(r.points[i].x);
        input.push_back(r.points[i].z);
        input.push_back(r.lens[i]);
      }
      // The street is moved away only after its fields have been copied into the input; reading r
      // after this would be wrong.
      plan.roads.push_back(std::move(r));
    }
    std::vector<layout::Point> points;
    const std::size_t np = rnd.below(10);
    input.push_back(static_cast<double>(np));
    for (std::size_t i = 0; i < np; ++i) {
      // Some points exactly on street points, the rest scattered.
      layout::Point p{rnd.in(-60, 60), rnd.in(-60, 60)};
      if (!plan.roads.empty() && rnd.next() < 0.2) {
        const auto& r = plan.roads[rnd.below(plan.roads.size())];
        if (!r.points.empty()) p = r.points[rnd.below(r.points.size())];
      }
      points.push_back(p);
      input.push_back(p.x);
      input.push_back(p.z);
    }
    const auto reach = layout::road_reach(plan, points);
    got.insert(got.end(), reach.begin(), reach.end());
  }
  expect_same(got, run("reach", input));
}

TEST_F(RoadsOracle, SmoothingAndResampling) {
  Random rnd;
  std::vector<double> input, got;
  for (int c = 0; c < 300; ++c) {
    const std::size_t n = rnd.below(30);
    std::vector<roads::RoadPoint> path;
    // A walk over 8 m cells, as the search leaves it, or a free polyline.
    // Some near the origin, where a rounding of the step is not lost in the
    // rounding of the sum.
    const bool near = c % 3 == 0;
    // The starting cell is whole, so with the offsets x0 and z0 a cell walk stays on an 8 m
    // lattice. The choice of near runs on a period of 3 and the kind of walk on 2, so all four
    // combinations occur.
    double col = near ? 0 : std::floor(rnd.in(0, 1000)), row = near ? 0 : std::floor(rnd.in(0, 1000));
    const double x0 = near ? rnd.in(-1, 1) : rnd.in(-200, 8000), z0 = near ? rnd.in(-1, 1) : rnd.in(-200, 8000);
    input.push_back(static_cast<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
      path.push_back({col * 8 + x0, row * 8 + z0});
      input.push_back(path.back().x);
      input.push_back(path.back().z);
      if (c % 2 == 0) {
        // Each axis moves by -1, 0 or 1, so a walk can also stay in the same cell and repeat a
        // point.
        col += static_cast<double>(rnd.below(3)) - 1;
        row += static_cast<double>(rnd.below(3)) - 1;
      } else {  // any polyline, not only cell walks
        col += rnd.in(-1.5, 1.5);
        row += rnd.in(-1.5, 1.5);
      }
    }
    // The empty check is needed because front() and back() are undefined on an empty vector. The
    // ends lie up to 4 from the ends of the path, or up to 6 from each other per axis when there
    // is no path. Braces evaluate from left to right, which keeps the order of the draws fixed.
    const roads::RoadPoint a{path.empty() ? x0 : path.front().x + rnd.in(-4, 4),
                             path.empty() ? z0 : path.front().z + rnd.in(-4, 4)};
    const roads::RoadPoint b{path.empty() ? x0 + rnd.in(-6, 6) : path.back().x + rnd.in(-4, 4),
                             path.empty() ? z0 + rnd.in(-6, 6) : path.back().z + rnd.in(-4, 4)};
    for (double v : {a.x, a.z, b.x, b.z}) input.push_back(v);
    const auto road = roads::detail::shape(path, a, b);
    // The length goes first, so a road with one point too many differs at its own count and not
    // only in later coordinates.
    got.push_back(static_cast<double>(road.size()));
    for (const auto& p : road) {
      got.push_back(p.x);
      got.push_back(p.z);
    }
  }
  expect_same(got, run("shape", input));
}

TEST_F(RoadsOracle, EllipseMargin) {
  Random rnd;
  std::vector<double> input, got;
  for (int c = 0; c < 5000; ++c) {
    const double ax = rnd.in(0, 8192), az = rnd.in(0, 8192);
    double bx = rnd.in(0, 8192), bz = rnd.in(0, 8192);
    // Both conditions hold at every 35th case, where the two ends coincide and their distance is
    // zero. The replaced values were already drawn, so the stream is the same for the cases that
    // follow.
    if (c % 5 == 0) bx = ax;  // equal ends and axis-aligned ends too
    if (c % 7 == 0) bz = az;
    for (double v : {ax, az, bx, bz}) input.push_back(v);
    // The final 8 is not part of the input, so the script has to use the same number; changing it
    // here alone makes the comparison fail.
    got.push_back(roads::detail::ellipse_margin(ax, az, bx, bz, 8));
  }
  expect_same(got, run("ellipse", input));
}

TEST_F(RoadsOracle, ProbeHeadings) {
  Random rnd;
  // Level ground and ownership everywhere keep the surroundings from influencing the outcome,
  // which leaves the seed as the only thing that varies.
  const FakeTerrain flat([](double, double) { return 1.0; });
  const layout::Owned all = [](double, double) { return true; };
  std::vector<double> input, got;
  // Values beyond 32 bits, a fraction, -0.0 and NaN are where a plain C++ cast and JavaScript's
  // integer conversion part: JavaScript wraps modulo 2^32 and turns NaN into 0, while an
  // out-of-range cast in C++ is undefined.
  std::vector<double> seeds{0, 1, -1, 4294967295.0, 4294967296.0 + 5, 2147483648.0, 1e20, 0.5, -0.0,
                            std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 200; ++i) seeds.push_back(std::floor(rnd.in(0, 1e6)));
  for (double seed : seeds) {
    input.push_back(seed);
    // Only the headings are compared; the cost is left out.
    for (const auto& [a, cost] : layout::probe_directions(flat, all, 0, 0, seed)) got.push_back(a);
  }
  expect_same(got, run("headings", input));
}

}  // namespace
}  // namespace settlement
