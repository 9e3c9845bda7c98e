// The WebSocket frame reader on an arbitrary stream from the server: read
// whole, and read in small pieces with a timeout between every two, it
// gives the same messages in the same order and ends the same way. The
// first byte of the input seeds the piece sizes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netclient/conn/websocket.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Hands out the scripted pieces (an empty piece is a timeout), then ends
// the stream; keeps nothing of what is written.
class Script final : public ws::Transport {
 public:
  explicit Script(std::deque<Bytes> pieces) : pieces_(std::move(pieces)) {}
  std::expected<std::size_t, http::IoError> read(std::span<uint8_t> buffer, std::chrono::nanoseconds) override {
    if (pieces_.empty()) return std::unexpected(http::IoError{http::IoError::Kind::Closed, "end of stream"});
    Bytes& front = pieces_.front();
    if (front.empty()) {
      pieces_.pop_front();
      return std::unexpected(http::IoError{http::IoError::Kind::Timeout, "timed out"});
    }
    const std::size_t n = std::min(buffer.size(), front.size());
    std::copy_n(front.begin(), n, buffer.begin());
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
    if (front.empty()) pieces_.pop_front();
    return n;
  }
  std::expected<void, http::IoError> write(std::span<const uint8_t>, std::chrono::nanoseconds) override { return {}; }
  void close() noexcept override {}

 private:
  std::deque<Bytes> pieces_;
};

struct Seen {
  std::string what;  // kind, payload and close frame of each message, then the ending
  bool operator==(const Seen&) const = default;
};

Seen read_all(std::deque<Bytes> pieces) {
  ws::Limits limits;
  limits.max_message = 1024;  // small, to reach the size limit too
  auto socket = ws::WebSocket::client(std::make_unique<Script>(std::move(pieces)), limits);
  Seen seen;
  for (int i = 0; i < 100000; ++i) {
    auto m = socket.read(std::chrono::seconds(1));
    if (!m) {
      if (m.error().kind == ws::Error::Kind::Timeout) continue;
      seen.what += "end " + std::to_string(static_cast<int>(m.error().kind)) + " " + m.error().text;
      return seen;
    }
    seen.what += std::to_string(static_cast<int>(m->kind)) + ":" + std::string(m->data.begin(), m->data.end());
    if (m->close) seen.what += "/" + std::to_string(m->close->code) + ":" + m->close->reason;
    seen.what += "|";
  }
  abort();  // a stream of a few kB cannot give this many reads
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes stream(data + 1, data + size);
  const Seen whole = read_all(std::deque<Bytes>{stream});
  std::deque<Bytes> pieces;
  uint32_t r = data[0] | 1u;
  for (std::size_t at = 0; at < stream.size();) {
    r = r * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(1 + (r >> 16) % 7, stream.size() - at);
    pieces.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    pieces.emplace_back();  // a timeout between every two pieces
    at += n;
  }
  if (!(read_all(std::move(pieces)) == whole)) abort();
  return 0;
}
