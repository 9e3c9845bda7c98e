// The network thread where memory is short: a message the size the
// WebSocket limit admits cannot be held, and the run ends as a loss for
// memory (so that the session joins again), having given its seat back with
// the leave frame, instead of the thread ending without a word.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/netclient/conn/peer_support.hpp"

namespace memory_peer_test_unit {
namespace {

using namespace std::chrono_literals;

// This process's address space now, in bytes (0 when unknown).
uint64_t address_space() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  }
  return 0;
}

// In a process of its own: the address-space limit is the whole process's.
void a_message_too_large_for_memory_ends_the_run_as_a_loss() {
  START_SERVER(server, {.scenario = R"({"room": {"patch_ms": 0}})"});
  conn::Config config = conn::Config::defaults();
  config.url = server.url();
  config.token = "tok-ana";
  auto connection = conn::Connection::open(config);
  connpeer::until(connection, [](const conn::NetEvent& e) { return connpeer::describe(e) == "received: 14"; });
  // Room for what runs now, not for a message of 64 MiB: more than a
  // thread's malloc arena can hold, so it needs address space of its own.
  const uint64_t now = address_space();
  if (now == 0) std::_Exit(3);
  const rlimit limit{now + (uint64_t{24} << 20), RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
  if (!server.act(R"({"do": "trickle", "size": 67108864, "piece": 65536})")) std::_Exit(5);
  const auto events = connpeer::until(connection, [](const conn::NetEvent& e) {
    return connpeer::describe(e).starts_with("failed: ") || connpeer::describe(e).starts_with("closed: ");
  });
  const std::string last = events.empty() ? "" : connpeer::describe(events.back());
  // The thread wrote the leave frame before it ended; the server reads it
  // in its own time.
  bool left = false;
  for (int i = 0; i < 500 && !left; ++i) {
    for (const auto& frame : connpeer::recorded(server.record(), "frame")) left = left || peer::text(frame, "hex") == "0c";
    if (!left) std::this_thread::sleep_for(10ms);
  }
  std::fprintf(stderr, "last event: %s, left: %s\n", last.c_str(), left ? "yes" : "no");
  std::_Exit(last == "closed: 1006 out of memory (here, for memory)" && left ? 0 : 1);
}

TEST(MemoryPeer, AMessageTooLargeForMemoryEndsTheRunAsALossForMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_message_too_large_for_memory_ends_the_run_as_a_loss(), ::testing::ExitedWithCode(0),
              "last event: closed: 1006 out of memory \\(here, for memory\\), left: yes");
}

}  // namespace
}  // namespace memory_peer_test_unit
