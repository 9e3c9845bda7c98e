// The effect random stream against a BigInt reference run by Node.
#include "crowd/fx/random.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/node_oracle.hpp"

namespace {

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

TEST(Random, AgreesWithBigIntReference) {
  ASSERT_FALSE(test_support::find_node().empty()) << "node not found";
  // A fresh stream (state 0 takes the start constant), the start constant
  // itself, single high and low bits, all ones and an arbitrary word.
  const std::vector<std::pair<uint64_t, int>> runs = {
      {0, 5000}, {fx::Random::kStart, 50}, {1, 200}, {uint64_t{1} << 63, 200}, {~uint64_t{0}, 200},
      {0x0123456789abcdefull, 500}};
  std::ostringstream input;
  for (auto [state, count] : runs) input << hex(state) << ' ' << count << '\n';
  const auto run = test_support::run_node(std::string(ZELK_TEST_DIR) + "/random_ref.js", {}, input.str());
  ASSERT_TRUE(run);

  std::istringstream lines(run.output);
  std::size_t mismatches = 0;
  for (auto [state, count] : runs) {
    fx::Random r(state);
    for (int i = 0; i < count; ++i) {
      std::string want_state;
      uint64_t want_top = 0;
      ASSERT_TRUE(lines >> want_state >> want_top) << "node output ended early";
      const float draw = r.next();
      const bool same = hex(r.state()) == want_state && draw == static_cast<float>(want_top) * 0x1p-24f;
      if (!same && ++mismatches <= 10)
        ADD_FAILURE() << "from " << hex(state) << " draw " << i << ": state " << hex(r.state()) << " value "
                      << draw << ", node " << want_state << ' ' << want_top;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
