// What the game messages of a hostile server take from the heap on the way
// to the scripts, metered: payloads that would be many times their bytes
// once decoded are kept as bytes or dropped before anything is decoded,
// handing them out takes their text and little more, and a message whose
// memory cannot be had is dropped with a warning while the game goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "tests/netclient/bridge/rig.hpp"
#include "tests/support/heap_meter.hpp"

namespace {

using bridgetest::Rig;
using sessiontest::Bytes;

// A room-data frame of `type` whose payload is an array (32-bit count) of
// `n` copies of `item`.
Bytes flood_frame(std::string_view type, const Bytes& item, std::size_t n) {
  Bytes f = protocol::room_data(type, std::nullopt);
  f.insert(f.end(), {0xdd, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                     static_cast<uint8_t>(n)});
  const std::size_t at = f.size();
  f.resize(at + n * item.size());
  if (n == 0) return f;
  std::copy(item.begin(), item.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
  // Doubling copies: a frame of tens of megabytes in a few steps.
  for (std::size_t done = item.size(); done < n * item.size(); done *= 2) {
    const std::size_t k = std::min(done, n * item.size() - done);
    std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(at), k, f.begin() + static_cast<std::ptrdiff_t>(at + done));
  }
  return f;
}

struct Hostile {
  const char* name;
  std::function<Bytes()> frame;
  bool kept;         // queued for the scripts (else dropped on arrival)
  bool unread;       // a message the session reads, left unread
  std::size_t text;  // the text handed out when kept
};

std::vector<std::string> warnings(bridge::Net& net) { return net.take_warnings(); }

bool has(const std::vector<std::string>& texts, std::string_view part) {
  for (const std::string& t : texts) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(MessageHeap, HostilePayloadsAreKeptAsBytesOrDroppedBeforeTheyAreDecoded) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const Hostile cases[] = {
      {"8 MB of empty maps", [] { return flood_frame("m", {0x80}, 8000000); }, true, false, 24000001},
      {"8 MB of empty arrays", [] { return flood_frame("m", {0x90}, 8000000); }, true, false, 24000001},
      {"a \"self\" of 4 MB of empty maps", [] { return flood_frame("self", {0x80}, 4000000); }, true, true,
       12000001},
      {"64 MiB of empty maps (the largest message the socket takes)",
       [] { return flood_frame("m", {0x80}, 64 * kMiB - 16); }, false, false, 0},
      {"32 MiB of one-character strings", [] { return flood_frame("m", {0xa1, 0x61}, 16 * kMiB); }, false, false, 0},
      {"40 MiB of raw bytes",
       [] {
         Bytes raw = protocol::room_data("blob", std::nullopt);
         raw[0] = protocol::kRoomDataBytes;
         raw.resize(raw.size() + 40 * kMiB, 0x5a);
         return raw;
       },
       false, false, 0},
  };
  bridge::Net net;
  Rig rig(net);
  rig.start();
  rig.join_world();
  (void)warnings(net);
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t dropped = net.session->messages.dropped(), unread = net.session->messages.unread();
    rig.frame(c.frame());
    const uint64_t before = heap_meter::live();
    heap_meter::mark();
    rig.update();
    // Nothing of the payload was decoded or copied: it moved from the
    // network's event into the queue, or was let go of.
    EXPECT_LT(heap_meter::peak() - before, kMiB);
    EXPECT_EQ(net.session->messages.dropped(), dropped + (c.kept ? 0 : 1));
    EXPECT_EQ(net.session->messages.unread(), unread + (c.unread ? 1 : 0));
    EXPECT_EQ(net.session->messages.size(), c.kept ? 1u : 0u);
    const auto said = warnings(net);
    // (A warning for the 1st, 2nd, 4th, ... dropped.)
    const bool told = !c.kept && std::has_single_bit(net.session->messages.dropped());
    EXPECT_EQ(has(said, "dropped: reading it would take"), told) << ::testing::PrintToString(said);
    EXPECT_EQ(has(said, "not read: decoding it would take"), c.unread) << ::testing::PrintToString(said);

    // Handed out, it takes its text (written once, at its size).
    const uint64_t held = heap_meter::live();
    heap_meter::mark();
    std::size_t got = 0, texts = 0;
    net.take_messages([&](std::string&&, std::string&& text) {
      got = text.size();
      ++texts;
    });
    EXPECT_EQ(texts, c.kept ? 1u : 0u);
    EXPECT_EQ(got, c.text);
    if (c.kept) {
      EXPECT_LT(heap_meter::peak() - held, c.text + kMiB);
    }
  }
  // The game goes on.
  rig.message("swingAnim", json::Value(json::Object{{"id", json::Value("b1")}}));
  rig.update();
  EXPECT_EQ(net.swings, std::vector<std::string>{"b1"});
  EXPECT_EQ(net.phase(), "joined");
}

