// The game-message queue: the newest 4,096 kept, and readers that keep a
// sequence number lose nothing when old messages are pushed out.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/session/messages.hpp"

namespace {

using session::Message;
using session::MessageQueue;

std::vector<uint64_t> seqs_since(const MessageQueue& q, uint64_t from) {
  std::vector<uint64_t> out;
  q.each_since(from, [&](const Message& m) { out.push_back(m.seq); });
  return out;
}

TEST(MessageQueue, TheNewestAreKeptAndAReaderLosesNothingItHasNotRead) {
  MessageQueue q;
  for (int i = 0; i < 4096; ++i) q.push("m", json::Value(i));
  // A reader that has seen everything so far.
  uint64_t seen = q.next_seq();
  EXPECT_EQ(seen, 4096u);

  q.push("new", json::Value("a"));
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
  for (int i = 0; i < 5000; ++i) q.push("flood", json::Value(i));
  const auto flood = seqs_since(q, seen);
  ASSERT_EQ(flood.size(), MessageQueue::kCapacity);
  EXPECT_EQ(flood.front(), q.next_seq() - MessageQueue::kCapacity);
  EXPECT_EQ(flood.back(), q.next_seq() - 1);
}

TEST(MessageQueue, TakingEverythingKeepsTheNumbering) {
  MessageQueue q;
  q.push("a", json::Value(1));
  q.push("b", json::Value(2));
  const uint64_t seen = q.next_seq();
  auto all = q.take_all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].type, "a");
  EXPECT_EQ(all[1].payload, json::Value(2));
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(seqs_since(q, seen).empty());
  q.push("c", json::Value());
  EXPECT_EQ(seqs_since(q, seen), std::vector<uint64_t>{2}) << "a reader from before sees the new one once";
  EXPECT_EQ(seqs_since(q, 0), std::vector<uint64_t>{2});
  EXPECT_TRUE(seqs_since(q, q.next_seq()).empty());
}

}  // namespace

namespace {

TEST(MessageQueue, LargeMessagesAreKeptWithinTheMemoryBound) {
  MessageQueue q;
  // A payload of 1 MiB of raw bytes as the room gives them: one value each.
  json::Array bytes(std::size_t{1} << 20, json::Value(uint64_t{7}));
  const json::Value big(std::move(bytes));
  const std::size_t one = session::approx_bytes("blob", big);
  EXPECT_GE(one, (std::size_t{1} << 20) * sizeof(json::Value));
  for (int i = 0; i < 10; ++i) q.push("blob", big);
  EXPECT_LE(q.bytes(), MessageQueue::kMaxBytes);
  EXPECT_EQ(q.size(), MessageQueue::kMaxBytes / one);
  EXPECT_EQ(q.entries().back().seq, 9u) << "the newest stay";
  EXPECT_EQ(q.evicted(), 10u - q.size());
  // One message over the bound on its own is still kept, alone.
  json::Array huge(MessageQueue::kMaxBytes / sizeof(json::Value) + 1, json::Value());
  q.push("huge", json::Value(std::move(huge)));
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.entries().front().type, "huge");
  // Small ones then push it out.
  q.push("small", json::Value(1));
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.entries().front().type, "small");
  (void)q.take_all();
  EXPECT_EQ(q.bytes(), 0u);
}

}  // namespace
