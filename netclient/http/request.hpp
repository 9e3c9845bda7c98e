// The network client's small HTTP/1.1 client for JSON requests: one request
// per connection ("Connection: close"), the answer read to the end of its
// Content-Length, to its last chunk, or else to the end of the stream, a
// chunked body decoded, the body taken as JSON. It blocks the
// calling thread (the network thread and the health threads, never the
// engine's main thread) for at most its timeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "netclient/http/endpoint.hpp"

namespace http {

// The status and the body read as JSON (null when the body is not JSON,
// an empty body included). A status other than 200 is no error here.
struct Answer {
  uint16_t status = 0;
  json::Value reply;
};

// Bounds of one request. The timeout covers the whole request (connecting,
// the TLS handshake, writing and reading the answer), so a server that
// trickles its answer cannot hold the caller longer.
struct Limits {
  std::chrono::nanoseconds timeout = std::chrono::seconds(15);
  std::size_t max_answer = std::size_t{16} << 20;  // head and body, as received
  // A stop request ends the request within a few tens of milliseconds with
  // the error "stopped", also while the server's name is being looked up or
  // the request waits for a peer that takes no more of it: how a thread that
  // is mid-request ends when the library unloads.
  std::stop_token stop = {};
};

// The request head and body as they go out: the request line with the
// endpoint's prefix before `path`, "Host" (the host alone), "Accept",
// "Connection: close", "User-Agent", then "Authorization: Bearer" with a
// token, then for every method but "GET" the JSON content headers with the
// body's length (0 without a body), the empty line and the body.
// The caller has checked its parts with `check_request`.
std::string request_bytes(const Endpoint& endpoint, std::string_view method, std::string_view path,
                          const std::optional<std::string>& token, std::string_view body_text);

// Refuses what would change the request's meaning: a method that is not a
// plain word, a path or token with a control character or a space.
// Errors: "bad request method: {method}", "bad request path: {path}",
// "bad token" (the token itself is never shown).
std::expected<void, std::string> check_request(std::string_view method, std::string_view path,
                                               const std::optional<std::string>& token);

// One request. Errors: those of `check_request`, of `Stream::connect`, the
// write and read errors of the stream ("failed to write whole buffer" for a
// zero write), "answer larger than {n} bytes", "no complete answer within
// {n} ms", "stopped", those of `ChunkedEnd::scan` and those of
// `read_answer`. An answer with a Content-Length (and not chunked) ends
// there, a chunked one after its last chunk and the empty line after its
// trailer: the server need not close the connection, as it should after
// "Connection: close" but may not. One without either is read until the
// server closes.
std::expected<Answer, std::string> request(const Endpoint& endpoint, std::string_view method, std::string_view path,
                                           const std::optional<std::string>& token,
                                           const std::optional<json::Value>& body, const Limits& limits = {});

// Reads a whole answer as received: head up to the first empty line, status
// from the status line, the body decoded when a head line says
// "transfer-encoding: ... chunked", else cut at its Content-Length when
// the head gives one, then parsed as JSON.
// Errors: "no HTTP header in the answer", "bad status line", those of
// `dechunk` and `content_length`, "answer body ended after {n} of {m}
// bytes".
std::expected<Answer, std::string> read_answer(std::string_view bytes);

// The body length that the head (without its empty line) gives in its
// Content-Length lines (any case), none without one. Error: "bad
// Content-Length" (not a plain decimal below 10^19, or lines that differ).
std::expected<std::optional<uint64_t>, std::string> content_length(std::string_view head);

// Finds where a chunked body ends while it arrives: after the last chunk
// (size 0), its trailer lines and the empty line that closes them.
class ChunkedEnd {
 public:
  // `body` is the body received so far, the same bytes and more at every
  // call; each call goes on from where the last one stopped, so the whole
  // scan takes time proportional to the body. Returns the body's whole
  // length once it is all there (bytes after it are not the body's), none
  // while more is needed. Error: "bad chunk size" (as `dechunk`).
  std::expected<std::optional<std::size_t>, std::string> scan(std::string_view body);

 private:
  enum class Part : uint8_t { Size, Data, Trailer };
  Part part_ = Part::Size;
  std::size_t pos_ = 0;       // start of the line or the data being waited for
  std::size_t searched_ = 0;  // searched to here for the line's end in vain
  uint64_t data_end_ = 0;     // the end of the chunk's data and its line end
};

// Decodes a chunked body (chunk extensions skipped, trailers not read).
// Errors: "bad chunk" (no line end), "bad chunk size", "truncated chunk".
std::expected<std::string, std::string> dechunk(std::string_view data);

}  // namespace http
