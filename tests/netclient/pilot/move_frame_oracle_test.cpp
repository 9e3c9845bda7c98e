// The bytes of "move" frames for fixed walker states, checked against an
// established MessagePack package in Node (move_frame.mjs), which also
// computes the sent height on its own.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/pilot/pilot.hpp"
#include "netclient/protocol.hpp"
#include "sim/walker/constants.hpp"
#include "tables/tables.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

using pilot::Pilot;

const std::string kScript = std::string(ZELK_TEST_DIR) + "/move_frame.mjs";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rows fill this by position, so the order of the fields matters; a row of six numbers leaves the
// four flags false.
struct State {
  double x, y, z, yaw, ground, water;
  bool crouch = false, glide = false, climb = false, boating = false;
};

// Encodes every state here first, then hands all of them to one Node run and compares the frames
// by position, so both sides must keep the order of `states`.
TEST(MoveFrameOracle, FramesMatchThePackage) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  const State states[] = {
      {1234.5678, 20.25, 4321.125, -1.25, 20, 0},                      // walking
      {4096.5, 900.75, 100.125, 3.0001, 50.5, 0, false, true},         // gliding, height clamped
      {100, -3, 8191, 2, -2.5, 0, true, false, true},                  // whole numbers, crouching, climbing
      {777.7, -0.25, 888.8, 0.5, -6, 0, false, false, false, true},    // in the canoe
      {kNaN, 10, 10, kInf, 0, 0},                                      // not numbers
      {65536, 200, 255.5, 1e-300, 190, 3.5},                           // wider integer forms
      {5000.000001, -40, 128, 7.25, 12.75, 13.5},                      // held up from far below
  };
  const double swim = walker::k().swim_depth;
  const double ceiling = tables::tables().survival.GLIDE.ceiling;
  std::string lines;
  std::vector<std::string> ours;
  const auto now = Pilot::Clock::time_point{std::chrono::seconds(1)};
  for (const State& s : states) {
    // A new Pilot for each row, so that no flag or position carries over from the row before.
    Pilot p(s.x, s.y, s.z, s.yaw);
    p.walker.crouching = s.crouch;
    p.walker.gliding = s.glide;
    p.walker.climbing = s.climb;
    p.walker.boating = s.boating;
    auto m = p.move_message(now, s.ground, s.water);
    ASSERT_TRUE(m);
    ours.push_back(test_support::to_hex(protocol::room_data("move", *m)));
    // Eight numbers open each line, in the order listed here. They go through hex_bits rather than
    // as decimal text because the rows include NaN, infinity and 1e-300. The last is the ceiling
    // that applies: the table's for the gliding row, kWalkCeiling for the others.
    for (double v : {s.x, s.y, s.z, s.yaw, s.ground, s.water, swim, s.glide ? ceiling : Pilot::kWalkCeiling}) {
      lines += test_support::hex_bits(v) + ' ';
    }
    // Three flags close the line; boating is set on the walker but not passed on.
    lines += std::string(s.crouch ? "1" : "0") + ' ' + (s.glide ? "1" : "0") + ' ' + (s.climb ? "1" : "0") + '\n';
  }
  const test_support::TempDir dir("move_frame");
  const auto result = test_support::run_node(kScript, {dir.write("states.txt", lines).string()});
  ASSERT_TRUE(result);
  const auto theirs = test_support::split(result.output, '\n');
  // More pieces than states are accepted, as a closing newline can leave an empty one; fewer would
  // send theirs[i] out of range.
  ASSERT_GE(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "state " << i;
}

}  // namespace
