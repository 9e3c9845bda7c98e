// The tree hash against Node's Math.sin, bit for bit, over 100,000 world
// positions as chunk records carry them (32-bit floats widened).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/scatter/placement.hpp"
#include "sim/world/random.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

TEST(TreeHashOracle, MatchesNodeOverOneHundredThousandPositions) {
  auto rng = world::random::mulberry32(0x5CA77E);
  std::vector<double> xz;
  // Edges and negative positions first, then the world at random.
  for (double v : {0.0, -0.0, 1.0, -1.0, 8192.0, -64.0, 0.5, 1e-7}) {
    xz.push_back(v);
    xz.push_back(v * 0.5);
  }
  while (xz.size() < 200000) {
    const float x = static_cast<float>(rng() * 8448 - 128);
    const float z = static_cast<float>(rng() * 8448 - 128);
    xz.push_back(x);
    xz.push_back(z);
  }
  const std::vector<double> want =
      test_support::run_node_doubles(std::string(ZELK_TEST_DIR) + "/oracle/tree_hash.js", "hash", xz);
  ASSERT_EQ(want.size(), xz.size() / 2);
  int wrong = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const double got = scene::scatter::tree_hash(xz[2 * i], xz[2 * i + 1]);
    if (!test_support::same_bits(got, want[i]) && ++wrong <= 5)
      ADD_FAILURE() << "at (" << xz[2 * i] << ", " << xz[2 * i + 1] << "): " << test_support::hex_bits(got)
                    << " against " << test_support::hex_bits(want[i]);
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
