// The game-message queue: the newest 4,096 kept, and readers that keep a
// sequence number lose nothing when old messages are pushed out; the
// bound on what the kept messages cost, counted from their bytes before
// anything is decoded; and the budget of reads in place.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "netclient/session/messages.hpp"

namespace {

using session::Message;
using session::MessageQueue;
using wire::Packed;

std::vector<uint64_t> seqs_since(const MessageQueue& q, uint64_t from) {
  std::vector<uint64_t> out;
  q.each_since(from, [&](const Message& m) { out.push_back(m.seq); });
  return out;
}

Packed of(const json::Value& v) { return Packed::of(v); }

TEST(MessageQueue, TheNewestAreKeptAndAReaderLosesNothingItHasNotRead) {
  MessageQueue q;
  for (int i = 0; i < 4096; ++i) q.push("m", of(json::Value(i)));
  // A reader that has seen everything so far.
  uint64_t seen = q.next_seq();
  EXPECT_EQ(seen, 4096u);

  q.push("new", of(json::Value("a")));
  EXPECT_EQ(q.size(), MessageQueue::kCapacity);
  EXPECT_EQ(q.entries().front().seq, 1u) << "the oldest was pushed out";
  EXPECT_EQ(q.evicted(), 1u);
  // A position kept instead (4096) would now point past the end.
  std::vector<std::string> got;
  q.each_since(seen, [&](const Message& m) { got.push_back(m.type); });
  EXPECT_EQ(got, std::vector<std::string>{"new"});
  seen = q.next_seq();

  // Many more than the queue holds between two passes: the reader gets what
  // is still kept, oldest first.
  for (int i = 0; i < 5000; ++i) q.push("flood", of(json::Value(i)));
  const auto flood = seqs_since(q, seen);
  ASSERT_EQ(flood.size(), MessageQueue::kCapacity);
  EXPECT_EQ(flood.front(), q.next_seq() - MessageQueue::kCapacity);
  EXPECT_EQ(flood.back(), q.next_seq() - 1);

  // Messages passed over (the start of a batch longer than the queue) are
  // numbered and counted as pushed out.
  const uint64_t next = q.next_seq(), evicted = q.evicted();
  q.pass_over(10);
  EXPECT_EQ(q.next_seq(), next + 10);
  EXPECT_EQ(q.evicted(), evicted + 10);
  EXPECT_EQ(q.size(), MessageQueue::kCapacity);
}

TEST(MessageQueue, TakingEverythingKeepsTheNumbering) {
  MessageQueue q;
  q.push("a", of(json::Value(1)));
  q.push("b", of(json::Value(2)));
  const uint64_t seen = q.next_seq();
  auto all = q.take_all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].type, "a");
  EXPECT_EQ(all[1].payload.decode(), json::Value(2));
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.bytes(), 0u);
  EXPECT_TRUE(seqs_since(q, seen).empty());
  q.push("c", Packed());
  EXPECT_EQ(seqs_since(q, seen), std::vector<uint64_t>{2}) << "a reader from before sees the new one once";
  EXPECT_EQ(seqs_since(q, 0), std::vector<uint64_t>{2});
  EXPECT_TRUE(seqs_since(q, q.next_seq()).empty());
}

// One room message's worth of a value repeated: an array (32-bit count) of
// `n` copies of `item`.
wire::Bytes repeated(const wire::Bytes& item, std::size_t n) {
  wire::Bytes b{0xdd, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                static_cast<uint8_t>(n)};
  const std::size_t total = n * item.size();
  b.resize(5 + total);
  if (total == 0) return b;
  std::copy(item.begin(), item.end(), b.begin() + 5);
  // Doubling copies: tens of megabytes in a few steps.
  for (std::size_t done = item.size(); done < total; done *= 2) {
    std::copy_n(b.begin() + 5, std::min(done, total - done), b.begin() + 5 + static_cast<std::ptrdiff_t>(done));
  }
  return b;
}

Packed packed(const wire::Bytes& bytes) {
  auto p = Packed::copy(bytes);
  EXPECT_TRUE(p) << p.error();
  return p ? std::move(*p) : Packed();
}

