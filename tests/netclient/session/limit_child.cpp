// The process in which the limit tests run work under an address-space
// limit (RLIMIT_AS, the whole process's), started afresh so that nothing
// built before it (a world, the river model's kept arrays, thread stacks)
// makes the work look cheaper than it is:
//
//   session_limit_child world SEED VERSION PROCESSORS LIMIT
//       builds the world of SEED and VERSION, its pools split over
//       PROCESSORS processors; prints "digest: {hex}" (the world's digest)
//   session_limit_child route SEED VERSION PROCESSORS LIMIT
//       builds the world of SEED and VERSION and plans the autopilot's
//       route from the test room server's spawn (4096, 4096) round its
//       settlement (4196, 4156), seed 1, the work split over PROCESSORS
//       processors
//   session_limit_child session URL PROCESSORS LIMIT SECONDS [route]
//       plays a session as user "ana" against the test room server at URL
//       until it is joined or SECONDS have passed; prints "end: {phase}",
//       each warning as "warning: {text}" and, once joined,
//       "world: {seed} {version}" and "digest: {hex}"; with "route", then
//       plans the session's route, seed 1, as zelk-session does (a frame
//       or a route that runs out of memory is tried again, as there)
//
// A route is printed as "legs: {count}" and "route: {hex}" (FNV-1a 64 of
// the legs, their points' bits and the route's texts). LIMIT is the address
// space in bytes the process may have (0: no limit), set before the work
// starts. "out of memory: ..." and status 1 when the work itself failed for
// want of memory.
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/processors.hpp"
#include "netclient/pilot/autopilot.hpp"
#include "netclient/session/session.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/world/world_digest.hpp"
#include "tests/support/limit_child.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::limit_address_space;
using test_support::number_argument;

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
  std::printf("route: %016" PRIx64 "\n", h);
}

int build_world(char** argv, bool route) {
  const auto seed = static_cast<uint32_t>(number_argument(argv[2]));
  const auto version = static_cast<uint8_t>(number_argument(argv[3]));
  common::set_usable_processors(static_cast<unsigned>(number_argument(argv[4])));
  if (!limit_address_space(number_argument(argv[5]))) return 2;
  std::shared_ptr<const world::WorldGen> gen;
  try {
    gen = world::WorldGen::create(seed, version);
    if (!route) std::printf("digest: %016" PRIx64 "\n", worldtest::digest(*gen));
  } catch (const std::bad_alloc&) {
    std::printf("out of memory: the world build\n");
    return 1;
  }
  if (!route) return 0;
  try {
    const std::vector<pilot::Target> settlements = {{4196, 4156}};
    report(pilot::Autopilot::plan(*gen, settlements, 1, 4096, 4096));
  } catch (const std::bad_alloc&) {
    std::printf("out of memory: the route\n");
    return 1;
  }
  return 0;
}

int play_session(char** argv, bool route) {
  common::set_usable_processors(static_cast<unsigned>(number_argument(argv[3])));
  const auto seconds = std::chrono::seconds(number_argument(argv[5]));
  conn::Config config = conn::Config::defaults();
  config.url = argv[2];
  config.username = "ana";
  config.password = "secret";
  if (!limit_address_space(number_argument(argv[4]))) return 2;
  try {
    session::Session s = session::Session::connect(std::move(config));
    const auto end = std::chrono::steady_clock::now() + seconds;
    while (!s.joined() && std::chrono::steady_clock::now() < end) {
      // As in the game and in zelk-session, a frame that runs out of memory
      // costs that frame: the next one goes on.
      try {
        s.update(std::nullopt, 1.0f / 60);
        for (const std::string& w : std::exchange(s.job_failures, {})) std::printf("warning: %s\n", w.c_str());
        for (const std::string& w : std::exchange(s.room.warnings, {})) std::printf("warning: %s\n", w.c_str());
      } catch (const std::bad_alloc&) {
      }
      std::this_thread::sleep_for(16ms);
    }
    std::printf("end: %s\n", s.phase_text().c_str());
    if (!s.joined()) return 1;
    if (s.world && s.world_key) {
      std::printf("world: %u %u\n", s.world_key->seed, static_cast<unsigned>(s.world_key->version));
      if (!route) std::printf("digest: %016" PRIx64 "\n", worldtest::digest(*s.world));
    }
    if (!route) return 0;
    // Planned again after a pause when memory could not hold it, a few
    // times, as zelk-session does.
    for (int tries = 1;; ++tries) {
      try {
        if (!s.plan_route(1) || !s.autopilot) {
          std::printf("no route\n");
          return 1;
        }
        break;
      } catch (const std::bad_alloc&) {
        if (tries == 8) {
          std::printf("out of memory: the route\n");
          return 1;
        }
        std::this_thread::sleep_for(500ms);
      }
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
  const test_support::LimitChild child;
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "world" || mode == "route") && argc == 6) return build_world(argv, mode == "route");
  const bool route = argc == 7 && std::string(argv[6]) == "route";
  if (mode == "session" && (argc == 6 || route)) return play_session(argv, route);
  std::printf(
      "usage: session_limit_child world|route SEED VERSION PROCESSORS LIMIT\n"
      "       session_limit_child session URL PROCESSORS LIMIT SECONDS [route]\n");
  return 2;
}
