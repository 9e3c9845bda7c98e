// The game-message queue of a session: every typed game message the server
// sent, as (type, payload), oldest first, the newest 4,096 kept, and of
// those no more than 64 MiB by an estimate of their memory (a server that
// sends large messages while the scripts do not read them cannot fill the
// memory; the newest message is always kept). Each
// message carries a running sequence number, so that a reader that walks
// the queue now and then keeps the number it reached instead of a position:
// when old messages are pushed out, positions shift but numbers do not, and
// the reader still sees every message that arrived after its last pass.
//
// Owned and used by one thread (the engine's main thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "json/value.hpp"

namespace session {

struct Message {
  uint64_t seq = 0;  // 0 for the first message of a session, then one more each
  std::string type;
  json::Value payload;
};

class MessageQueue {
 public:
  // Messages kept; a new one beyond this pushes out the oldest.
  static constexpr std::size_t kCapacity = 4096;
  // Memory the kept messages may take, by `approx_bytes`; the oldest go
  // first beyond it.
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

  void push(std::string type, json::Value payload);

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

  // The number the next message will get.
  uint64_t next_seq() const noexcept { return next_; }
  // Messages pushed out by newer ones over the queue's life.
  uint64_t evicted() const noexcept { return evicted_; }
  std::size_t size() const noexcept { return queue_.size(); }
  // The estimated memory of the kept messages.
  std::size_t bytes() const noexcept { return bytes_; }
  bool empty() const noexcept { return queue_.empty(); }
  const std::deque<Message>& entries() const noexcept { return queue_; }

 private:
  std::deque<Message> queue_;
  std::deque<std::size_t> sizes_;  // approx_bytes of each kept message
  std::size_t bytes_ = 0;
  uint64_t next_ = 0;
  uint64_t evicted_ = 0;
};

// About the memory a message takes: its slot, its type, and every value of
// its payload with the text it holds. Time proportional to the payload.
std::size_t approx_bytes(const std::string& type, const json::Value& payload);

}  // namespace session
