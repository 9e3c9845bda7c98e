// The process in which the start tests run a script that starts the network
// session every frame while the server's name gets no answer from DNS (a
// broken router, a captive network): namespaces of its own, where the only
// DNS server never answers, so every session waits in its name lookup.
//
//   net_start_child STARTS FRAME_MS
//
// Starts STARTS sessions, one a frame of FRAME_MS (each start drops the one
// before), then counts, half a second after the last start, the threads left
// behind. Prints "skip: {why}" when the system refuses the namespaces, else
// one "key: value" line per figure.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "netclient/bridge/net.hpp"
#include "tests/support/unanswering_dns.hpp"

namespace {

using namespace std::chrono_literals;

// This process's threads named `name`.
std::size_t threads_named(const std::string& name) {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string got;
    std::getline(comm, got);
    n += got == name;
  }
  return n;
}

// A figure of /proc/self/status ("VmSize", "VmRSS"), in KiB.
long status_kb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: %s STARTS FRAME_MS\n", argv[0]);
    return 2;
  }
  const int starts = std::atoi(argv[1]);
  const auto frame = std::chrono::milliseconds(std::atoi(argv[2]));
  // First, while this process has one thread. The resolver would wait 15 s.
  if (const std::string why = test_support::make_unanswering_dns(5, 3); !why.empty()) {
    std::printf("skip: %s\n", why.c_str());
    return 0;
  }
  const std::string server = std::string("http://") + test_support::kUnansweredName + ":2567";
  bridge::Net net;
  const auto t0 = std::chrono::steady_clock::now();
  const bridge::FrameInput input{.dt = std::chrono::duration<double>(frame).count()};
  for (int i = 0; i < starts; ++i) {
    net.start(bridge::StartTexts{server, "ana", "secret", "{}", "", ""});
    std::this_thread::sleep_for(frame);
    net.update(input, nullptr);
  }
  const auto last = std::chrono::steady_clock::now();
  std::printf("starts_ms: %.1f\n", std::chrono::duration<double, std::milli>(last - t0).count());
  // The frames go on.
  while (std::chrono::steady_clock::now() - last < 500ms) {
    std::this_thread::sleep_for(frame);
    net.update(input, nullptr);
  }
  std::printf("phase: %s\n", net.phase().c_str());
  std::printf("net_threads: %zu\n", threads_named("zelk-net"));
  std::printf("lookup_threads: %zu\n", threads_named("zelk-lookup"));
  std::printf("vm_size_kb: %ld\n", status_kb("VmSize"));
  std::printf("vm_rss_kb: %ld\n", status_kb("VmRSS"));
  std::fflush(stdout);
  return 0;
}
