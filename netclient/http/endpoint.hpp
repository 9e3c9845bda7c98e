// The server address, parsed once for everything the network client says to
// the server: the HTTP requests of the sign-in flow and the health queries,
// and the room's WebSocket address.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Endpoint {
  // As written in the address; an IPv6 literal keeps its brackets.
  std::string host;
  // The path part of the address without trailing slashes ("" for none).
  std::string prefix;
  uint16_t port = 80;
  // True for "https://" (in any case).
  bool tls = false;

  // "http://host[:port][/prefix]" or "https://...", the scheme in any case
  // ("HTTP://"). The port follows the last colon of the authority, or the
  // closing bracket of an IPv6 literal ("http://[::1]:2567"); without one
  // it is 80, or 443 for https. The host is a name (labels of 1 to 63
  // letters, digits, "-" and "_" joined by dots, none beginning or ending
  // with "-", at most 253 bytes, one trailing dot allowed), an IPv4 address
  // as four decimal numbers 0 to 255 without leading zeros, or an IPv6
  // address in brackets. Any other host whose last label is a number
  // ("127.1", "0x7f.0.0.1", "10.0.0.010", "999.1.1.1") is refused rather
  // than left to the resolver's lenient reading of it. Control characters
  // and spaces are refused anywhere in the address, so that nothing taken
  // from it can add a header or a second request; so are a query and a
  // fragment, which would swallow the paths the client appends to the
  // prefix.
  // A user name or password before the host ("http://ana:pw@host") is
  // refused: it would be sent as part of the host and kept in the token
  // file's key. Errors: "not an http(s) URL: {url}", "bad character in
  // URL: {url}" (control bytes shown as \xNN), "user name or password in
  // URL: {url}", "query or fragment in URL: {url up to the ? or #}***",
  // "no host in URL: {url}", "unclosed IPv6 bracket in URL: {url}", "bad
  // host in URL: {url}", "bad port in {url}"; where the url has a user
  // name or password, it appears as "***" ("http://***@host/").
  static std::expected<Endpoint, std::string> parse(std::string_view url);

  // "ws://host:port{prefix}{path}", "wss://..." for a TLS endpoint. The path
  // is appended as given: encode ids taken from elsewhere with
  // `encode_component` first.
  std::string ws_url(std::string_view path) const;

  // The host to resolve and to name in TLS: the host without the brackets
  // of an IPv6 literal.
  std::string bare_host() const;
};

// Percent-encodes every byte of `text` other than the unreserved characters
// (A-Z a-z 0-9 - . _ ~), for one path segment or one query value. Ordinary
// ids pass unchanged.
std::string encode_component(std::string_view text);

// Texts taken from an address or a reply, quoted for an error message:
// control bytes, DEL, C1 controls and bytes of no valid UTF-8 sequence
// appear as \xNN, so that none acts on a terminal.
std::string printable(std::string_view text);

// A decimal 0 to 65535 with an optional leading plus sign, digits only: a
// port in an address, a status code in an answer. Nothing for any other text.
std::optional<uint16_t> parse_u16(std::string_view text);

// A byte that may not stand in an address, a request path or a token:
// control bytes, space and DEL.
inline bool is_control_or_space(unsigned char c) { return c <= 0x20 || c == 0x7f; }

}  // namespace http
