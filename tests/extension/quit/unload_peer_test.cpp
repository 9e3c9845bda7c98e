// Quitting with a ZelkNet the scripts never freed (a reference cycle, an
// object kept in a static), and freeing one while its map warmers run.
//
// The built library is loaded with dlopen into the test host, as the engine
// loads it, and a ZelkNet runs a session against the local test room server.
// When the game quits, the engine deinitialises the library and then closes
// it while that object still lives: by then every thread the library started
// must have ended (the network thread, the health threads, the map warmers,
// every job), or the first of them to run on faults in the closed library's
// code. Each such quit runs in a child process of its own, which waits a
// moment after the close and then exits normally; a thread left running
// kills it with SIGSEGV instead.
//
// Threads are counted from the process's own task list, since this
// executable does not share the library's thread list.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/map/hex.hpp"
#include "tests/harness/harness.hpp"
#include "tests/support/mapped.hpp"
#include "tests/support/test_server.hpp"

namespace {

using engine::Variant;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The names of this process's threads but the calling one.
std::vector<std::string> other_threads() {
  std::vector<std::string> names;
  const std::string self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

// The names with how often each comes, in order of first appearance;
// unnamed threads carry the name of the thread that started them.
std::string joined_names(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, int>> counted;
  for (const std::string& n : names) {
    auto it = std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == n; });
    if (it == counted.end()) {
      counted.emplace_back(n, 1);
    } else {
      ++it->second;
    }
  }
  std::string out;
  for (const auto& [name, count] : counted) {
    out += (out.empty() ? "" : ", ") + name + (count > 1 ? " x" + std::to_string(count) : "");
  }
  return out.empty() ? "none" : out;
}

// The number of this process's other threads before the library starts
// any. A thread is started and joined first: a sanitizer's runtime starts a
// helper thread of its own with the first thread of the process
// (ThreadSanitizer does), which must count as there before.
std::size_t threads_before_the_library() {
  std::thread([] {}).join();
  return other_threads().size();
}

// Waits until at most `count` other threads are left, or `limit` passes; the
// threads left. A thread that has been joined can stay in the task list for
// a moment while the system finishes it.
std::vector<std::string> settle_to(std::size_t count, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  std::vector<std::string> left = other_threads();
  while (left.size() > count && Clock::now() < end) {
    std::this_thread::sleep_for(1ms);
    left = other_threads();
  }
  return left;
}

Variant text(const std::string& s) { return Variant(engine::String(s)); }

// A script's frame.
void frame(const engine::ObjectHandle& net) {
  harness::call(net, "update",
                {Variant(1.0 / 60), Variant(0.0), Variant(0.0), Variant(0.0), Variant(int64_t{0}), Variant(false)});
}

std::string phase(const engine::ObjectHandle& net) {
  const harness::Outcome r = harness::call(net, "phase", {});
  const engine::String* s = r.value.get_if<engine::String>();
  return s ? s->utf8() : std::string();
}

// Frames a moment of real time apart until `done`; false after 20 s.
bool frames_until(const engine::ObjectHandle& net, const std::function<bool()>& done) {
  const auto end = Clock::now() + 20s;
  while (!done()) {
    if (Clock::now() > end) return false;
    frame(net);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A realm that holds every hex of the world, its home in one corner and
// colonies in the other three and in the middle: planning its country roads
// takes the map warmer seconds.
std::string world_long_realm() {
  std::string tiles;
  for (const map::hex::Hex& h : map::hex::all_hexes()) {
    tiles += tiles.empty() ? "" : ",";
    tiles += R"({"key": ")" + map::hex::hex_key(h.q, h.r) + R"(", "owner": "r1", "settlement": "1"})";
  }
  return R"({"room": {"bots": 0, "animals": 0, "patch_ms": 50, "settlements": [
    {"key": "1", "name": "Home", "owner": "r1", "ownerName": "Bea", "x": 300, "z": 300, "level": 1},
    {"key": "2", "owner": "r1", "ownerName": "Bea", "x": 7900, "z": 7900, "level": 0, "colony": true},
    {"key": "3", "owner": "r1", "ownerName": "Bea", "x": 7900, "z": 300, "level": 0, "colony": true},
    {"key": "4", "owner": "r1", "ownerName": "Bea", "x": 300, "z": 7900, "level": 0, "colony": true},
    {"key": "5", "owner": "r1", "ownerName": "Bea", "x": 4100, "z": 4100, "level": 0, "colony": true}],
    "tiles": [)" + tiles + "]}}";
}

