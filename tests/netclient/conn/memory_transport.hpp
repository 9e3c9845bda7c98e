// A scripted byte stream for the WebSocket tests: what the peer "sends"
// comes from a queue of chunks, timeouts and endings; what the client
// writes is kept. Both sides are shared with the test after the transport
// has moved into a socket, and may be used from another thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/conn/websocket.hpp"

namespace memws {

using Bytes = std::vector<uint8_t>;

struct Timeout {};
struct End {
  http::IoError error;
};
using Item = std::variant<Bytes, Timeout, End>;

struct Peer {
  std::mutex mutex;
  std::deque<Item> incoming;
  Bytes written;
  // Called with the whole request once the client has written it (the
  // handshake's answer depends on the key).
  std::function<void(Peer&, const std::string& request)> on_request;
  // Makes every write fail from then on.
  std::optional<http::IoError> write_error;
  bool closed = false;
  int reads = 0;
  int timeouts = 0;
  // A quiet peer gives timeouts; past this many reads the stream ends, so
  // that a loop that never stops fails its test instead of hanging it.
  int max_reads = 1000000;

  void push(Item item) {
    std::lock_guard lock(mutex);
    incoming.push_back(std::move(item));
  }
  // Bytes that arrive one per read, with a timeout before each.
  void push_trickled(const Bytes& bytes) {
    std::lock_guard lock(mutex);
    for (uint8_t b : bytes) {
      incoming.push_back(Timeout{});
      incoming.push_back(Bytes{b});
    }
  }
  Bytes take_written() {
    std::lock_guard lock(mutex);
    return std::exchange(written, {});
  }
};

class Transport final : public ws::Transport {
 public:
  explicit Transport(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {}

  std::expected<std::size_t, http::IoError> read(std::span<uint8_t> buffer, std::chrono::nanoseconds) override {
    std::lock_guard lock(peer_->mutex);
    if (++peer_->reads > peer_->max_reads) {
      ADD_FAILURE() << "the peer was read more than " << peer_->max_reads << " times";
      return std::unexpected(http::IoError{http::IoError::Kind::Failed, "too many reads"});
    }
    if (peer_->closed) return std::unexpected(http::IoError{http::IoError::Kind::Closed, "already closed"});
    // Nothing scripted: the peer is quiet.
    if (peer_->incoming.empty()) {
      ++peer_->timeouts;
      return std::unexpected(http::IoError{http::IoError::Kind::Timeout, "timed out"});
    }
    Item& front = peer_->incoming.front();
    if (std::holds_alternative<Timeout>(front)) {
      peer_->incoming.pop_front();
      ++peer_->timeouts;
      return std::unexpected(http::IoError{http::IoError::Kind::Timeout, "timed out"});
    }
    if (auto* end = std::get_if<End>(&front)) return std::unexpected(end->error);
    Bytes& chunk = std::get<Bytes>(front);
    const std::size_t n = std::min(buffer.size(), chunk.size());
    std::copy_n(chunk.begin(), n, buffer.begin());
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (chunk.empty()) peer_->incoming.pop_front();
    return n;
  }

  std::expected<void, http::IoError> write(std::span<const uint8_t> bytes, std::chrono::nanoseconds) override {
    std::function<void(Peer&, const std::string&)> respond;
    std::string request;
    {
      std::lock_guard lock(peer_->mutex);
      if (peer_->write_error) return std::unexpected(*peer_->write_error);
      peer_->written.insert(peer_->written.end(), bytes.begin(), bytes.end());
      if (peer_->on_request) {
        respond = std::exchange(peer_->on_request, nullptr);
        request.assign(peer_->written.begin(), peer_->written.end());
      }
    }
    if (respond) respond(*peer_, request);
    return {};
  }

  void close() noexcept override {
    std::lock_guard lock(peer_->mutex);
    peer_->closed = true;
  }

 private:
  std::shared_ptr<Peer> peer_;
};

// A frame as a server sends it (unmasked unless `mask` is given).
inline Bytes frame(uint8_t opcode, const Bytes& payload, bool fin = true, uint8_t rsv = 0,
                   std::optional<std::array<uint8_t, 4>> mask = std::nullopt) {
  Bytes out;
  out.push_back(static_cast<uint8_t>((fin ? 0x80 : 0) | rsv << 4 | opcode));
  const uint8_t m = mask ? 0x80 : 0;
  const uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<uint8_t>(m | n));
  } else if (n <= 0xffff) {
    out.push_back(m | 126);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(m | 127);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  Bytes body = payload;
  if (mask) {
    out.insert(out.end(), mask->begin(), mask->end());
    for (std::size_t i = 0; i < body.size(); ++i) body[i] ^= (*mask)[i & 3];
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes close_payload(uint16_t code, std::string_view reason = {}) {
  Bytes p{static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  p.insert(p.end(), reason.begin(), reason.end());
  return p;
}

// One frame the client wrote, unmasked.
struct Sent {
  uint8_t opcode = 0;
  bool fin = false;
  bool masked = false;
  std::array<uint8_t, 4> mask{};
  Bytes payload;
};

// Splits what the client wrote into frames; fails the test on a frame
// that is cut off.
inline std::vector<Sent> sent_frames(const Bytes& bytes) {
  std::vector<Sent> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 2) {
      ADD_FAILURE() << "cut-off frame head";
      break;
    }
    Sent s;
    s.fin = (bytes[at] & 0x80) != 0;
    s.opcode = bytes[at] & 0x0f;
    s.masked = (bytes[at + 1] & 0x80) != 0;
    uint64_t n = bytes[at + 1] & 0x7f;
    at += 2;
    const std::size_t ext = n == 126 ? 2 : n == 127 ? 8 : 0;
    if (ext > 0) {
      n = 0;
      for (std::size_t i = 0; i < ext; ++i) n = n << 8 | bytes[at + i];
      at += ext;
    }
    if (s.masked) {
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4, s.mask.begin());
      at += 4;
    }
    if (bytes.size() - at < n) {
      ADD_FAILURE() << "cut-off frame payload";
      break;
    }
    s.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (s.masked) {
      for (std::size_t i = 0; i < s.payload.size(); ++i) s.payload[i] ^= s.mask[i & 3];
    }
    at += n;
    out.push_back(std::move(s));
  }
  return out;
}

// A client socket over a fresh scripted peer.
struct Pair {
  std::shared_ptr<Peer> peer = std::make_shared<Peer>();
  ws::WebSocket socket;

