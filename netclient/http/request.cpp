/*
 * Sends one JSON request over a fresh connection and turns the bytes that come back into a status
 * and a JSON value. `request` checks its parts before it connects, writes what `request_bytes`
 * built, then gathers the answer, using `content_length` or `ChunkedEnd` just to learn when it may
 * stop reading. The gathered bytes go to `read_answer`, which takes the head apart afresh and
 * decodes or cuts the body. Both steps must judge the body's framing alike, chunked ahead of a
 * length, or one would stop where the other still expects bytes.
 */
#include "netclient/http/request.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "netclient/http/stream.hpp"
#include "netclient/utf8.hpp"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// Line breaks count as space too, so the search for the status word in `read_answer` can run
// across line ends.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A character of an HTTP token (RFC 9110).
bool is_tchar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // The view is made from a literal and ends before its NUL, so a NUL byte in a method is refused
  // as well.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lossy(std::string_view bytes) {
  return wire::utf8_lossy({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A hexadecimal u64 with an optional leading plus sign.
std::optional<uint64_t> parse_hex_u64(std::string_view text) {
  // One sign at most: "+1A" gives 26, while "+" alone is left empty and refused by the next check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    int d = 0;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // The top four bits must be clear before the shift, or they would be lost: sixteen "F" digits
    // still fit, a seventeenth digit after them is refused. Leading zeros do not count towards
    // this.
    if (v > (UINT64_MAX >> 4)) return std::nullopt;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

// Calls `each` with every line of the head, lowercased (ASCII), without
// its line end.
template <class Each>
void for_each_lowered_line(std::string_view head, Each&& each) {
  std::size_t start = 0;
  // `<=` also hands over the empty line after a final line end; `start` then becomes size + 1,
  // which ends the loop.
  while (start <= head.size()) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string lower(line);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // The view points into this round's own string, so `each` must not keep it after it returns.
    each(std::string_view(lower));
    start = end + 1;
  }
}

// The size of a chunk from its size line (without the line end): the
// extensions after ";" are skipped. None when it is no size.
std::optional<uint64_t> chunk_size(std::string_view line_bytes) {
  std::string line = lossy(line_bytes);
  // "1A ; name=x" is cut to "1A ", trimmed to "1A" and read as 26.
  if (const std::size_t semi = line.find(';'); semi != std::string::npos) line.resize(semi);
  return parse_hex_u64(trim(line));
}

bool head_says_chunked(std::string_view head) {
  bool chunked = false;
  for_each_lowered_line(head, [&](std::string_view line) {
    // The name must begin the line, but "chunked" may stand anywhere after it, so "gzip, chunked"
    // counts too. One such line is enough; later lines cannot take it back.
    chunked = chunked || (line.starts_with("transfer-encoding:") && line.find("chunked") != std::string_view::npos);
  });
  return chunked;
}

}  // namespace

std::expected<std::optional<uint64_t>, std::string> content_length(std::string_view head) {
  std::optional<uint64_t> length;
  // The callback cannot return from the outer function, so an error is remembered here and
  // outlasts any good line that follows.
  bool bad = false;
  for_each_lowered_line(head, [&](std::string_view line) {
    if (!line.starts_with("content-length:")) return;
    // 15 is the length of "content-length:". From "Content-Length:  42 " the trimmed value is
    // "42".
    const std::string_view value = trim(line.substr(15));
    uint64_t v = 0;
    bool ok = !value.empty() && value.size() <= 19;  // below 10^19: no overflow
    for (char c : value) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // Several lines must agree.
    if (!ok || (length && *length != v)) bad = true;
    length = v;
  });
  if (bad) return std::unexpected("bad Content-Length");
  return length;
}

std::expected<void, std::string> check_request(std::string_view method, std::string_view path,
                                               const std::optional<std::string>& token) {
  // Starting from "not empty" matters: the loop below finds nothing wrong with an empty method.
  bool method_ok = !method.empty();
  for (unsigned char c : method) method_ok = method_ok && is_tchar(c);
  if (!method_ok) return std::unexpected("bad request method: " + printable(method));
  for (unsigned char c : path) {
    if (is_control_or_space(c)) return std::unexpected("bad request path: " + printable(path));
  }
  if (token) {
    for (unsigned char c : *token) {
      if (is_control_or_space(c)) return std::unexpected("bad token");
    }
  }
  return {};
}

std::string request_bytes(const Endpoint& endpoint, std::string_view method, std::string_view path,
                          const std::optional<std::string>& token, std::string_view body_text) {
  std::string out = fmt::format(
      "{} {}{} HTTP/1.1\r\nHost: {}\r\nAccept: application/json\r\nConnection: close\r\nUser-Agent: zelk-native\r\n",
      method, endpoint.prefix, path, endpoint.host);
  if (token) out += fmt::format("Authorization: Bearer {}\r\n", *token);
  if (method != "GET") {
    // The length counts bytes of the same text that is appended below, so the two must not come to
    // differ.
    out += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body_text.size());
  }
  out += "\r\n";
  out += body_text;
  return out;
}