TEST(MessageQueue, LargeMessagesAreKeptWithinTheBoundOfWhatTheyCost) {
  MessageQueue q;
  // 1 MiB of raw bytes as the room gives them: the bytes, and about four
  // bytes of text for each when it is handed out.
  const wire::Bytes frame(std::size_t{1} << 20, 0x5a);
  const uint64_t one = session::message_cost("blob", Packed::raw(frame, 0));
  EXPECT_GE(one, (uint64_t{1} << 20) * 4);
  for (int i = 0; i < 40; ++i) q.push("blob", Packed::raw(frame, 0));
  EXPECT_LE(q.bytes(), MessageQueue::kMaxBytes);
  EXPECT_EQ(q.size(), MessageQueue::kMaxBytes / one);
  EXPECT_EQ(q.entries().back().seq, 39u) << "the newest stay";
  EXPECT_EQ(q.evicted(), 40u - q.size());
  EXPECT_EQ(q.dropped(), 0u);
  (void)q.take_all();
  EXPECT_EQ(q.bytes(), 0u);
}

TEST(MessageQueue, AMessageThatWouldTakeMoreThanTheBoundIsDroppedWithAWarning) {
  // Each would be text (and values) of far more than its bytes once read.
  struct Case {
    const char* name;
    wire::Bytes item;
    std::size_t n;
  };
  const Case cases[] = {
      {"empty maps", {0x80}, std::size_t{12} << 20},
      {"empty arrays", {0x90}, std::size_t{12} << 20},
      {"one-character strings", {0xa1, 0x61}, std::size_t{9} << 20},
      {"escaped control characters", {0xa1, 0x01}, std::size_t{5} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageQueue q;
    q.push("small", of(json::Value(1)));
    const Packed big = packed(repeated(c.item, c.n));
    EXPECT_GT(big.measure().text, MessageQueue::kMaxBytes);
    std::string type = "big";
    Packed payload = big;
    EXPECT_FALSE(q.push(std::move(type), std::move(payload)));
    EXPECT_EQ(q.size(), 1u) << "what was kept stays";
    EXPECT_EQ(q.entries().front().type, "small");
    EXPECT_EQ(q.dropped(), 1u);
    EXPECT_EQ(q.evicted(), 0u);
    EXPECT_EQ(q.next_seq(), 1u) << "a dropped message takes no number";
    const auto warnings = q.take_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("game message \"big\" dropped"), std::string::npos) << warnings[0];
    EXPECT_TRUE(q.take_warnings().empty());
  }
}

TEST(MessageQueue, AFloodOfDroppedOrUnreadMessagesWarnsAFewTimes) {
  MessageQueue q;
  std::vector<std::string> warnings;
  for (int i = 0; i < 100; ++i) {
    q.note_dropped(std::string(i == 0 ? 1000 : 1, 't'), "out of memory");  // a long type is cut short
    q.note_unread("self", "decoding it would take too much");
    for (auto& w : q.take_warnings()) warnings.push_back(std::move(w));
  }
  EXPECT_EQ(q.dropped(), 100u);
  EXPECT_EQ(q.unread(), 100u);
  EXPECT_EQ(q.next_seq(), 0u) << "neither takes a number";
  // The 1st, 2nd, 4th, ..., 64th of each.
  ASSERT_EQ(warnings.size(), 14u);
  EXPECT_LT(warnings[0].size(), 200u) << warnings[0];
  EXPECT_EQ(warnings[2], "game message \"t\" dropped: out of memory (2 dropped so far)");
  EXPECT_EQ(warnings.back(), "game message \"self\" not read: decoding it would take too much (64 so far)");
  // A message too costly to keep counts with them.
  q.push("big", packed(repeated({0x80}, std::size_t{12} << 20)));
  EXPECT_EQ(q.dropped(), 101u);
  EXPECT_TRUE(q.take_warnings().empty());
}

TEST(ReadBudget, DecodesWhatFitsAndRefusesTheRestWithoutDecoding) {
  session::ReadBudget budget(4096);
  const Packed small = of(json::Value(json::Object{{"id", json::Value("b2")}}));
  auto v = budget.decode(small);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->find("id")->as_string(), "b2");
  EXPECT_EQ(budget.left(), 4096 - small.measure().tree);
  // Eight empty maps: a few bytes, several kilobytes decoded.
  const Packed maps = packed(repeated({0x80}, 8));
  EXPECT_GT(maps.measure().tree, budget.left());
  const uint64_t left = budget.left();
  const auto refused = budget.decode(maps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("decoding it would take {} bytes, more than the {} left for this frame",
                                         maps.measure().tree, left));
  EXPECT_EQ(budget.left(), left) << "a refusal uses nothing";
  EXPECT_TRUE(budget.decode(Packed()));  // nothing to decode: null
}

}  // namespace