  explicit Pair(const ws::Limits& limits = {})
      : socket(ws::WebSocket::client(std::make_unique<Transport>(peer), limits)) {}
};

// A peer that sends `head`, then `body` repeated, at most `piece` bytes a
// read and always at once, for `budget` bytes; then it is quiet (or, with
// `end`, the stream ends, so that a reader that ignores its deadline fails
// its test instead of hanging it). It takes every byte written.
class Drip final : public ws::Transport {
 public:
  Drip(Bytes head, Bytes body, std::size_t piece, std::size_t budget, bool end)
      : head_(std::move(head)), body_(std::move(body)), piece_(piece), budget_(budget), end_(end) {}
  std::expected<std::size_t, http::IoError> read(std::span<uint8_t> buffer, std::chrono::nanoseconds) override {
    if (served_ >= budget_) {
      if (end_) return std::unexpected(http::IoError{http::IoError::Kind::Closed, "budget spent"});
      return std::unexpected(http::IoError{http::IoError::Kind::Timeout, "timed out"});
    }
    const std::size_t n = std::min({buffer.size(), piece_, budget_ - served_});
    for (std::size_t k = 0; k < n; ++k, ++served_) {
      buffer[k] = served_ < head_.size() ? head_[served_] : body_[(served_ - head_.size()) % body_.size()];
    }
    return n;
  }
  std::expected<void, http::IoError> write(std::span<const uint8_t>, std::chrono::nanoseconds) override { return {}; }
  void close() noexcept override {}
  std::size_t served() const { return served_; }

 private:
  Bytes head_, body_;
  std::size_t piece_, budget_;
  bool end_;
  std::size_t served_ = 0;
};

}  // namespace memws