std::expected<std::string, std::string> dechunk(std::string_view data) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t eol = data.find("\r\n", pos);
    if (eol == std::string_view::npos) return std::unexpected("bad chunk");
    const auto size = chunk_size(data.substr(pos, eol - pos));
    if (!size) return std::unexpected("bad chunk size");
    if (*size == 0) return out;
    const std::size_t start = eol + 2;
    // `pos` never passes the end of the data, because the check below keeps each chunk and its
    // line end inside it. For "4\r\nWiki\r\n0\r\n\r\n" (14 bytes) `start` is 3 and `left` 11; 4 is
    // at most 9, so "Wiki" is taken and `pos` moves to 9, the next size line.
    const std::size_t left = data.size() - start;
    // The data and its closing line end must lie within what is there.
    if (left < 2 || *size > left - 2) return std::unexpected("truncated chunk");
    // The cast loses nothing, as the size is known to be at most `left` - 2. Testing `left` < 2
    // first keeps that subtraction from wrapping.
    const auto n = static_cast<std::size_t>(*size);
    out.append(data.substr(start, n));
    pos = start + n + 2;
  }
}

std::expected<std::optional<std::size_t>, std::string> ChunkedEnd::scan(std::string_view body) {
  // Where to look for the next line end: not again through what an earlier
  // call searched in vain (but from its last byte, which may be the "\r").
  const auto line_end = [&] {
    // If "1a\r" was searched in vain, `searched_` is 3 and the next search starts at 2, so a "\n"
    // that arrives later still completes the pair. `pos_` is the lower bound, so a search never
    // goes back into an earlier line.
    const std::size_t from = std::max(pos_, searched_ > 0 ? searched_ - 1 : 0);
    const std::size_t eol = body.find("\r\n", from);
    searched_ = eol == std::string_view::npos ? body.size() : 0;
    return eol;
  };
  while (true) {
    // The members hold offsets and no views, so the caller's buffer may move between calls as it
    // grows. Returning none leaves the part as it is, and the next call resumes there.
    switch (part_) {
      case Part::Size: {
        const std::size_t eol = line_end();
        if (eol == std::string_view::npos) return std::nullopt;
        const auto size = chunk_size(body.substr(pos_, eol - pos_));
        if (!size) return std::unexpected("bad chunk size");
        pos_ = eol + 2;
        if (*size == 0) {
          part_ = Part::Trailer;
          break;
        }
        // The data and its line end; a size past any answer's length only
        // waits (the answer's own limit ends it).
        data_end_ = *size > UINT64_MAX - pos_ - 2 ? UINT64_MAX : pos_ + *size + 2;
        // For a body that starts "4\r\n", `pos_` is 3 and `data_end_` 9: four bytes of data and
        // two of line end.
        part_ = Part::Data;
        break;
      }
      case Part::Data:
        if (body.size() < data_end_) return std::nullopt;
        pos_ = static_cast<std::size_t>(data_end_);
        part_ = Part::Size;
        break;
      case Part::Trailer: {
        const std::size_t eol = line_end();
        if (eol == std::string_view::npos) return std::nullopt;
        // With "4\r\nWiki\r\n0\r\n\r\n" the trailer begins at 12 and a line end is found at 12
        // too, so the result is 14, the whole body. A trailer line puts the line end further on
        // and the loop moves past it.
        if (eol == pos_) return eol + 2;  // the empty line: the end
        pos_ = eol + 2;
        break;
      }
    }
  }
}

std::expected<Answer, std::string> read_answer(std::string_view bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::unexpected("no HTTP header in the answer");
  const std::string head = lossy(bytes.substr(0, end));
  std::string_view body = bytes.substr(end + 4);

  // The second whitespace-separated word of the head.
  std::string_view rest(head);
  // For "HTTP/1.1 200 OK" these become "HTTP/1.1" and "200"; a head with fewer words leaves the
  // second one empty. They point into `head`, which must stay unchanged while they are used.
  std::string_view words[2];
  for (std::string_view& w : words) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && !is_space(rest[n])) ++n;
    w = rest.substr(0, n);
    rest.remove_prefix(n);
  }
  const auto status = parse_u16(words[1]);
  if (!status) return std::unexpected("bad status line");

  // Declared outside the branch because `body` becomes a view into it and is still needed for the
  // parse below.
  std::string decoded;
  if (head_says_chunked(head)) {
    auto d = dechunk(body);
    if (!d) return std::unexpected(d.error());
    decoded = std::move(*d);
    body = decoded;
  } else {
    const auto length = content_length(head);
    if (!length) return std::unexpected(length.error());
    if (*length) {
      // Reached when the peer closed early, since `request` takes a close as the end of the
      // answer. Bytes beyond the length are dropped below.
      if (body.size() < **length) {
        return std::unexpected(fmt::format("answer body ended after {} of {} bytes", body.size(), **length));
      }
      body = body.substr(0, static_cast<std::size_t>(**length));
    }
  }
  auto parsed = json::parse(body);
  return Answer{*status, parsed ? std::move(*parsed) : json::Value()};
}

