#include "netclient/conn/websocket.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "netclient/conn/websocket_message.hpp"
#include "netclient/http/endpoint.hpp"
#include "netclient/http/stream.hpp"
#include "netclient/utf8.hpp"

namespace ws {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kReadChunk = 64 * 1024;
// A close frame's payload is at most 125 bytes: the code and 123 of reason.
constexpr std::size_t kMaxCloseReason = 123;
// The most a message's buffer is given ahead of its bytes.
constexpr std::size_t kMostReserved = Limits{}.max_message;

enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

class StreamTransport final : public Transport {
 public:
  explicit StreamTransport(http::Stream stream) : stream_(std::move(stream)) {}
  std::expected<std::size_t, http::IoError> read(std::span<uint8_t> buffer, nanoseconds timeout) override {
    return stream_.read(buffer, timeout);
  }
  std::expected<void, http::IoError> write(std::span<const uint8_t> bytes, nanoseconds timeout) override {
    return stream_.write(bytes, timeout);
  }
  void close() noexcept override { stream_.close(); }
  std::size_t unacknowledged() const noexcept override {
    int queued = 0;
    const int fd = stream_.tcp();
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
  }

 private:
  http::Stream stream_;
};

Clock::time_point deadline_after(nanoseconds timeout) {
  constexpr auto kLongest = std::chrono::hours(24 * 365);
  return Clock::now() + std::clamp<nanoseconds>(timeout, nanoseconds::zero(), kLongest);
}

nanoseconds left_until(Clock::time_point deadline) {
  return std::max<nanoseconds>(deadline - Clock::now(), nanoseconds::zero());
}

std::string base64(std::span<const uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// A close frame's payload: the code, then as much of the reason as fits.
std::vector<uint8_t> close_payload(std::optional<uint16_t> code, std::string_view reason) {
  if (!code) return {};
  const std::size_t n = std::min(reason.size(), kMaxCloseReason);
  std::vector<uint8_t> payload(2 + n);
  payload[0] = static_cast<uint8_t>(*code >> 8);
  payload[1] = static_cast<uint8_t>(*code);
  std::copy_n(reason.begin(), n, payload.begin() + 2);
  return payload;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Target {
  std::string authority;  // host:port, for the Host header
  std::string resource;   // path and query, for the request line
};

std::expected<Target, std::string> parse_url(std::string_view url) {
  const auto bad = [&] { return std::unexpected("bad WebSocket URL: " + http::printable(url)); };
  std::string_view rest;
  if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else if (url.starts_with("wss://")) {
    rest = url.substr(6);
  } else {
    return bad();
  }
  // Nothing in the URL may end the request line or add a header.
  for (unsigned char c : url) {
    if (http::is_control_or_space(c)) return bad();
  }
  const std::size_t end = rest.find_first_of("/?");
  Target t;
  t.authority = std::string(rest.substr(0, end));
  if (t.authority.empty()) return bad();
  if (end == std::string_view::npos) {
    t.resource = "/";
  } else if (rest[end] == '?') {
    t.resource = "/" + std::string(rest.substr(end));
  } else {
    t.resource = std::string(rest.substr(end));
  }
  return t;
}

// True when the comma-separated header value holds `token` (any case).
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (lowered(trim(value.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Checks the answer head (without its empty line) against the key sent.
std::expected<void, std::string> check_answer(std::string_view head, std::string_view key) {
  std::size_t eol = head.find("\r\n");
  const std::string_view status_line = head.substr(0, eol);
  if (!status_line.starts_with("HTTP/")) return std::unexpected("bad status line");
  const std::size_t sp = status_line.find(' ');
  if (sp == std::string_view::npos) return std::unexpected("bad status line");
  std::string_view code = status_line.substr(sp + 1, 3);
  unsigned status = 0;
  if (code.size() != 3) return std::unexpected("bad status line");
  for (char c : code) {
    if (c < '0' || c > '9') return std::unexpected("bad status line");
    status = status * 10 + static_cast<unsigned>(c - '0');
  }
  if (status_line.size() > sp + 4 && status_line[sp + 4] != ' ') return std::unexpected("bad status line");
  if (status != 101) return std::unexpected(fmt::format("HTTP {}", status));

  bool upgrade = false, connection = false, accepted = false;
  const std::string expected_accept = accept_key(key);
  while (eol != std::string_view::npos) {
    const std::size_t start = eol + 2;
    eol = head.find("\r\n", start);
    const std::string_view line = head.substr(start, eol == std::string_view::npos ? head.size() - start : eol - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lowered(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "upgrade") {
      upgrade = upgrade || lowered(value) == "websocket";
    } else if (name == "connection") {
      connection = connection || has_token(value, "upgrade");
    } else if (name == "sec-websocket-accept") {
      accepted = value == expected_accept;
    } else if (name == "sec-websocket-extensions") {
      if (!value.empty()) return std::unexpected("the server chose an extension");
    } else if (name == "sec-websocket-protocol") {
      if (!value.empty()) return std::unexpected("the server chose a subprotocol");
    }
  }
  if (!upgrade) return std::unexpected("no Upgrade: websocket in the answer");
  if (!connection) return std::unexpected("no Connection: Upgrade in the answer");
  if (!accepted) return std::unexpected("wrong Sec-WebSocket-Accept");
  return {};
}

}  // namespace

std::string accept_key(std::string_view key) {
  std::string text(key);
  text += kGuid;
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned len = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha1(), nullptr) != 1) return {};
  return base64(std::span<const uint8_t>(digest.data(), len));
}

std::unique_ptr<Transport> over(http::Stream stream) { return std::make_unique<StreamTransport>(std::move(stream)); }

// --- The socket --------------------------------------------------------------

struct WebSocket::Impl {
  std::unique_ptr<Transport> transport;
  Limits limits;
  bool open = true;
  // Asked while a write waits for room (see give_up_writes_when).
  std::function<bool()> give_up;

  // Received bytes, of which those before `in_pos` are taken, and a
  // scratch buffer for reads. Taking only moves `in_pos`: a chunk of many
  // small frames is read in time proportional to its size; the taken bytes
  // are dropped when more are read, at which point few or none are left.
  std::vector<uint8_t> in;
  std::size_t in_pos = 0;
  std::unique_ptr<uint8_t[]> scratch = std::make_unique<uint8_t[]>(kReadChunk);

  // The frame being read, once its head is complete.
  bool in_frame = false;
  uint8_t opcode = 0;
  bool fin = false;
  uint64_t remaining = 0;
  std::vector<uint8_t> control;  // a control frame's payload

  // The data message being put together from its fragments; `complete`
  // once its last fragment is in, while it is put in place and a text is
  // checked (`checked` bytes so far), a step at a time.
  bool in_message = false;
  uint8_t message_opcode = 0;
  MessageBuffer message{kMostReserved};
  bool complete = false;
  std::size_t checked = 0;

  // Random bytes for the masks.
  std::array<uint8_t, 256> pool{};
  std::size_t pool_left = 0;

  // The pool is drawn again while it still holds one mask more: that last
  // one is kept for a frame whose new random bytes cannot be had (the
  // generator may need memory), so that a leave or close frame written as
  // memory runs out still goes out masked.
  std::expected<std::array<uint8_t, 4>, Error> mask() {
    if (pool_left < 8) {
      if (RAND_bytes(pool.data(), static_cast<int>(pool.size() - pool_left)) == 1) {
        pool_left = pool.size();
      } else if (pool_left < 4) {
        return std::unexpected(
            Error{Error::Kind::Failed, "no random bytes for a mask: " + http::ssl_error_text("no reason given")});
      }
    }
    std::array<uint8_t, 4> m{};
    std::memcpy(m.data(), pool.data() + pool.size() - pool_left, 4);
    pool_left -= 4;
    return m;
  }

  // A frame goes out through a buffer of fixed size, a piece at a time:
  // writing asks for no memory, so that the leave frame and the close frame
  // still go out where memory is what ran out.
  static constexpr std::size_t kWritePiece = 2048;

  std::expected<void, Error> write_frame(uint8_t op, std::span<const uint8_t> payload) {
    if (!open) return std::unexpected(Error{Error::Kind::Closed, "already closed"});
    auto m = mask();
    if (!m) return std::unexpected(m.error());
    std::array<uint8_t, kWritePiece> piece;
    std::size_t used = 0;
    piece[used++] = static_cast<uint8_t>(0x80 | op);
    const uint64_t n = payload.size();
    if (n < 126) {
      piece[used++] = static_cast<uint8_t>(0x80 | n);
    } else if (n <= 0xffff) {
      piece[used++] = 0x80 | 126;
      piece[used++] = static_cast<uint8_t>(n >> 8);
      piece[used++] = static_cast<uint8_t>(n);
    } else {
      piece[used++] = 0x80 | 127;
      for (int i = 7; i >= 0; --i) piece[used++] = static_cast<uint8_t>(n >> (8 * i));
    }
    for (const uint8_t b : *m) piece[used++] = b;
    // One deadline and one early answer of the owner for the whole frame.
    Writing writing(*this);
    std::size_t i = 0;
    while (true) {
      const std::size_t take = std::min(payload.size() - i, piece.size() - used);
      for (std::size_t k = 0; k < take; ++k, ++i) piece[used + k] = payload[i] ^ (*m)[i & 3];
      used += take;
      if (auto w = writing.put(std::span<const uint8_t>(piece.data(), used)); !w) {
        // Part of the frame may have gone out: nothing more can follow it.
        open = false;
        return std::unexpected(w.error());
      }
      used = 0;
      if (i == payload.size()) return {};
    }
  }

  // Writes of one frame, within the write timeout from its start. A write
  // that has to wait goes on where the last slice stopped, and between
  // slices the owner may give it up.
  class Writing {
   public:
    explicit Writing(Impl& socket)
        : socket_(socket),
          deadline_(deadline_after(socket.limits.write_timeout)),
          // Given up already (a stop before the write): the room there is,
          // no wait.
          last_chance_(socket.give_up && socket.give_up()) {}

    std::expected<void, Error> put(std::span<const uint8_t> bytes) {
      const nanoseconds slice = std::max<nanoseconds>(socket_.limits.write_slice, std::chrono::microseconds(100));
      while (true) {
        const nanoseconds wait = last_chance_ ? nanoseconds::zero() : std::min(left_until(deadline_), slice);
        auto w = socket_.transport->write(bytes, wait);
        if (w) return {};
        // The texts are moved on, not copied: a failed write asks for no
        // memory either.
        http::IoError& e = w.error();
        switch (e.kind) {
          case http::IoError::Kind::Timeout:
            break;
          case http::IoError::Kind::Closed:
            return std::unexpected(Error{Error::Kind::Closed, std::move(e.text)});
          case http::IoError::Kind::Failed:
            return std::unexpected(Error{Error::Kind::Failed, std::move(e.text)});
        }
        bytes = bytes.subspan(std::min(e.written, bytes.size()));
        if (last_chance_ || (socket_.give_up && socket_.give_up())) {
          return std::unexpected(Error{Error::Kind::Stopped, "stopped"});
        }
        if (left_until(deadline_) == nanoseconds::zero()) {
          return std::unexpected(Error{Error::Kind::Failed, std::move(e.text), true});
        }
      }
    }

   private:
    Impl& socket_;
    const Clock::time_point deadline_;
    const bool last_chance_;
  };

  // Sends a close frame (a failure is ignored) and closes the socket.
  void send_close(std::optional<uint16_t> code, std::string_view reason) {
    if (!open) return;
    (void)write_frame(kClose, close_payload(code, reason));
    open = false;
  }

  // Ends the connection for a fault of the peer.
  Error fail(uint16_t code, std::string text, Error::Kind kind = Error::Kind::Failed) {
    // A reason cut inside a character would itself be invalid UTF-8; the
    // texts here are ASCII.
    send_close(code, text);
    return Error{kind, std::move(text)};
  }

  // Reads more bytes into `in`, waiting at most `wait`.
  std::expected<void, Error> fill(nanoseconds wait) {
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(in_pos));
    in_pos = 0;
    auto r = transport->read(std::span<uint8_t>(scratch.get(), kReadChunk), wait);
    if (!r) {
      switch (r.error().kind) {
        case http::IoError::Kind::Timeout:
          return std::unexpected(Error{Error::Kind::Timeout, r.error().text});
        case http::IoError::Kind::Closed:
          open = false;
          return std::unexpected(Error{Error::Kind::Closed, r.error().text});
        case http::IoError::Kind::Failed:
          open = false;
          return std::unexpected(Error{Error::Kind::Failed, r.error().text});
      }
    }
    in.insert(in.end(), scratch.get(), scratch.get() + *r);
    return {};
  }

  // Reads the head of the next frame from `in` when it is all there.
  // Returns false when more bytes are needed.
  std::expected<bool, Error> take_head() {
    const std::span<const uint8_t> head = std::span<const uint8_t>(in).subspan(in_pos);
    if (head.size() < 2) return false;
    const uint8_t b0 = head[0], b1 = head[1];
    const uint8_t len7 = b1 & 0x7f;
    const std::size_t ext = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    const bool masked = (b1 & 0x80) != 0;
    const std::size_t need = 2 + ext + (masked ? 4 : 0);
    if (head.size() < need) return false;

    const uint8_t op = b0 & 0x0f;
    const bool last = (b0 & 0x80) != 0;
    if ((b0 & 0x70) != 0) return std::unexpected(fail(1002, "reserved bits set in a frame"));
    if (op != kContinuation && op != kText && op != kBinary && op != kClose && op != kPing && op != kPong) {
      return std::unexpected(fail(1002, fmt::format("unknown opcode {}", op)));
    }
    if (masked) return std::unexpected(fail(1002, "masked frame from the server"));
    uint64_t length = len7;
    if (ext > 0) {
      length = 0;
      for (std::size_t i = 0; i < ext; ++i) length = length << 8 | head[2 + i];
      if (ext == 8 && (length >> 63) != 0) return std::unexpected(fail(1002, "bad frame length"));
    }
    if (op >= kClose) {
      if (!last) return std::unexpected(fail(1002, "fragmented control frame"));
      if (length > 125) return std::unexpected(fail(1002, "control frame longer than 125 bytes"));
      control.clear();
    } else {
      if (op == kContinuation && !in_message) return std::unexpected(fail(1002, "continuation without a message"));
      if (op != kContinuation && in_message) return std::unexpected(fail(1002, "new message inside a fragmented one"));
      if (length > limits.max_message - message.size()) {
        return std::unexpected(fail(1009, fmt::format("message larger than {} bytes", limits.max_message),
                                    Error::Kind::TooBig));
      }
      if (op != kContinuation) {
        in_message = true;
        message_opcode = op;
        message.clear();
      }
      // Room for the whole frame now (within the limit checked above):
      // pages are only touched as the bytes arrive, and a fragment that
      // outgrows the buffer moves what it holds a little at a time.
      message.expect(static_cast<std::size_t>(length));
    }
    in_pos += need;
    in_frame = true;
    opcode = op;
    fin = last;
    remaining = length;
    return true;
  }

  // Handles a frame whose payload is complete: a message to return, or
  // none to read on.
  std::expected<std::optional<Message>, Error> finish_frame() {
    in_frame = false;
    switch (opcode) {
      case kPing: {
        if (auto w = write_frame(kPong, control); !w) return std::unexpected(w.error());
        return Message{Message::Kind::Ping, std::move(control), std::nullopt};
      }
      case kPong:
        return Message{Message::Kind::Pong, std::move(control), std::nullopt};
      case kClose: {
        if (control.size() == 1) return std::unexpected(fail(1002, "close frame of one byte"));
        Message m{Message::Kind::Close, {}, std::nullopt};
        if (control.size() >= 2) {
          const auto code = static_cast<uint16_t>(control[0] << 8 | control[1]);
          m.close = CloseFrame{code, wire::utf8_lossy(std::span<const uint8_t>(control).subspan(2))};
          send_close(code, {});
        } else {
          send_close(std::nullopt, {});
        }
        return m;
      }
      default:
        break;
    }
    if (fin) {
      complete = true;
      checked = 0;
    }
    return std::optional<Message>();
  }

  // The complete message once it is in place and, for a text, found to be
  // UTF-8; none when `deadline` came first (each call takes at least one
  // step, so that a message completes however short the reads).
  std::expected<std::optional<Message>, Error> finish_message(Clock::time_point deadline) {
    while (!message.settle()) {
      if (Clock::now() >= deadline) return std::optional<Message>();
    }
    if (message_opcode == kText) {
      // In slices that end before a character's first byte, so that no
      // well-formed text fails for where a slice ends (a run of more
      // continuation bytes than a character has fails wherever it is cut).
      const std::span<const uint8_t> text = message.placed();
      while (checked < text.size()) {
        std::size_t end = std::min(text.size(), checked + MessageBuffer::kSlice);
        if (end < text.size()) {
          std::size_t b = end;
          while (b > checked + 1 && end - b < 3 && (text[b] & 0xc0) == 0x80) --b;
          if ((text[b] & 0xc0) != 0x80) end = b;
        }
        if (!wire::utf8_valid(text.subspan(checked, end - checked))) {
          return std::unexpected(fail(1007, "invalid UTF-8 in a text message"));
        }
        checked = end;
        if (checked < text.size() && Clock::now() >= deadline) return std::optional<Message>();
      }
    }
    in_message = false;
    complete = false;
    return Message{message_opcode == kText ? Message::Kind::Text : Message::Kind::Binary, message.take(),
                   std::nullopt};
  }

  std::expected<Message, Error> read(nanoseconds timeout) {
    if (!open) return std::unexpected(Error{Error::Kind::Closed, "already closed"});
    const auto deadline = deadline_after(timeout);
    // More bytes: the first time in any case (a timeout of zero still takes
    // what is there), then only before the deadline, so that a message that
    // keeps arriving, however small its pieces, cannot hold the caller.
    // What was read stays for the next call.
    bool filled = false;
    const auto more = [&]() -> std::expected<void, Error> {
      const nanoseconds left = left_until(deadline);
      if (filled && left == nanoseconds::zero()) {
        return std::unexpected(Error{Error::Kind::Timeout, "no complete message within the timeout"});
      }
      filled = true;
      return fill(left);
    };
    while (true) {
      if (complete) {
        auto done = finish_message(deadline);
        if (!done) return std::unexpected(done.error());
        if (*done) return std::move(**done);
        return std::unexpected(Error{Error::Kind::Timeout, "no complete message within the timeout"});
      }
      if (!in_frame) {
        auto head = take_head();
        if (!head) return std::unexpected(head.error());
        if (!*head) {
          if (auto f = more(); !f) return std::unexpected(f.error());
          continue;
        }
      }
      // The payload as far as it is there.
      const auto from = in.begin() + static_cast<std::ptrdiff_t>(in_pos);
      const auto take = static_cast<std::size_t>(std::min<uint64_t>(remaining, in.size() - in_pos));
      if (opcode >= kClose) {
        control.insert(control.end(), from, from + static_cast<std::ptrdiff_t>(take));
      } else {
        message.append(std::span<const uint8_t>(in).subspan(in_pos, take));
      }
      in_pos += take;
      remaining -= take;
      if (remaining > 0) {
        if (auto f = more(); !f) return std::unexpected(f.error());
        continue;
      }
      auto done = finish_frame();
      if (!done) return std::unexpected(done.error());
      if (*done) return std::move(**done);
      if (complete) continue;
      // A frame that completes no message (an empty fragment, say) still
      // counts against the deadline: a peer that sends endless fragments
      // cannot hold the caller. What was read stays for the next call.
      if (Clock::now() >= deadline) {
        return std::unexpected(Error{Error::Kind::Timeout, "no complete message within the timeout"});
      }
    }
  }
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

WebSocket WebSocket::client(std::unique_ptr<Transport> transport, const Limits& limits, std::vector<uint8_t> pending) {
  auto impl = std::make_unique<Impl>();
  impl->transport = std::move(transport);
  impl->limits = limits;
  impl->message = MessageBuffer(std::min(limits.max_message, kMostReserved));
  impl->in = std::move(pending);
  return WebSocket(std::move(impl));
}

std::expected<WebSocket, std::string> WebSocket::handshake(std::unique_ptr<Transport> transport, std::string_view url,
                                                           const Limits& limits, std::stop_token stop) {
  auto target = parse_url(url);
  if (!target) return std::unexpected(target.error());
  std::array<uint8_t, 16> nonce{};
  // OpenSSL's generator can fail for want of memory: its reason says so.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    return std::unexpected("no random bytes for a key: " + http::ssl_error_text("no reason given"));
  const std::string key = base64(nonce);
  const std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {}\r\n"
      "Sec-WebSocket-Version: 13\r\nUser-Agent: zelk-native\r\n\r\n",
      target->resource, target->authority, key);

  const auto deadline = deadline_after(limits.handshake_timeout);
  const auto too_slow = [&] {
    return std::unexpected(fmt::format(
        "no answer within {} ms",
        std::chrono::duration_cast<std::chrono::milliseconds>(limits.handshake_timeout).count()));
  };
  if (auto w = transport->write({reinterpret_cast<const uint8_t*>(request.data()), request.size()},
                                left_until(deadline));
      !w) {
    if (w.error().kind == http::IoError::Kind::Timeout) return too_slow();
    return std::unexpected(w.error().text);
  }

  // Reads until the empty line, in slices short enough to notice a stop.
  constexpr auto kSlice = std::chrono::milliseconds(20);
  std::string got;
  std::array<uint8_t, 4096> buf{};
  std::size_t head_end = std::string::npos;
  while (true) {
    auto r = transport->read(buf, std::min<nanoseconds>(left_until(deadline), kSlice));
    if (!r) {
      if (r.error().kind != http::IoError::Kind::Timeout) return std::unexpected(r.error().text);
      if (stop.stop_requested()) return std::unexpected("stopped");
      if (left_until(deadline) == nanoseconds::zero()) return too_slow();
      continue;
    }
    const std::size_t from = got.size() >= 3 ? got.size() - 3 : 0;
    got.append(reinterpret_cast<const char*>(buf.data()), *r);
    head_end = got.find("\r\n\r\n", from);
    if (head_end != std::string::npos || got.size() > limits.max_head + 3) break;
    // A head that trickles in, a byte at a time, is held to the same
    // deadline and stop as a silent one.
    if (stop.stop_requested()) return std::unexpected("stopped");
    if (left_until(deadline) == nanoseconds::zero()) return too_slow();
  }
  if (head_end == std::string::npos || head_end > limits.max_head) {
    return std::unexpected(fmt::format("answer head larger than {} bytes", limits.max_head));
  }
  if (auto ok = check_answer(std::string_view(got).substr(0, head_end), key); !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<uint8_t> pending(got.begin() + static_cast<std::ptrdiff_t>(head_end + 4), got.end());
  return client(std::move(transport), limits, std::move(pending));
}

std::expected<Message, Error> WebSocket::read(nanoseconds timeout) { return impl_->read(timeout); }

void WebSocket::linger(std::chrono::nanoseconds most) noexcept {
  if (!impl_) return;
  // Bounded in time, and in reads that find nothing: a stream whose reads
  // do not wait (a test's) does not spin.
  constexpr nanoseconds kSlice = std::chrono::milliseconds(20);
  try {
    const auto deadline = deadline_after(most);
    const std::size_t most_quiet = static_cast<std::size_t>(most / kSlice) + 1;
    std::size_t quiet = 0;
    for (nanoseconds left; (left = left_until(deadline)) > nanoseconds::zero();) {
      auto r = impl_->transport->read(std::span<uint8_t>(impl_->scratch.get(), kReadChunk), std::min(left, kSlice));
      if (r) continue;
      // Closed or broken: nothing more comes.
      if (r.error().kind != http::IoError::Kind::Timeout) return;
      if (++quiet >= most_quiet && impl_->transport->unacknowledged() == 0) return;
    }
  } catch (...) {
    // A failed read's text could not be had: the stream is done anyway.
  }
}

std::expected<void, Error> WebSocket::send_binary(std::span<const uint8_t> payload) {
  return impl_->write_frame(kBinary, payload);
}

std::expected<void, Error> WebSocket::send_text(std::string_view text) {
  return impl_->write_frame(kText, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::expected<void, Error> WebSocket::send_ping(std::span<const uint8_t> payload) {
  if (payload.size() > 125) return std::unexpected(Error{Error::Kind::Failed, "ping longer than 125 bytes"});
  return impl_->write_frame(kPing, payload);
}

std::expected<void, Error> WebSocket::close(const std::optional<CloseFrame>& frame) {
  if (!impl_->open) return std::unexpected(Error{Error::Kind::Closed, "already closed"});
  auto w = frame ? impl_->write_frame(kClose, close_payload(frame->code, frame->reason))
                 : impl_->write_frame(kClose, {});
  impl_->open = false;
  return w;
}

bool WebSocket::is_open() const noexcept { return impl_ && impl_->open; }

void WebSocket::give_up_writes_when(std::function<bool()> check) { impl_->give_up = std::move(check); }

bool WebSocket::receiving() const noexcept {
  return impl_ && (impl_->in_frame || impl_->complete || impl_->in_pos < impl_->in.size());
}

}  // namespace ws
