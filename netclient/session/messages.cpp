#include "netclient/session/messages.hpp"

#include <bit>
#include <new>
#include <utility>

#include <fmt/format.h>

namespace session {

namespace {

uint64_t sat_add(uint64_t a, uint64_t b) noexcept { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A type as a warning shows it: a server may send a type of megabytes.
std::string shown(std::string_view type) {
  constexpr std::size_t kLongest = 64;
  if (type.size() <= kLongest) return std::string(type);
  return fmt::format("{}...", type.substr(0, kLongest));
}

}  // namespace

uint64_t message_cost(std::string_view type, const wire::Packed& payload) noexcept {
  const wire::Measure& m = payload.measure();
  uint64_t n = sizeof(Message);
  if (type.size() > 15) n = sat_add(n, wire::heap_block(type.size() + 1));
  n = sat_add(n, payload.held());
  // Handed out: the type and the text, both as texts of their own.
  n = sat_add(n, sat_add(type.size(), m.text));
  if (!m.simple) n = sat_add(n, m.tree);
  return n;
}

template <class Make>
void MessageQueue::warn(uint64_t count, Make&& make) noexcept {
  // The 1st, 2nd, 4th, 8th, ...; and never more than a few waiting.
  constexpr std::size_t kMaxWaiting = 16;
  if (!std::has_single_bit(count) || warnings_.size() >= kMaxWaiting) return;
  try {
    warnings_.push_back(make());
  } catch (...) {
    // The count stays; the text is what memory could not hold.
  }
}

bool MessageQueue::push(std::string&& type, wire::Packed&& payload) {
  const uint64_t cost = message_cost(type, payload);
  if (cost > kMaxBytes) {
    ++dropped_;
    warn(dropped_, [&] {
      return fmt::format("game message \"{}\" dropped: reading it would take {} bytes, more than the {} the "
                         "message queue keeps ({} dropped so far)",
                         shown(type), cost, kMaxBytes, dropped_);
    });
    return false;
  }
  // The slot first: when it cannot be had, nothing has been moved.
  Message& slot = queue_.emplace_back();
  slot.seq = next_++;
  slot.type = std::move(type);
  slot.payload = std::move(payload);
  slot.cost = cost;
  bytes_ += cost;
  while (queue_.size() > kCapacity || bytes_ > kMaxBytes) {
    bytes_ -= queue_.front().cost;
    queue_.pop_front();
    ++evicted_;
  }
  return true;
}

void MessageQueue::pass_over(uint64_t n) noexcept {
  next_ += n;
  evicted_ += n;
}

std::deque<Message> MessageQueue::take_all() {
  std::deque<Message> out;
  out.swap(queue_);
  bytes_ = 0;
  return out;
}

void MessageQueue::note_dropped(std::string_view type, std::string_view why) noexcept {
  ++dropped_;
  warn(dropped_, [&] {
    return fmt::format("game message \"{}\" dropped: {} ({} dropped so far)", shown(type), why, dropped_);
  });
}

void MessageQueue::note_unread(std::string_view type, std::string_view why) noexcept {
  ++unread_;
  warn(unread_, [&] { return fmt::format("game message \"{}\" not read: {} ({} so far)", shown(type), why, unread_); });
}


std::vector<std::string> MessageQueue::take_warnings() { return std::exchange(warnings_, {}); }

std::expected<json::Value, std::string> ReadBudget::decode(const wire::Packed& payload) {
  const uint64_t need = payload.measure().tree;
  if (need > left_) {
    return std::unexpected(
        fmt::format("decoding it would take {} bytes, more than the {} left for this frame", need, left_));
  }
  left_ -= need;
  try {
    return payload.decode();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

}  // namespace session
