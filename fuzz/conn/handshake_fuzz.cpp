// The WebSocket opening handshake on an arbitrary answer: it succeeds or
// fails with a text, never reads past the head's limit, and the bytes after
// a good answer's head are the first frames. "@@" in the input stands for
// the right accept value of the request's key, so that good answers are
// reached too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "netclient/conn/websocket.hpp"

namespace {

class Peer final : public ws::Transport {
 public:
  explicit Peer(std::string answer) : template_(std::move(answer)) {}
  std::expected<std::size_t, http::IoError> read(std::span<uint8_t> buffer, std::chrono::nanoseconds) override {
    if (at_ >= answer_.size()) return std::unexpected(http::IoError{http::IoError::Kind::Closed, "end of stream"});
    // Small reads: the head's end may fall anywhere.
    const std::size_t n = std::min<std::size_t>({buffer.size(), answer_.size() - at_, 5});
    std::copy_n(answer_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
    at_ += n;
    return n;
  }
  std::expected<void, http::IoError> write(std::span<const uint8_t> bytes, std::chrono::nanoseconds) override {
    // The request; later writes are frames (pongs, close answers).
    if (requested_) return {};
    requested_ = true;
    const std::string request(bytes.begin(), bytes.end());
    const std::string name = "Sec-WebSocket-Key: ";
    const std::size_t k = request.find(name);
    if (k == std::string::npos) abort();
    const std::string key = request.substr(k + name.size(), request.find("\r\n", k) - k - name.size());
    answer_ = template_;
    for (std::size_t p; (p = answer_.find("@@")) != std::string::npos;) answer_.replace(p, 2, ws::accept_key(key));
    return {};
  }
  void close() noexcept override {}

 private:
  std::string template_, answer_;
  std::size_t at_ = 0;
  bool requested_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ws::Limits limits;
  limits.max_head = 2048;
  auto s = ws::WebSocket::handshake(std::make_unique<Peer>(std::string(reinterpret_cast<const char*>(data), size)),
                                    "ws://h:1/p?x=1", limits);
  if (!s) {
    if (s.error().empty()) abort();
    return 0;
  }
  // What follows the head reads as frames (or fails) without a crash.
  for (int i = 0; i < 64; ++i) {
    auto m = s->read(std::chrono::milliseconds(0));
    if (!m && m.error().kind != ws::Error::Kind::Timeout) break;
  }
  return 0;
}
