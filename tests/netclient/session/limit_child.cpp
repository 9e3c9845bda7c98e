// The process in which the limit tests run work under an address-space
// limit (RLIMIT_AS, the whole process's), started afresh so that nothing
// built before it (a world, the river model's kept arrays, thread stacks)
// makes the work look cheaper than it is:
//
//   session_limit_child world SEED VERSION PROCESSORS LIMIT
//       builds the world of SEED and VERSION, its pools split over
//       PROCESSORS processors; prints "digest: {hex}" (the world's digest)
//   session_limit_child session URL PROCESSORS LIMIT SECONDS
//       plays a session as user "ana" against the test room server at URL
//       until it is joined or SECONDS have passed; prints "end: {phase}",
//       each warning as "warning: {text}" and, once joined,
//       "world: {seed} {version}" and "digest: {hex}"
//
// LIMIT is the address space in bytes the process may have (0: no limit),
// set before the work starts. "out of memory: ..." and status 1 when the
// work itself failed for want of memory.
#include <sys/resource.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "common/processors.hpp"
#include "common/thread.hpp"
#include "netclient/session/session.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/world/world_digest.hpp"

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

int build_world(char** argv) {
  const auto seed = static_cast<uint32_t>(number(argv[2]));
  const auto version = static_cast<uint8_t>(number(argv[3]));
  common::set_usable_processors(static_cast<unsigned>(number(argv[4])));
  if (!limit_to(number(argv[5]))) return 2;
  try {
    const auto gen = world::WorldGen::create(seed, version);
    std::printf("digest: %016" PRIx64 "\n", worldtest::digest(*gen));
  } catch (const std::bad_alloc&) {
    std::printf("out of memory: the world build\n");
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
      for (const std::string& w : std::exchange(s.job_failures, {})) std::printf("warning: %s\n", w.c_str());
      std::this_thread::sleep_for(16ms);
    }
    std::printf("end: %s\n", s.phase_text().c_str());
    if (s.joined() && s.world && s.world_key) {
      std::printf("world: %u %u\n", s.world_key->seed, static_cast<unsigned>(s.world_key->version));
      std::printf("digest: %016" PRIx64 "\n", worldtest::digest(*s.world));
    }
  } catch (const std::bad_alloc&) {
    std::printf("out of memory: the session\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A world build still running on a worker is ended before the statics it
  // uses go.
  struct EndThreadsFirst {
    ~EndThreadsFirst() { common::end_threads(); }
  } end_threads_first;
  // Nothing is buffered for long: the line said before a failure is seen.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "world" && argc == 6) return build_world(argv);
  if (mode == "session" && argc == 6) return play_session(argv);
  std::printf("usage: session_limit_child world SEED VERSION PROCESSORS LIMIT | session URL PROCESSORS LIMIT SECONDS\n");
  return 2;
}