// One way a session can be busy when the game quits.
struct Quit {
  const char* name;
  std::function<std::string()> scenario;
  // Drives the session from its start to the state the quit finds it in;
  // false, with the phase reported, when it never got there.
  std::function<bool(const engine::ObjectHandle& net, test_support::TestServer& server)> reach;
};

bool joined(const engine::ObjectHandle& net) {
  return frames_until(net, [&] {
    const harness::Outcome r = harness::call(net, "joined", {});
    const bool* b = r.value.get_if<bool>();
    return b && *b;
  });
}

const std::vector<Quit>& quits() {
  static const std::vector<Quit> cases = {
      // The network thread waits inside the sign-in request, which the
      // server never answers.
      {"signing in", [] { return std::string(R"({"replies": {"POST /api/auth": {"hold": true}}})"); },
       [](const engine::ObjectHandle& net, test_support::TestServer&) {
         return frames_until(net, [&] { return phase(net) == "connecting: signing in"; });
       }},
      // Joined: the network thread relays the room, the map warmers plan
      // the realm's roads.
      {"joined, the map warmers running", world_long_realm,
       [](const engine::ObjectHandle& net, test_support::TestServer&) {
         if (!joined(net)) return false;
         for (int i = 0; i < 30; ++i) frame(net);
         return true;
       }},
      // Every class with background work, each job left running on objects
      // the scripts never freed either: a terrain bake of the largest
      // window, a sun shadow, the far trees, a scatter rebuild, a road build
      // and the largest map base image, beside the session's own threads.
      {"every class's jobs running on leaked objects", world_long_realm,
       [](const engine::ObjectHandle& net, test_support::TestServer&) {
         if (!joined(net)) return false;
         // Never released: the objects outlive the library.
         auto& kept = *new std::vector<Variant>;
         const Variant world = harness::call(net, "land", {}).value;
         kept.push_back(world);
         const auto make = [&](const char* cls) {
           engine::ObjectHandle o = harness::create(cls);
           kept.push_back(Variant(o));
           return o;
         };
         const auto land = make("ZelkLand");
         harness::call(land, "setup", {world});
         harness::call(land, "start",
                       {text("plain"), Variant(3000.0), Variant(3000.0), Variant(1.0), Variant(int64_t{2049})});
         const auto trees = make("ZelkFarTrees");
         harness::call(trees, "setup", {world});
         harness::call(trees, "set_impostors", {Variant(0.0), Variant(220.0)});
         harness::call(trees, "update", {Variant(4096.0), Variant(4096.0)});
         const auto scatter = make("ZelkScatter");
         harness::call(scatter, "setup", {world});
         harness::call(scatter, "set_tree_detail", {Variant(1e9)});
         harness::call(scatter, "update", {Variant(3000.0), Variant(3000.0)});
         const auto roads = make("ZelkRoads");
         harness::call(roads, "setup", {world});
         harness::call(roads, "update", {Variant(net)});
         const auto shadow = make("ZelkSunShadow");
         constexpr int64_t n = 2049;
         std::vector<float> heights(static_cast<std::size_t>(n * n), 1.0f);
         harness::call(shadow, "set_heights",
                       {Variant(engine::PackedFloat32Array(std::move(heights))), Variant(n), Variant(2.0)});
         harness::call(shadow, "start", {Variant(1.0), Variant(0.02), Variant(0.3), Variant(1.0)});
         harness::call(net, "map_base_start",
                       {Variant(int64_t{4096}), Variant(engine::PackedColorArray{engine::Color{0.2f, 0.5f, 0.2f, 1}}),
                        Variant(engine::PackedFloat32Array{0.5f}), Variant(engine::Color{0.1f, 0.2f, 0.6f, 1})});
         for (int i = 0; i < 10; ++i) frame(net);
         return true;
       }},
      // The server restarts and stays down: a health thread polls it.
      {"watching a restart", [] { return std::string("default"); },
       [](const engine::ObjectHandle& net, test_support::TestServer& server) {
         if (!joined(net)) return false;
         if (!server.act(R"({"do": "restart", "code": 4001, "reason": "server restart", "down_ms": 60000})"))
           return false;
         return frames_until(net, [&] { return phase(net).starts_with("back in a moment"); });
       }},
  };
  return cases;
}

