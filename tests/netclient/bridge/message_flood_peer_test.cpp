// Game messages flooded by the local test room server (Node.js) into a
// whole session as the engine class drives it, a frame every 1/60 s of
// real time: messages of empty maps, empty arrays and one-character
// strings, a byte or two each on the wire and far more once decoded, with
// scripts that take the messages every frame and scripts that never do.
// The process's resident size stays under the stated bound, every update
// stays short, the session goes on, and what the scripts are handed is the
// messages' text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "netclient/bridge/net.hpp"
#include "tests/netclient/http/peer_support.hpp"
#include "tests/support/resident.hpp"
#include "tests/support/sanitized.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test_support::kSanitized;

// What a flood may add to the process.
constexpr std::size_t kMaxGrowth = std::size_t{256} << 20;

struct Outcome {
  std::size_t growth = 0;     // the largest resident size above the start
  Clock::duration longest{};  // the longest update
  uint64_t taken = 0;         // messages handed out
  std::size_t longest_text = 0;
  std::string phase;
};

bool join(bridge::Net& net) {
  const auto end = Clock::now() + 20s;
  while (!net.joined()) {
    if (Clock::now() > end) return false;
    net.update(bridge::FrameInput{1.0 / 60}, nullptr);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Plays `length` of frames while the server floods as `flood` says.
Outcome play(test_support::TestServer& server, const std::string& flood, bool take, Clock::duration length = 3s) {
  Outcome o;
  bridge::Net net;
  net.start({server.url(), "ana", "secret", "{}", "", ""});
  if (!join(net)) {
    ADD_FAILURE() << "not joined: " << net.phase();
    return o;
  }
  const std::size_t base = test_support::resident_bytes();
  EXPECT_TRUE(server.act(flood)) << flood;
  const auto start = Clock::now();
  auto next = start;
  while (Clock::now() - start < length) {
    const auto t0 = Clock::now();
    net.update(bridge::FrameInput{1.0 / 60}, nullptr);
    if (take) {
      net.take_messages([&](std::string&&, std::string&& text) {
        ++o.taken;
        o.longest_text = std::max(o.longest_text, text.size());
      });
    }
    o.longest = std::max(o.longest, Clock::now() - t0);
    const std::size_t now = test_support::resident_bytes();
    o.growth = std::max(o.growth, now > base ? now - base : 0);
    next += 16667us;
    std::this_thread::sleep_until(next);
  }
  o.phase = net.phase();
  return o;
}

TEST(MessageFloodPeer, FloodsOfSmallValuesStayInBoundedMemoryAndTheSessionGoesOn) {
  START_SERVER(server, {});
  struct Case {
    const char* name;
    const char* item;  // hex
    std::size_t text;  // of a whole 1 MiB message, at most
  };
  const Case cases[] = {
      {"empty maps", "80", 3 << 20},
      {"empty arrays", "90", 3 << 20},
      {"one-character strings", "a161", 2 << 20},
  };
  for (const Case& c : cases) {
    for (const bool take : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, take ? "taken every frame" : "never taken"));
      const Outcome o =
          play(server, fmt::format(R"({{"do": "flood", "item": "{}", "bytes": 1048576, "ms": 3000}})", c.item), take);
      std::printf("%-24s %-18s longest update %.1f ms, memory +%.1f MB, %llu taken, %s\n", c.name,
                  take ? "taken every frame" : "never taken", std::chrono::duration<double, std::milli>(o.longest).count(),
                  static_cast<double>(o.growth) / (1 << 20), static_cast<unsigned long long>(o.taken), o.phase.c_str());
      EXPECT_EQ(o.phase, "joined");
      EXPECT_LT(o.longest, kSanitized ? 8s : 1s);
      if (!kSanitized) {
        EXPECT_LT(o.growth, kMaxGrowth);
      }
      if (take) {
        // As they come; under the sanitizers one update of a million-item
        // message can take seconds on a busy machine, so one of 3 s may be all.
        EXPECT_GE(o.taken, kSanitized ? 1u : 2u);
        EXPECT_GT(o.longest_text, c.text * 9 / 10);
        EXPECT_LE(o.longest_text, c.text);
      }
    }
  }
}

TEST(MessageFloodPeer, OneMessageOfAMillionEmptyMapsIsHandedOutAsItsText) {
  START_SERVER(server, {});
  const Outcome o = play(server, R"({"do": "flood", "item": "80", "bytes": 996147, "frames": 1})", true, 1s);
  EXPECT_EQ(o.phase, "joined");
  EXPECT_EQ(o.taken, 1u);
  // A frame of 8 bytes before the maps: "[{},{},...]".
  EXPECT_EQ(o.longest_text, 3u * (996147 - 8) + 1);
  if (!kSanitized) {
    EXPECT_LT(o.growth, std::size_t{64} << 20);
  }
}

}  // namespace
