// Settlement names against the published examples and against Node running
// the same rule over many seeds and numbers (integers, fractions, negatives,
// values past 2^31 and 2^32, NaN and infinities).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/settlement/names.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SettlementName, PublishedExamples) {
  EXPECT_EQ(settlement::settlement_name(0, 0), "Hazelley");
  EXPECT_EQ(settlement::settlement_name(1, 0), "Highfell");
  // Stable for the same inputs.
  EXPECT_EQ(settlement::settlement_name(123456, 7), settlement::settlement_name(123456, 7));
}

std::string find_node() {
  if (fs::exists("/usr/bin/node")) return "/usr/bin/node";
  if (const char* path = std::getenv("PATH")) {
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':'))
      if (!dir.empty() && fs::exists(fs::path(dir) / "node")) return (fs::path(dir) / "node").string();
  }
  return {};
}

std::string js_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

TEST(SettlementName, AgreesWithNode) {
  const std::string node = find_node();
  ASSERT_FALSE(node.empty()) << "node not found";
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::pair<double, double>> cases;
  const double specials[] = {0.0,   -0.0,        1.0,         -1.0,   0.5,          -0.5,
                             2.5,   2147483647,  2147483648,  -2147483648, -2147483649,
                             4294967295, 4294967296, 4294967297, 1e20, -1e20, 9007199254740993.0,
                             std::nan(""), inf, -inf, 1.5e-300};
  for (double a : specials)
    for (double b : specials) cases.emplace_back(a, b);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> seed(0, 0xffffffffLL);
  std::uniform_int_distribution<int64_t> num(-5, 500);
  std::uniform_real_distribution<double> wide(-1e12, 1e12);
  for (int i = 0; i < 3000; ++i) {
    cases.emplace_back(static_cast<double>(seed(rng)), static_cast<double>(num(rng)));
    cases.emplace_back(wide(rng), wide(rng) / 1e3);
  }

  const fs::path dir = fs::temp_directory_path();
  const fs::path in = dir / ("zelk_names_in_" + std::to_string(::getpid()));
  const fs::path out = dir / ("zelk_names_out_" + std::to_string(::getpid()));
  {
    std::ofstream f(in);
    for (auto [a, b] : cases) f << js_text(a) << ' ' << js_text(b) << '\n';
  }
  const std::string script = std::string(ZELK_TEST_DIR) + "/names_oracle.js";
  const std::string cmd =
      "'" + node + "' '" + script + "' < '" + in.string() + "' > '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out);
  std::string line;
  std::size_t i = 0, mismatches = 0;
  while (std::getline(f, line) && i < cases.size()) {
    auto [a, b] = cases[i++];
    const std::string mine = settlement::settlement_name(a, b);
    if (mine != line && ++mismatches <= 10)
      ADD_FAILURE() << "seed " << js_text(a) << " n " << js_text(b) << ": " << mine << " vs node "
                    << line;
  }
  EXPECT_EQ(i, cases.size());
  EXPECT_EQ(mismatches, 0u);
  fs::remove(in);
  fs::remove(out);
}

}  // namespace
