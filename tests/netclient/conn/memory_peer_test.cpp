// The network thread where memory is short: a message the size the
// WebSocket limit admits cannot be held, and the run ends with Failed (so
// the session joins again) instead of the thread ending without a word.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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
void a_message_too_large_for_memory_ends_the_run_with_failed() {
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
  std::fprintf(stderr, "last event: %s\n", last.c_str());
  std::_Exit(last == "failed: out of memory" ? 0 : 1);
}

TEST(MemoryPeer, AMessageTooLargeForMemoryEndsTheRunWithFailed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_message_too_large_for_memory_ends_the_run_with_failed(), ::testing::ExitedWithCode(0),
              "last event: failed: out of memory");
}

}  // namespace
}  // namespace memory_peer_test_unit
