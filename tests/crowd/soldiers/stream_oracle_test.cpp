// The battle soldiers' seeding (MurmurHash3 finaliser) and random stream
// (32-bit xorshift) against a JavaScript reference run by Node.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "crowd/soldiers/battle.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

using soldiers::battle::seed_soldier;
using soldiers::battle::Stream;

TEST(SoldierStream, AgreesWithJavaScript) {
  ASSERT_FALSE(test_support::find_node().empty()) << "node not found";
  // Only the low 32 bits of a seed reach seed_soldier: 2^32 + 5 becomes 5, INT64_MIN becomes 0,
  // and both -1 and INT64_MAX become 4294967295.
  const std::vector<int64_t> seeds = {0, 1, -1, 7, 2147483648ll, (int64_t{1} << 32) + 5, 123456789, -987654321,
                                      INT64_MAX, INT64_MIN};
  const std::vector<uint32_t> serials = {0, 1, 2, 199, 11999, 49999};
  constexpr int kDraws = 40;
  // One Node run answers all 10 * 6 = 60 cases, so the loops below must visit seeds and serials in
  // this same order.
  std::ostringstream input;
  for (int64_t seed : seeds) {
    for (uint32_t serial : serials) input << seed << ' ' << serial << ' ' << kDraws << '\n';
  }
  const auto run = test_support::run_node(std::string(ZELK_TEST_DIR) + "/stream_ref.js", {}, input.str());
  ASSERT_TRUE(run);

  std::istringstream lines(run.output);
  int mismatches = 0;
  for (int64_t seed : seeds) {
    for (uint32_t serial : serials) {
      uint32_t want_first = 0;
      ASSERT_TRUE(lines >> want_first) << "node output ended early";
      const uint32_t first = seed_soldier(static_cast<uint32_t>(static_cast<uint64_t>(seed)), serial);
      // The count goes up on every mismatch, but only the first ten are printed.
      if (first != want_first && ++mismatches <= 10) {
        ADD_FAILURE() << "seed " << seed << " serial " << serial << ": " << first << ", node " << want_first;
      }
      // The stream starts from the C++ seed, so a wrong seed normally shows up in its draws too.
      Stream r{first};
      for (int i = 0; i < kDraws; ++i) {
        uint32_t want_state = 0;
        std::string want_u;
        ASSERT_TRUE(lines >> want_state >> want_u);
        // Copied before next() advances r, so state and u come from the same draw and r moves one
        // step per pass.
        Stream copy = r;
        const uint32_t state = r.next();
        const float u = copy.uniform();
        // Compared exactly, without tolerance: the float is widened to double, which loses
        // nothing.
        if ((state != want_state || static_cast<double>(u) != std::strtod(want_u.c_str(), nullptr)) &&
            ++mismatches <= 10) {
          ADD_FAILURE() << "seed " << seed << " serial " << serial << " draw " << i << ": " << state << ' ' << u
                        << ", node " << want_state << ' ' << want_u;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
