// A data message put together from its frames: it comes out whole and in
// order for every way of cutting it into fragments, and no call moves more
// than a slice of what the buffer holds, however large the message.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/conn/websocket_message.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using ws::MessageBuffer;

constexpr std::size_t kKiB = std::size_t{1} << 10;
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kLimit = 64 * kMiB;
// What the socket hands over at most at once: one read of the stream.
constexpr std::size_t kRead = 64 * kKiB;

Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 131 + (i >> 16));
  return out;
}

// The fragments' sizes: `first`, then `rest` each, the last one shorter.
std::vector<std::size_t> cut(std::size_t size, std::size_t first, std::size_t rest) {
  std::vector<std::size_t> out{std::min(first, size)};
  for (std::size_t at = out[0]; at < size; at += out.back()) out.push_back(std::min(rest, size - at));
  return out;
}

// Feeds `message` to the buffer as the socket does: each fragment announced,
// then its bytes a read at a time; then settled. Fails the test when one
// call moves more than its share (a whole-buffer copy shows as megabytes
// moved in one call).
Bytes put_together(MessageBuffer& b, const Bytes& message, const std::vector<std::size_t>& fragments) {
  const auto moved_by = [&](auto&& call) {
    const uint64_t before = b.moved();
    call();
    return b.moved() - before;
  };
  std::size_t at = 0;
  for (std::size_t length : fragments) {
    EXPECT_LE(moved_by([&] { b.expect(length); }), MessageBuffer::kMoveAtOnce) << "announcing a fragment at " << at;
    for (std::size_t end = at + length; at < end;) {
      const std::size_t n = std::min(kRead, end - at);
      const uint64_t moved = moved_by([&] { b.append(std::span<const uint8_t>(message).subspan(at, n)); });
      const uint64_t share = MessageBuffer::kMovePerByte * n + MessageBuffer::kMoveUnit;
      EXPECT_LE(moved, share) << "appending at " << at;
      if (moved > share) return {};
      at += n;
    }
  }
  EXPECT_EQ(b.size(), message.size());
  for (bool done = false; !done;) {
    EXPECT_LE(moved_by([&] { done = b.settle(); }), MessageBuffer::kSlice);
  }
  return b.take();
}

TEST(MessageBuffer, FragmentsOfEverySizeComeOutWholeMovingLittleAtATime) {
  struct Row {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> fragments;
  };
  const Row rows[] = {
      {"63 MiB in a thousand fragments", 63 * kMiB, cut(63 * kMiB, 66061, 66061)},
      {"one-byte fragments", 3 * kMiB, cut(3 * kMiB, 1, 1)},
      {"fragments just over what moves at once", 8 * kMiB, cut(8 * kMiB, 70000, 70000)},
      {"a small fragment, then all the rest", 8 * kMiB, cut(8 * kMiB, 100, 8 * kMiB)},
      {"a large fragment, then small ones", 8 * kMiB, cut(8 * kMiB, 6 * kMiB, 1000)},
      {"growing fragments", 20 * kMiB, [] {
         std::vector<std::size_t> f;
         std::size_t at = 0;
         for (std::size_t n = 1; at < 20 * kMiB; n = n * 3 / 2 + 1) {
           f.push_back(std::min(n, 20 * kMiB - at));
           at += f.back();
         }
         return f;
       }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes message = pattern(row.size);
    MessageBuffer b(kLimit);
    const Bytes got = put_together(b, message, row.fragments);
    ASSERT_EQ(got.size(), message.size());
    EXPECT_TRUE(got == message) << "the bytes came out in another order";
    // As much memory as a vector grown by doubling, and not much more
    // moving (which would move about once what it ends up holding).
    EXPECT_LE(got.capacity(), 2 * got.size());
    EXPECT_LE(b.moved(), 2 * got.size());
    EXPECT_EQ(b.size(), 0u);
  }
}

TEST(MessageBuffer, AMessageOfOneFrameIsNeverMoved) {
  const Bytes message = pattern(5 * kMiB);
  MessageBuffer b(kLimit);
  const Bytes got = put_together(b, message, {message.size()});
  EXPECT_TRUE(got == message);
  EXPECT_EQ(b.moved(), 0u);
  EXPECT_EQ(got.capacity(), got.size()) << "room for exactly what the frame announced";
}

TEST(MessageBuffer, ReservesNoMoreThanTheLimitAndStartsAfreshAfterEachMessage) {
  MessageBuffer b(1000);
  const Bytes message = pattern(1500);
  // Past the most it reserves nothing is reserved ahead: the bytes still
  // come out whole.
  EXPECT_TRUE(put_together(b, message, cut(1500, 600, 600)) == message);
  EXPECT_TRUE(put_together(b, pattern(10), {10}) == pattern(10));

  // Dropped in the middle, while an old buffer still moves.
  MessageBuffer c(kLimit);
  const Bytes big = pattern(4 * kMiB);
  c.expect(3 * kMiB);
  c.append(std::span<const uint8_t>(big).first(3 * kMiB));
  c.expect(kMiB);
  c.append(std::span<const uint8_t>(big).subspan(3 * kMiB, 1000));
  EXPECT_FALSE(c.settled());
  c.clear();
  EXPECT_TRUE(c.settled());
  EXPECT_EQ(c.size(), 0u);
  EXPECT_TRUE(put_together(c, pattern(300), {100, 200}) == pattern(300));
}

}  // namespace