// The child's side of a quit: exits 0 when every thread of the library had
// ended when the library was closed, and nothing faulted afterwards; 1, with
// the reasons on stderr, otherwise. The ZelkNet is never released: its
// engine object outlives the library, as a leaked object does in the engine.
[[noreturn]] void quit_with_net_alive(const Quit& quit) {
  int failures = 0;
  const auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", quit.name, why.c_str());
    ++failures;
  };
  test_support::TestServer server({.scenario = quit.scenario()});
  if (!server.ok()) {
    fail(server.error());
    std::exit(1);
  }
  const std::size_t before = threads_before_the_library();
  const std::filesystem::path library = harness::shared_library_path();
  if (const auto loaded = harness::load_shared(library); !loaded) {
    fail(loaded.error());
    std::exit(1);
  }
  const engine::ObjectHandle net = harness::create("ZelkNet");
  harness::call(net, "start", {text(server.url()), text("ana"), text("secret"), text("{}"), text(""), text("")});
  if (!quit.reach(net, server)) fail("not reached; phase " + phase(net));
  const std::vector<std::string> running = other_threads();

  const auto t0 = Clock::now();
  host::shutdown();
  host::unload(host::Leftovers::Close);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::vector<std::string> left = settle_to(before, 100ms);
  if (left.size() > before) fail("threads still running after the library was closed: " + joined_names(left));
  if (test_support::mapped(library)) fail("the library stayed mapped, so nothing here could fault");
  std::printf("[ quit ] %s: %zu threads of the library running (the process's: %s); after deinitialising and "
              "closing (%.3f s) %zu\n",
              quit.name, running.size() - before, joined_names(running).c_str(), seconds, left.size() - before);
  std::fflush(stdout);
  // A thread still running the library's code faults now.
  std::this_thread::sleep_for(300ms);
  std::exit(failures == 0 ? 0 : 1);
}

TEST(UnloadPeer, ClosingTheLibraryWithAZelkNetAliveIsSafe) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  // Each child starts from a fresh process: the library is loaded there
  // only, and its closing cannot disturb the next case.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
  // What the closed library allocated and never freed (the game data, kept
  // for the life of the process; the leaked objects' parts) can no longer
  // be reached once its statics are unmapped: expected here, as in the
  // engine when it exits. The children skip the leak check at exit.
  const char* options = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=0").c_str(), 1);
#endif
  for (const Quit& quit : quits()) {
    EXPECT_EXIT(quit_with_net_alive(quit), testing::ExitedWithCode(0), "") << quit.name;
  }
}

// A freed ZelkNet asks its workers to stop: its network thread leaves the
// room, its map warmers give up their road plans, and none of them is left
// shortly after, long before the library's end would stop them.
TEST(UnloadPeer, AFreedZelkNetLeavesNoWorkerBehind) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  test_support::TestServer server({.scenario = world_long_realm()});
  ASSERT_TRUE(server.ok()) << server.error();
  const std::size_t before = threads_before_the_library();
  ASSERT_TRUE(harness::load_shared(harness::shared_library_path()));
  engine::ObjectHandle net = harness::create("ZelkNet");
  harness::call(net, "start", {text(server.url()), text("ana"), text("secret"), text("{}"), text(""), text("")});
  ASSERT_TRUE(joined(net)) << phase(net);
  // Some frames for the map warmers to start ("zelk-map-tiles",
  // "zelk-map-roads").
  std::vector<std::string> running;
  ASSERT_TRUE(frames_until(net, [&] {
    running = other_threads();
    std::size_t warmers = 0;
    for (const std::string& n : running) warmers += n.starts_with("zelk-map-");
    return warmers > 0;
  })) << joined_names(running);

  const auto t0 = Clock::now();
  net = {};
  const double freed = std::chrono::duration<double>(Clock::now() - t0).count();
  // Left alone, the warmers plan this realm's roads for seconds (3.7 s on
  // an idle machine, much longer on a busy one): the bounds are well below
  // that, and loose enough for a machine busy with other tests.
  const std::vector<std::string> left = settle_to(before, 2s);
  EXPECT_EQ(left.size(), before) << "after 2 s: " << joined_names(left);
  EXPECT_LT(freed, 1.0) << "freeing waits for nothing";
  const std::vector<std::string> late = settle_to(before, 60s);
  std::printf("[ quit ] freed ZelkNet: %zu threads of the library (the process's: %s), freed in %.3f s, all ended "
              "after %.3f s\n",
              running.size() - before, joined_names(running).c_str(), freed,
              std::chrono::duration<double>(Clock::now() - t0).count());
  EXPECT_EQ(late.size(), before);
}

}  // namespace
