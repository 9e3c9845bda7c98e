// A script that starts the network session every frame while the server's
// name gets no answer from DNS: each start drops a session still looking the
// name up, which has no room to leave, so its network thread ends at once
// instead of waiting out the lookup's 15 s. The DNS server that never
// answers is real (net_start_child, in namespaces of its own); the test is
// skipped where the system refuses namespaces.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_command.hpp"

namespace {

// Runs net_start_child with `args`; its "key: value" lines.
std::map<std::string, std::string> child(std::vector<std::string> args) {
  args.insert(args.begin(), ZELK_START_CHILD);
  return test_support::program_lines(args);
}

using test_support::number;

// 300 starts, one every 5 ms frame: half a second after the last, the
// network threads of the 299 dropped sessions have ended; the last one
// still looks its name up, and one lookup thread serves them all.
TEST(StartEveryFrame, DroppedSessionsThatNeverJoinedLeaveNoThreadBehind) {
  auto r = child({"300", "5"});
  if (r.contains("skip")) GTEST_SKIP() << "no namespaces here: " << r["skip"];
  EXPECT_EQ(r["phase"], "connecting: signing in");
  const double net = number(r["net_threads"]);
  EXPECT_GE(net, 1) << "the session started last is still looking its name up";
  EXPECT_LE(net, 4) << "\"zelk-net\" threads half a second after the last start";
  EXPECT_EQ(r["lookup_threads"], "1");
  std::printf("300 starts in %.0f ms; 0.5 s later: %.0f zelk-net threads, %.0f MiB of address space, %.0f MiB "
              "resident\n",
              number(r["starts_ms"]), net, number(r["vm_size_kb"]) / 1024, number(r["vm_rss_kb"]) / 1024);
}

}  // namespace