TEST(MessageHeap, AMessageWhoseMemoryCannotBeHadIsDroppedAndTheGameGoesOn) {
  bridge::Net net;
  Rig rig(net);
  rig.start();
  rig.join_world();
  (void)warnings(net);
  // Depleted rocks, 100,000 of them: a few megabytes decoded, within the
  // frame's budget, but not within what memory has left.
  Bytes depleted = protocol::room_data("depleted", std::nullopt);
  depleted.insert(depleted.end(), {0x81, 0xa4, 'k', 'e', 'y', 's', 0xdd, 0x00, 0x01, 0x86, 0xa0});
  for (int i = 0; i < 100000; ++i) depleted.insert(depleted.end(), {0xa1, 'r'});
  rig.frame(depleted);
  // Text of 2.4 MB once handed out.
  rig.frame(flood_frame("big", {0xa1, 0x61}, 600000));
  rig.message("small", json::Value(int64_t{1}));
  {
    const heap_meter::Limit limit(1 << 20);
    rig.update();
  }
  EXPECT_EQ(net.session->rocks->depleted_count(), 0u);
  EXPECT_EQ(net.session->messages.unread(), 1u);
  EXPECT_EQ(net.session->messages.size(), 3u) << "kept for the scripts all the same";
  EXPECT_TRUE(has(warnings(net), "game message \"depleted\" not read: out of memory"));

  std::vector<std::string> types;
  {
    const heap_meter::Limit limit(1 << 20);
    net.take_messages([&](std::string&& type, std::string&&) { types.push_back(std::move(type)); });
  }
  EXPECT_EQ(types, (std::vector<std::string>{"depleted", "small"}));
  EXPECT_EQ(net.session->messages.dropped(), 1u);
  EXPECT_TRUE(has(warnings(net), "game message \"big\" dropped: out of memory"));
  EXPECT_GT(heap_meter::refused(), 0u);

  rig.message("swingAnim", json::Value(json::Object{{"id", json::Value("b1")}}));
  rig.update();
  EXPECT_EQ(net.swings, std::vector<std::string>{"b1"});
}

TEST(MessageHeap, AMessageTheReceiverHasNoRoomForIsDroppedAndTheRestStillGo) {
  // The engine's text or list of a message cannot grow: that message is
  // dropped and told, the others are handed out, nothing is left queued.
  bridge::Net net;
  Rig rig(net);
  rig.start();
  rig.join_world();
  (void)warnings(net);
  rig.message("a", json::Value(int64_t{1}));
  rig.message("b", json::Value(int64_t{2}));
  rig.message("c", json::Value(int64_t{3}));
  rig.update();
  std::vector<std::string> types;
  net.take_messages([&](std::string&& type, std::string&&) {
    if (type == "b") throw std::bad_alloc();
    types.push_back(std::move(type));
  });
  EXPECT_EQ(types, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(net.session->messages.size(), 0u);
  EXPECT_EQ(net.session->messages.dropped(), 1u);
  EXPECT_TRUE(has(warnings(net), "game message \"b\" dropped: out of memory"));
}

}  // namespace
