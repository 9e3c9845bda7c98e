// The settlement panel's number texts and rounding against V8: node writes
// the level texts, checklists, housing, storage, claim costs and too-steep
// texts from the same game data, and every one must match exactly (numbers
// bit for bit).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sim/js/text.hpp"
#include "tests/sim/settle_view/fixture.hpp"
#include "tests/support/node_oracle.hpp"

namespace settle {
namespace {

using namespace settle::test;
using settlement::Counts;

// A result number as the oracle writes it: its bits, "nan" for any NaN.
std::string hex_bits(double x) { return std::isnan(x) ? "nan" : test_support::hex_bits(x); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class SettleOracle : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(test_support::find_node().empty()) << "node is needed for the oracle tests"; }

  // Node's answer lines for input lines of doubles.
  static std::vector<std::string> run(const std::string& mode, const std::vector<std::vector<double>>& cases) {
    std::string input;
    for (const auto& c : cases) {
      for (size_t i = 0; i < c.size(); ++i) input += (i ? " " : "") + test_support::hex_bits(c[i]);
      input += '\n';
    }
    const auto out = test_support::run_node(std::string(ZELK_TEST_DIR) + "/oracle.js", {mode}, input);
    std::vector<std::string> lines;
    for (const auto piece : test_support::split(out.output, '\n'))
      if (!piece.empty()) lines.emplace_back(piece);
    return lines;
  }

  static void expect_same(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
    ASSERT_EQ(ours.size(), theirs.size());
    int shown = 0;
    for (size_t i = 0; i < ours.size(); ++i)
      if (ours[i] != theirs[i] && shown++ < 10) ADD_FAILURE() << "case " << i << "\n ours: " << ours[i] << "\n node: " << theirs[i];
  }
};

TEST_F(SettleOracle, LevelTextsChecklistsAndStorage) {
  std::vector<Counts> counts(8, Counts{});
  counts[1][3] = 1;
  counts[2][3] = 2;
  counts[2][1] = 1;
  counts[3][3] = 0.5;
  counts[4] = {3, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  counts[5][3] = -1;
  counts[6][3] = 1e21;
  counts[6][12] = 2.5;
  counts[7][3] = kNaN;

  const double targets[] = {1, 2, 3, 4, 9};
  const double level_list[] = {0, -0.0, 1, 2, 3, 4, -1, 1.5, kNaN, 8};
  const double citizens[] = {0, 3, 4.9, 6, 13.999, 14, 27, 1e21, -2, kNaN};
  const double foods[] = {0, 20, 49.5, 50, 1e-7, 80.25, -3, kNaN, kInf};

  std::vector<std::vector<double>> cases;
  std::vector<std::string> ours;
  for (const Counts& c : counts)
    for (double t : targets)
      for (double l : level_list)
        for (double cit : citizens)
          for (double f : foods) {
            // Keep the grid to one target per level but the next one.
            if (!(t == l + 1) && t != 9) continue;
            std::vector<double> row = {t, l, cit, f};
            row.insert(row.end(), c.begin(), c.end());
            cases.push_back(row);

            const Levels lv = levels(l, cit, c, f);
            std::string needs, list;
            for (const auto& n : lv.needs) needs += (needs.empty() ? "" : ";") + n;
            for (const auto& k : lv.checklist)
              list += (list.empty() ? "" : ";") + k.label + ":" + hex_bits(k.have) + ":" + hex_bits(k.need) + ":" +
                      (k.done ? "1" : "0");
            ours.push_back(level_short(t, l, cit, c, f) + "|" + needs + "|" + list + "|" + hex_bits(lv.housing) +
                           "|" + hex_bits(lv.storage));
          }
  ASSERT_GT(cases.size(), 1000u);
  expect_same(ours, run("economy", cases));
}

TEST_F(SettleOracle, ClaimCosts) {
  std::vector<std::vector<double>> cases;
  std::vector<std::string> ours;
  for (double mine : {0.0, 1.0, 2.0, 3.0, 7.0, 40.0, 1591.0})
    for (double growth : {1.0, 2.0, 4.0, 0.25, 0.3, 1.5, 2.25, 6.25, 0.0, -1.0, kNaN, 1e300}) {
      for (bool has : {true, false}) {
        cases.push_back({mine, growth, has ? 1.0 : 0.0});
        const ClaimCost c = claim_cost(mine, has ? std::optional<double>(growth) : std::nullopt);
        ours.push_back(hex_bits(c.food) + " " + hex_bits(c.wood) + " " + hex_bits(c.stone));
      }
    }
  expect_same(ours, run("cost", cases));
}

// A wall laid on one raised point of level ground at 5 reports the drop
// (the raised height less 5) with one decimal, as toFixed writes it.
TEST_F(SettleOracle, TooSteepTexts) {
  std::vector<std::vector<double>> cases;
  std::vector<std::string> ours;
  for (double h : {8.05, 8.15, 8.25, 8.35, 8.45, 8.0000001, 8.95, 13.45, 12.25, 1005.05, 1e21, 1e22}) {
    Scene s;
    s.ground([h](double x, double z) { return x == 21 && z == 25 ? h : 5.0; });
    s.tile("0,0", "r1");
    const Ghost g = ghost_in(s.view(), settlement::BuildingType::kWall, 0, 21, 25, 0);
    ours.push_back(g.problem);
    cases.push_back({h - 5});
  }
  expect_same(ours, run("steep", cases));
}

}  // namespace
}  // namespace settle
