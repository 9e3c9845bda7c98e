// ZelkNet against the local test room server while the engine's main thread
// is short of memory for a moment (its allocations refused for a window,
// then allowed again): the moment costs the session the moment, never the
// truth of its state or the process. A state that could not be decoded
// whole is got again whole; freeing the object while memory is short still
// leaves the room properly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fmt/format.h"
#include "tests/extension/net/support.hpp"
#include "tests/netclient/http/peer_support.hpp"
#include "tests/support/short_memory.hpp"

namespace {

using namespace net_test;
using namespace std::chrono_literals;

#define REQUIRE_SHORTAGE() \
  if (!short_memory::available()) GTEST_SKIP() << "the sanitizers' run-time owns malloc"

struct Script {
  engine::Ref<extension::ZelkNet> net = fresh_net();

  // One frame as a game's script calls it; a call that fails (for want of
  // memory) is the engine's business: the script goes on.
  void frame() {
    invoke(net, "update", {Variant(1.0 / 60), Variant(0.0), Variant(0.0), Variant(0.0), Variant(int64_t{0}),
                           Variant(false)});
  }
  bool joined() { return as<bool>(invoke(net, "joined", {})); }
  template <class F>
  bool until(F done, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      frame();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // A building's grid x as the state reads it, or -1.
  double gx(int i) {
    const Variant v = invoke(net, "state", {Variant(fmt::format("buildings/k{}/gx", i))});
    if (v.type() == engine::VariantType::Float) return as<double>(v);
    if (v.type() == engine::VariantType::Int) return static_cast<double>(as<int64_t>(v));
    return -1;
  }
  int64_t count() { return member<int64_t>(as<engine::Dictionary>(invoke(net, "buildings", {})), "count"); }
};

// The grid x the server gives building i.
int grid_x(int i) { return 2000 + 3 * i; }

// Building i's fields, and the building with its key.
std::string fields(int i) {
  return fmt::format(R"({{"type": "hut", "settlement": "s1", "gx": {}, "gz": 500, "rot": 0}})", grid_x(i));
}
std::string building(int i) { return fmt::format(R"({{"key": "k{}", {})", i, fields(i).substr(1)); }

constexpr int kAtStart = 64;
constexpr int kAdded = 60;

std::string scenario() {
  std::string list;
  for (int i = 1; i <= kAtStart; ++i) list += (i > 1 ? ", " : "") + building(i);
  return R"({"room": {"patch_ms": 20, "buildings": [)" + list + "]}}";
}

TEST(ZelkNetShortage, AStateDecodedWhileTheMainThreadIsShortIsMadeWholeAgain) {
  REQUIRE_SHORTAGE();
  START_SERVER(server, {.scenario = scenario()});
  Script s;
  invoke(s.net, "start", {Variant(server.url()), Variant("ana"), Variant("secret"), Variant("{}"), Variant(""),
                          Variant("")});
  ASSERT_TRUE(s.until([&] { return s.joined(); })) << text(invoke(s.net, "phase", {}));
  ASSERT_EQ(s.count(), kAtStart);

  // For 60 frames, while patches flow and buildings are added, the main
  // thread's allocations of 4,096 bytes and more are refused: the buildings
  // map and its index cannot grow. Before, keys were then left pointing at
  // entries never made, and later keys shared them for good.
  uint64_t refused = 0;
  {
    short_memory::Window window(4096);
    for (int f = 0; f < kAdded; ++f) {
      const int i = kAtStart + 1 + f;
      ASSERT_TRUE(
          server.act(fmt::format(R"({{"do": "set", "change": {{"map": "buildings", "key": "k{}", "fields": {}}}}})", i,
                                 fields(i))));
      s.frame();
      std::this_thread::sleep_for(5ms);
    }
    refused = window.refused();
  }
  EXPECT_GT(refused, 0u) << "the window refused nothing";
  // Memory back, and a full state from the server a moment later.
  ASSERT_TRUE(server.act(R"({"do": "full"})"));

  // The state comes back whole: every building as the server set it.
  const auto whole = [&] {
    if (!s.joined() || s.count() != kAtStart + kAdded) return false;
    for (int i = 1; i <= kAtStart + kAdded; ++i) {
      if (s.gx(i) != grid_x(i)) return false;
    }
    return true;
  };
  ASSERT_TRUE(s.until(whole)) << text(invoke(s.net, "phase", {})) << " count " << s.count() << " gx(1) " << s.gx(1)
                               << " gx(70) " << s.gx(70);
  for (int i = 1; i <= kAtStart + kAdded; ++i) EXPECT_EQ(s.gx(i), grid_x(i)) << "k" << i;
  // What happened is said, not hidden: the state that could not be kept
  // counts as a decoding failure, across the rejoin.
  const auto stats = as<engine::Dictionary>(invoke(s.net, "stats", {}));
  EXPECT_GE(member<int64_t>(stats, "decode_errors"), 1);
  EXPECT_NE(text(at(stats, "last_error")).find("out of memory"), std::string::npos) << text(at(stats, "last_error"));
}

TEST(ZelkNetShortage, FreedWhileTheMainThreadIsShortItStillLeavesTheRoom) {
  REQUIRE_SHORTAGE();
  START_SERVER(server, {});
  Script s;
  invoke(s.net, "start", {Variant(server.url()), Variant("ana"), Variant("secret"), Variant("{}"), Variant(""),
                          Variant("")});
  ASSERT_TRUE(s.until([&] { return s.joined(); }));
  {
    // Every allocation of the main thread refused: before, freeing the
    // object ended the process (std::terminate from the connection's
    // release).
    short_memory::Window window(1);
    s.net = {};
  }
  const auto lines = server.wait_record([](const std::vector<std::string>& l) {
    for (const auto& e : l) {
      if (e.find("\"kind\":\"frame\"") != std::string::npos && e.find("\"code\":12}") != std::string::npos) return true;
    }
    return false;
  });
  bool left = false;
  for (const auto& e : lines) left = left || (e.find("\"code\":12}") != std::string::npos);
  EXPECT_TRUE(left) << "the room got no leave frame";
}

}  // namespace
