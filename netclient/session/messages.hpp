// The game-message queue of a session: every typed game message the server
// sent, as (type, payload), oldest first, the newest 4,096 kept, and of
// those no more than 32 MiB by what they cost. Payloads stay as they were
// received (MessagePack, in the bytes of their frame) and are decoded only
// when read, because a decoded payload can be hundreds of times its bytes
// (an empty map is one byte on the wire and most of a kilobyte as a JSON
// value). What a message costs is what it holds while queued plus the text
// it becomes when the scripts take it (and the value decoded on the way,
// when that text cannot be written from the bytes directly); a message that
// costs more than the whole bound is dropped on arrival, counted, with a
// warning. Each message carries a running sequence number, so that a
// reader that walks the queue now and then keeps the number it reached
// instead of a position: when old messages are pushed out, positions shift
// but numbers do not, and the reader still sees every message that arrived
// after its last pass.
//
// Owned and used by one thread (the engine's main thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "netclient/msgpack.hpp"

namespace session {

struct Message {
  uint64_t seq = 0;  // 0 for the first message of a session, then one more each
  std::string type;
  wire::Packed payload;
  uint64_t cost = 0;  // message_cost when it was queued
};

// What a message costs the queue: its slot and type, the bytes its payload
// holds, the JSON text it is handed out as, and the decoded value when the
// text is written through one.
uint64_t message_cost(std::string_view type, const wire::Packed& payload) noexcept;

class MessageQueue {
 public:
  // Messages kept; a new one beyond this pushes out the oldest.
  static constexpr std::size_t kCapacity = 4096;
  // What the kept messages may cost together (message_cost); the oldest go
  // first beyond it, and a message that costs more on its own is dropped.
  static constexpr uint64_t kMaxBytes = uint64_t{32} << 20;

  // Queues a message and pushes out the oldest beyond either bound; true
  // when it was kept. A message over kMaxBytes is dropped (counted, with a
  // warning). The arguments are moved from only when the message is kept:
  // when an allocation fails (std::bad_alloc), they are left as they were
  // and the queue is unchanged.
  bool push(std::string&& type, wire::Packed&& payload);

  // Counts `n` messages that arrived and were pushed out at once by newer
  // ones in the same batch (they get their numbers, never a slot).
  void pass_over(uint64_t n) noexcept;

  // Calls f(message) for every kept message whose number is `from` or
  // later, oldest first. A reader that has seen everything passes
  // `next_seq()` next time.
  template <class F>
  void each_since(uint64_t from, F&& f) const {
    if (queue_.empty()) return;
    const uint64_t first = queue_.front().seq;
    const std::size_t start = from <= first ? 0 : static_cast<std::size_t>(from - first);
    for (std::size_t i = start; i < queue_.size(); ++i) f(queue_[i]);
  }

  // Every kept message, oldest first, leaving the queue empty; numbering
  // goes on where it was.
  std::deque<Message> take_all();

  // A message that arrived but could not be kept, for a reason other than
  // its cost (an allocation failed): counted as dropped, with a warning
  // (when memory lets the text be had: these run where it ran out).
  void note_dropped(std::string_view type, std::string_view why) noexcept;
  // A message that stays queued but could not be read where it is read in
  // place (the session's handlers, the engine side's picks): counted, with
  // a warning likewise.
  void note_unread(std::string_view type, std::string_view why) noexcept;

  // Warnings about dropped and unread messages since the last call, for
  // the engine's error output: one for the first such message and then
  // for the 2nd, 4th, 8th, ..., so that a flood of them says so without
  // flooding the output.
  std::vector<std::string> take_warnings();

  // The number the next message will get.
  uint64_t next_seq() const noexcept { return next_; }
  // Messages pushed out by newer ones over the queue's life.
  uint64_t evicted() const noexcept { return evicted_; }
  // Messages dropped on arrival (too costly, or an allocation failed).
  uint64_t dropped() const noexcept { return dropped_; }
  // Messages kept but not read in place (too costly to decode then).
  uint64_t unread() const noexcept { return unread_; }
  std::size_t size() const noexcept { return queue_.size(); }
  // What the kept messages cost together.
  uint64_t bytes() const noexcept { return bytes_; }
  bool empty() const noexcept { return queue_.empty(); }
  const std::deque<Message>& entries() const noexcept { return queue_; }

 private:
  // Keeps the text made by `make` for the 1st, 2nd, 4th, ... of a count.
  template <class Make>
  void warn(uint64_t count, Make&& make) noexcept;

  std::deque<Message> queue_;
  uint64_t bytes_ = 0;
  uint64_t next_ = 0;
  uint64_t evicted_ = 0;
  uint64_t dropped_ = 0;
  uint64_t unread_ = 0;
  std::vector<std::string> warnings_;
};

// Decodes payloads to be read in place, each only when what it would take
// (its measure) fits what is left of a budget of decoded memory, which it
// then uses: a frame that reads many messages decodes a bounded amount
// however they are made.
class ReadBudget {
 public:
  // Decoded memory that one frame's reads may take.
  static constexpr uint64_t kPerFrame = uint64_t{16} << 20;

  explicit ReadBudget(uint64_t bytes = kPerFrame) noexcept : left_(bytes) {}

  // The decoded payload, or why it was not decoded: "decoding it would
  // take {n} bytes, more than the {m} left for this frame", or "out of
  // memory" when an allocation failed.
  std::expected<json::Value, std::string> decode(const wire::Packed& payload);

  uint64_t left() const noexcept { return left_; }

 private:
  uint64_t left_;
};

}  // namespace session
