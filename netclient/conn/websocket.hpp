// The client side of the WebSocket protocol (RFC 6455) that carries the
// room's frames: the opening handshake over an established byte stream
// (plain or TLS), masked frames out, messages in (fragments joined, pings
// answered with pongs, close frames answered), with a bound on the size of
// a message and of the handshake's answer.
//
// Reads take a timeout and may end at any byte of a frame, also while the
// bytes of a large message keep coming: what has been read stays buffered and
// the next read goes on from there, so a short timeout is the idle state of a
// loop that also has frames to send. A message in fragments is put together
// without a whole-message copy inside one read (websocket_message.hpp): its
// last steps may take a few more reads. Writes go out at once (nothing is
// buffered here); one that has to wait for room does so in short slices, so
// that its owner can give it up (`give_up_writes_when`). One thread at a
// time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "netclient/http/stream.hpp"

namespace ws {

// The byte stream under a WebSocket: `http::Stream` in the client, a
// scripted stand-in in tests. Same contract as `http::Stream::read` and
// `write` (a read returns at least one byte or an error; a timeout loses
// nothing; a write that times out says how many bytes went out, and the
// next write begins with the others).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::expected<std::size_t, http::IoError> read(std::span<uint8_t> buffer,
                                                         std::chrono::nanoseconds timeout) = 0;
  virtual std::expected<void, http::IoError> write(std::span<const uint8_t> bytes,
                                                   std::chrono::nanoseconds timeout) = 0;
  virtual void close() noexcept = 0;
  // Bytes written that the peer has not acknowledged yet (0 when the
  // stream cannot tell).
  virtual std::size_t unacknowledged() const noexcept { return 0; }
};

// A transport over a connected stream.
std::unique_ptr<Transport> over(http::Stream stream);

struct CloseFrame {
  uint16_t code = 1000;
  std::string reason;  // UTF-8; invalid sequences of the peer's replaced
};

struct Message {
  enum class Kind : uint8_t { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Binary;
  // The payload (a text message's UTF-8 bytes; empty for Close).
  std::vector<uint8_t> data;
  // Close only: the peer's code and reason, none when its frame was empty.
  std::optional<CloseFrame> close;
};

struct Error {
  enum class Kind : uint8_t {
    Timeout,  // nothing complete within the timeout; the socket stays usable
    Closed,   // the peer closed the stream, or the socket is closed already
    TooBig,   // a message over the limit; closed here with 1009
    Failed,   // the peer broke the protocol (closed here with 1002 or 1007),
              // or the stream failed, or a write waited out its timeout
    Stopped,  // a write waiting for room was given up; the socket is closed
  };
  Kind kind = Kind::Failed;
  std::string text;
  // Failed only: a write that waited out its timeout (the peer took
  // nothing), rather than a stream that broke under it.
  bool timed_out = false;
};

struct Limits {
  // A message (all its fragments) larger than this ends the connection.
  std::size_t max_message = std::size_t{64} << 20;
  // The handshake's answer head, up to its empty line.
  std::size_t max_head = std::size_t{16} << 10;
  // The whole opening handshake (writing the request, reading the answer).
  std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(15);
  // Each frame written. A write that waits for room does so in slices of
  // at most `write_slice`, asking between them whether to give up.
  std::chrono::nanoseconds write_timeout = std::chrono::seconds(15);
  std::chrono::nanoseconds write_slice = std::chrono::milliseconds(20);
};

class WebSocket {
 public:
  // The opening handshake for `url` ("ws://host:port/path?query", or wss;
  // the transport already reaches that host): a GET with a fresh random
  // key, then the answer must be 101 with "Upgrade: websocket",
  // "Connection: Upgrade" and the accept value of the key, and no
  // extension or subprotocol (none was asked for). Bytes after the answer
  // head are the first frames. Errors: "bad WebSocket URL: {url}", "HTTP
  // {status}" for another status, "bad status line", "no Upgrade:
  // websocket in the answer", "no Connection: Upgrade in the answer",
  // "wrong Sec-WebSocket-Accept", "the server chose an extension",
  // "the server chose a subprotocol", "answer head larger than {n} bytes",
  // "no answer within {n} ms", "stopped", and the transport's texts.
  static std::expected<WebSocket, std::string> handshake(std::unique_ptr<Transport> transport, std::string_view url,
                                                         const Limits& limits = {}, std::stop_token stop = {});

  // A client socket over a transport whose handshake is done (tests,
  // benchmarks). `pending` are bytes already read after the handshake.
  static WebSocket client(std::unique_ptr<Transport> transport, const Limits& limits = {},
                          std::vector<uint8_t> pending = {});

  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  // The next message, waiting at most about `timeout`: a read ends by then
  // also while the bytes of a message keep arriving, or while a complete one
  // is put in place (Timeout), keeping them for the next read. A ping is
  // answered with its pong before it is returned (that write may take longer,
  // see send_binary); a close frame is answered with a close frame of the
  // same code, and the socket is closed from then on.
  // Protocol faults of the peer (reserved bits or opcodes, a masked frame,
  // a fragmented or oversized control frame, a continuation out of place,
  // a close frame of one byte, invalid UTF-8 in a text message) close the
  // socket with 1002 or 1007 and fail with a text saying which; a message
  // over the limit closes it with 1009 and fails as TooBig with the text
  // "message larger than {n} bytes".
  std::expected<Message, Error> read(std::chrono::nanoseconds timeout);

  // One message as a single masked frame, written within the write
  // timeout (Failed "timed out", `timed_out` set, after it). After a failed
  // write the socket is closed: part of the frame may have gone out.
  std::expected<void, Error> send_binary(std::span<const uint8_t> payload);
  std::expected<void, Error> send_text(std::string_view text);
  std::expected<void, Error> send_ping(std::span<const uint8_t> payload);

  // Sends a close frame (empty without `frame`; a reason is cut to fit 123
  // bytes) unless the socket is closed already; the socket is closed from
  // then on. The transport stays open until the socket goes.
  std::expected<void, Error> close(const std::optional<CloseFrame>& frame = std::nullopt);

  bool is_open() const noexcept;

  // After `close`: waits until the peer has acknowledged every byte written,
  // reading and dropping what it still sends, until it closes its end of the
  // stream or `most` has passed, so that the stream is not reset before
  // what was written last reached the peer (a stream closed with bytes
  // unread is reset, and a reset drops what is not sent yet). Asks for no
  // memory.
  void linger(std::chrono::nanoseconds most) noexcept;

  // `check` is asked whenever a write (of a message, a pong or a close
  // frame) has waited one slice for room; true gives the write up at once:
  // it fails as Stopped and the socket is closed. Asked before a write as
  // well, true makes it only take the room there is without waiting. Empty
  // (the default): writes wait out their timeout. Called on the socket's
  // thread; replace it before what it refers to goes.
  void give_up_writes_when(std::function<bool()> check);

  // True while bytes are in hand that have not made a message yet (a frame
  // begun, a message being put in place, or more after the last message):
  // a read that timed out then did not find the peer quiet.
  bool receiving() const noexcept;

  struct Impl;

 private:
  explicit WebSocket(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

// The Sec-WebSocket-Accept value of a key: base64 of the SHA-1 of the key
// followed by the protocol's fixed GUID.
std::string accept_key(std::string_view key);

}  // namespace ws
