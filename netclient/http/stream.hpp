// The byte stream to the server: a TCP connection, with TLS over OpenSSL for
// an https address. The HTTP requests run over it, and so does the room's
// WebSocket client.
//
// Contract for the WebSocket client built on it:
// - The socket is non-blocking; every read and write takes its own timeout
//   and waits at most that long (plus scheduling), for plain TCP and TLS
//   alike. A timeout of zero only takes what is already there.
// - `read` returns as soon as at least one byte is there, with as many as
//   fit. A timeout can end a read at any byte of a message, or inside a TLS
//   record: nothing is lost, the next read goes on where this one stopped.
//   So a short timeout (2 ms) is the idle state of a loop that also has
//   frames to send.
// - `write` sends the whole buffer or fails, saying how many of its bytes
//   went out first. A timeout can end a write at any byte: the stream stays
//   usable, and the next write must begin with the bytes not yet written
//   (TLS may hold them in a record it has begun to send). So a writer can
//   wait in short slices and look at other things in between. After any
//   other failure the stream is unusable and should be dropped.
// - A Stream is used by one thread at a time; it may move between threads.
// - Writing to a peer that has gone never raises SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "netclient/http/endpoint.hpp"

namespace http {

// Why a read or a write moved no bytes.
struct IoError {
  enum class Kind : uint8_t {
    Timeout,  // nothing within the timeout; the stream stays usable
    Closed,   // the peer closed the stream (end of stream), or it was closed here
    Failed,   // any other error; the text says which
  };
  Kind kind = Kind::Failed;
  std::string text;
  // A write's: how many bytes of its buffer went out before it ended.
  std::size_t written = 0;
};

class Stream {
 public:
  // Resolves the endpoint's host (brackets of an IPv6 literal removed) and
  // tries each address in order until one accepts, all within `timeout`;
  // switches off Nagle's algorithm; for a TLS endpoint, runs the handshake
  // within what is left of the timeout. TLS verifies the server's chain
  // against the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR are
  // honoured) and its name (the host, or the IP address of a literal); there
  // is no way to switch that off.
  // Errors: "can't resolve {host}: {error}", "no address for {host}",
  // "can't reach {host}:{port}: {error}", OpenSSL's own text when the TLS
  // context cannot be made, "TLS to {host}: {error}".
  // A stop request ends the waits for the name lookup, the connection and
  // the TLS handshake within a few tens of milliseconds (the error then says
  // "Operation canceled" or "stopped"). The timeout bounds the lookup too,
  // however long the resolver would wait for its DNS server ("can't resolve
  // {host}: timed out"), and a lookup given up delays no later one (see
  // lookup.hpp). An address is taken as it is, without a lookup.
  static std::expected<Stream, std::string> connect(const Endpoint& endpoint, std::chrono::nanoseconds timeout,
                                                    std::stop_token stop = {});

  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  // The TCP socket under the stream, for socket options; -1 once closed.
  // Leave its blocking mode alone.
  int tcp() const noexcept;
  bool is_tls() const noexcept;

  // Reads at most buffer.size() bytes (at least one) within `timeout`.
  std::expected<std::size_t, IoError> read(std::span<uint8_t> buffer, std::chrono::nanoseconds timeout);

  // Writes every byte within `timeout` (for the whole buffer); see the top
  // of this file for what a timeout leaves.
  std::expected<void, IoError> write(std::span<const uint8_t> bytes, std::chrono::nanoseconds timeout);

  // Sends TLS's close notice when it can do so without waiting, then closes
  // the socket. Reads and writes then fail as Closed. The destructor does
  // the same.
  void close() noexcept;

  struct Conn;

 private:
  explicit Stream(std::unique_ptr<Conn> conn) noexcept;
  std::unique_ptr<Conn> conn_;
};

// The reason of OpenSSL's oldest queued error ("certificate verify failed"),
// "out of memory" when an allocation failure is among those queued, or
// `fallback` when none is queued; empties the queue of the calling thread.
std::string ssl_error_text(const char* fallback);

}  // namespace http
