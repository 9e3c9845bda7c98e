// The process in which the route's limit tests plan under an address-space
// limit (RLIMIT_AS, the whole process's), started afresh so that nothing
// made before it (thread stacks, the allocator's arenas) makes the work
// look cheaper than it is:
//
//   pilot_limit_child route SEED VERSION PROCESSORS LIMIT
//       builds the world of SEED and VERSION and plans the autopilot's
//       route from the test room server's spawn (4096, 4096) round its
//       settlement (4196, 4156), seed 1, the work split over PROCESSORS
//       processors
//   pilot_limit_child session URL PROCESSORS LIMIT SECONDS
//       plays a session as user "ana" against the test room server at URL
//       until it is joined (or SECONDS have passed), then plans the
//       session's route, seed 1, as zelk-session does
//
// Both print "legs: {count}" and "digest: {hex}" (FNV-1a 64 of the legs,
// their points' bits and the route's texts). LIMIT is the address space in
// bytes the process may have (0: no limit), set before the work starts.
// "out of memory: ..." and status 1 when the work failed for want of
// memory.
#include <sys/resource.h>

#include <bit>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/processors.hpp"
#include "common/thread.hpp"
#include "netclient/pilot/autopilot.hpp"
#include "netclient/session/session.hpp"
#include "sim/world/world_gen.hpp"

namespace {

using namespace std::chrono_literals;

unsigned long long number(const char* text) { return std::strtoull(text, nullptr, 0); }

bool limit_to(unsigned long long bytes) {
  if (bytes == 0) return true;
  const rlimit limit{bytes, bytes};
  if (setrlimit(RLIMIT_AS, &limit) == 0) return true;
  std::printf("cannot set the limit\n");
  return false;
}

void report(const pilot::Autopilot& a) {
  uint64_t h = 14695981039346656037ull;
  const auto bytes = [&h](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  for (const pilot::Waypoint& w : a.waypoints) {
    const auto leg = static_cast<unsigned char>(w.leg);
    const uint64_t x = std::bit_cast<uint64_t>(w.x), z = std::bit_cast<uint64_t>(w.z);
    bytes(&leg, 1);
    bytes(&x, sizeof x);
    bytes(&z, sizeof z);
  }
  for (const std::string& t : a.texts) bytes(t.c_str(), t.size() + 1);
  std::printf("legs: %zu\n", a.waypoints.size());
  std::printf("digest: %016" PRIx64 "\n", h);
}

int plan_route(char** argv) {
  const auto seed = static_cast<uint32_t>(number(argv[2]));
  const auto version = static_cast<uint8_t>(number(argv[3]));
  common::set_usable_processors(static_cast<unsigned>(number(argv[4])));
  if (!limit_to(number(argv[5]))) return 2;
  std::shared_ptr<const world::WorldGen> gen;
  try {
    gen = world::WorldGen::create(seed, version);
  } catch (const std::bad_alloc&) {
    std::printf("out of memory: the world build\n");
    return 1;
  }
  try {
    const std::vector<pilot::Target> settlements = {{4196, 4156}};
    report(pilot::Autopilot::plan(*gen, settlements, 1, 4096, 4096));
  } catch (const std::bad_alloc&) {
    std::printf("out of memory: the route\n");
    return 1;
  }
  return 0;
}

int play_session(char** argv) {
  common::set_usable_processors(static_cast<unsigned>(number(argv[3])));
  const auto seconds = std::chrono::seconds(number(argv[5]));
  conn::Config config = conn::Config::defaults();
  config.url = argv[2];
  config.username = "ana";
  config.password = "secret";
  if (!limit_to(number(argv[4]))) return 2;
  try {
    session::Session s = session::Session::connect(std::move(config));
    const auto end = std::chrono::steady_clock::now() + seconds;
    while (!s.joined() && std::chrono::steady_clock::now() < end) {
      s.update(std::nullopt, 1.0f / 60);
      std::this_thread::sleep_for(16ms);
    }
    if (!s.joined()) {
      std::printf("end: %s\n", s.phase_text().c_str());
      return 1;
    }
    try {
      if (!s.plan_route(1) || !s.autopilot) {
        std::printf("no route\n");
        return 1;
      }
    } catch (const std::bad_alloc&) {
      std::printf("out of memory: the route\n");
      return 1;
    }
    report(*s.autopilot);
  } catch (const std::bad_alloc&) {
    std::printf("out of memory: the session\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing of the library's runs on once its statics go.
  struct EndThreadsFirst {
    ~EndThreadsFirst() { common::end_threads(); }
  } end_threads_first;
  // Nothing is buffered for long: the line said before a failure is seen.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "route" && argc == 6) return plan_route(argv);
  if (mode == "session" && argc == 6) return play_session(argv);
  std::printf(
      "usage: pilot_limit_child route SEED VERSION PROCESSORS LIMIT | session URL PROCESSORS LIMIT SECONDS\n");
  return 2;
}
