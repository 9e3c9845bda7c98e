// What a recording takes from the heap while a server floods the room,
// metered: it keeps no more than its bound, says so once, and saves the
// whole frames it kept; a frame whose memory cannot be had stops it with
// only whole frames kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "netclient/state/record.hpp"
#include "tests/netclient/bridge/rig.hpp"
#include "tests/support/heap_meter.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

using bridgetest::Rig;
using sessiontest::Bytes;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A game message of `size` bytes in all: a small payload, then padding that
// the frame carries as received.
Bytes padded(std::size_t size, uint8_t fill) {
  Bytes f = protocol::room_data("pad", json::Value(int64_t{fill}));
  f.resize(size, fill);
  return f;
}

// The frames of a "frames.bin", walked record by record; a record cut
// short fails the test.
std::vector<Bytes> records(const std::filesystem::path& file) {
  Bytes bin(std::filesystem::file_size(file));
  std::ifstream(file, std::ios::binary)
      .read(reinterpret_cast<char*>(bin.data()), static_cast<std::streamsize>(bin.size()));
  std::vector<Bytes> out;
  for (std::size_t at = 0; at < bin.size();) {
    if (bin.size() - at < 4) {
      ADD_FAILURE() << "a length cut short at " << at;
      break;
    }
    const std::size_t n = bin[at] | bin[at + 1] << 8 | bin[at + 2] << 16 | std::size_t{bin[at + 3]} << 24;
    if (bin.size() - at - 4 < n) {
      ADD_FAILURE() << "a frame cut short at " << at;
      break;
    }
    out.emplace_back(bin.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     bin.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
    at += 4 + n;
  }
  return out;
}

std::size_t count_of(const std::vector<std::string>& texts, std::string_view part) {
  return static_cast<std::size_t>(
      std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != t.npos; }));
}

TEST(RecordHeap, ARecordingDuringAFloodKeepsItsBoundAndSavesTheWholeFramesItKept) {
  const test_support::TempDir tmp("zelk-record-flood");
  bridge::Net net;
  Rig rig(net);
  rig.start();
  rig.join_world();
  (void)net.take_warnings();
  net.record();
  // 100 MiB arrive, a frame of 1 MiB each engine frame; the scripts take
  // the messages as they come.
  const uint64_t before = heap_meter::live();
  heap_meter::mark();
  std::vector<std::string> said;
  for (int i = 0; i < 100; ++i) {
    rig.frame(padded(kMiB, static_cast<uint8_t>(i)));
    rig.update();
    net.take_messages([](std::string&&, std::string&&) {});
    for (std::string& w : net.take_warnings()) said.push_back(std::move(w));
  }
  // The recording's bound, and the frame on its way.
  EXPECT_LT(heap_meter::peak() - before, state::Recording::kMaxBytes + 4 * kMiB);
  const state::Recording& kept = *net.session->room.recording;
  EXPECT_EQ(kept.frames(), 63u);
  EXPECT_EQ(kept.left_out(), 37u);
  EXPECT_EQ(count_of(said, "recording full after 63 frames"), 1u) << ::testing::PrintToString(said);
  EXPECT_EQ(net.session->room.frames, 100u + 2) << "every frame still reached the room";

  ASSERT_TRUE(net.save_record((tmp.path() / "rec").string()));
  const auto frames = records(tmp.path() / "rec" / "frames.bin");
  ASSERT_EQ(frames.size(), 63u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i] == padded(kMiB, static_cast<uint8_t>(i))) << "frame " << i;
  }
}

TEST(RecordHeap, AFrameWhoseMemoryCannotBeHadStopsTheRecordingWithWholeFramesKept) {
  const test_support::TempDir tmp("zelk-record-memory");
  bridge::Net net;
  Rig rig(net);
  rig.start();
  rig.join_world();
  (void)net.take_warnings();
  net.record();
  const Bytes small = padded(300, 1);
  rig.frame(small);
  rig.update();
  // Its length and part of its bytes fit in the block begun, the rest
  // needs another, which memory cannot give.
  rig.frame(padded(2 * kMiB, 2));
  {
    const heap_meter::Limit limit(kMiB / 2);
    rig.update();
  }
  rig.frame(padded(100, 3));
  rig.update();
  const state::Recording& kept = *net.session->room.recording;
  EXPECT_EQ(kept.frames(), 1u);
  EXPECT_EQ(kept.left_out(), 2u);
  EXPECT_EQ(kept.bytes(), 4u + 300);
  EXPECT_EQ(count_of(net.take_warnings(), "recording stopped after 1 frame (304 bytes): out of memory"), 1u);
  EXPECT_EQ(net.phase(), "joined") << "the game goes on";

  ASSERT_TRUE(net.save_record((tmp.path() / "rec").string()));
  EXPECT_EQ(records(tmp.path() / "rec" / "frames.bin"), std::vector<Bytes>{small});
}

}  // namespace