std::expected<Answer, std::string> request(const Endpoint& endpoint, std::string_view method, std::string_view path,
                                           const std::optional<std::string>& token,
                                           const std::optional<json::Value>& body, const Limits& limits) {
  if (auto ok = check_request(method, path, token); !ok) return std::unexpected(ok.error());
  const auto start = Clock::now();
  // May fall below zero once the time is up. The stream treats a negative timeout as zero, so a
  // call then still makes one attempt without waiting.
  const auto left = [&] { return limits.timeout - (Clock::now() - start); };

  auto stream = Stream::connect(endpoint, limits.timeout, limits.stop);
  if (!stream) {
    // A stop during the connect comes back in the connect's own wording; this gives it the same
    // text as a stop in the later steps.
    if (limits.stop.stop_requested()) return std::unexpected("stopped");
    return std::unexpected(stream.error());
  }

  const std::string body_text = body ? json::write(*body) : std::string();
  const std::string out = request_bytes(endpoint, method, path, token, body_text);
  const auto too_slow = [&] {
    return std::unexpected(fmt::format(
        "no complete answer within {} ms",
        std::chrono::duration_cast<std::chrono::milliseconds>(limits.timeout).count()));
  };
  // With a stop token, wait in short slices so that a stop is noticed:
  // a server that stops reading would otherwise hold a large request (a
  // huge token in its head or body) until the timeout.
  const bool stoppable = limits.stop.stop_possible();
  constexpr auto kSlice = std::chrono::milliseconds(20);
  const auto slice = [&] { return stoppable ? std::min<std::chrono::nanoseconds>(left(), kSlice) : left(); };
  std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  while (true) {
    // Succeeds only when all of `rest` is sent. On a timeout the error's `written` says how far it
    // got: 60,000 of 100,000 bytes leaves 40,000 for the next round. `out` must not change
    // meanwhile, because TLS may need the same unsent bytes offered again.
    auto w = stream->write(rest, slice());
    if (w) break;
    if (w.error().kind != IoError::Kind::Timeout) return std::unexpected(w.error().text);
    // The stream goes on where the slice ended.
    rest = rest.subspan(std::min(w.error().written, rest.size()));
    // Asked before the time check, so a stop wins when both have happened.
    if (stoppable && limits.stop.stop_requested()) return std::unexpected("stopped");
    if (left().count() <= 0) return too_slow();
  }

  std::string answer;
  // Once the head is in: the whole answer's size when it says its body's
  // length, or as soon as its last chunk and trailer are in, so that a
  // server that keeps the connection open is not waited for.
  std::optional<std::size_t> head_end;
  std::optional<std::size_t> whole;
  std::optional<ChunkedEnd> chunks;
  std::array<uint8_t, 16384> buf;
  while (true) {
    auto n = stream->read(buf, slice());
    if (!n) {
      // Not an error here: without a length or chunks this is how the answer ends. `read_answer`
      // decides whether what came is complete.
      if (n.error().kind == IoError::Kind::Closed) break;
      if (n.error().kind == IoError::Kind::Timeout) {
        if (stoppable && limits.stop.stop_requested()) return std::unexpected("stopped");
        if (left().count() > 0) continue;
        return too_slow();
      }
      return std::unexpected(n.error().text);
    }
    // Checked before the append, so `answer` never exceeds the limit and the subtraction cannot
    // wrap. An answer of exactly the limit passes.
    if (*n > limits.max_answer - answer.size()) {
      return std::unexpected(fmt::format("answer larger than {} bytes", limits.max_answer));
    }
    // The empty line may be split between reads, with up to three of its four bytes already here.
    // If 100 bytes end in "\r\n\r" and "\n" follows, the search from 97 finds it at 97.
    const std::size_t from = answer.size() >= 3 ? answer.size() - 3 : 0;
    answer.append(reinterpret_cast<const char*>(buf.data()), *n);
    if (!head_end) {
      if (const std::size_t at = answer.find("\r\n\r\n", from); at != std::string::npos) {
        head_end = at;
        const std::string_view head = std::string_view(answer).substr(0, at);
        if (head_says_chunked(head)) {
          chunks.emplace();
        } else {
          const auto length = content_length(head);
          if (!length) return std::unexpected(length.error());
          if (*length) {
            // `at` + 4 lies within the bytes received, so this does not wrap. It refuses a body
            // that is too long before reading it, and keeps the sum below from overflowing.
            if (**length > limits.max_answer - (at + 4)) {
              return std::unexpected(fmt::format("answer larger than {} bytes", limits.max_answer));
            }
            whole = at + 4 + static_cast<std::size_t>(**length);
          }
        }
      }
    }
    // Stands outside the head's block so that body bytes that came in the same read as the head
    // are scanned at once; waiting for another read could stall on a connection kept open.
    if (chunks) {
      const auto end = chunks->scan(std::string_view(answer).substr(*head_end + 4));
      if (!end) return std::unexpected(end.error());
      if (*end) whole = *head_end + 4 + **end;
    }
    // More than the whole may have arrived in one read, hence `>=`. With no length and no chunks
    // `whole` stays unset and only a close ends the loop.
    if (whole && answer.size() >= *whole) break;
  }
  return read_answer(answer);
}

}  // namespace http
