#include "netclient/http/endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/shown.hpp"

namespace http {

std::optional<uint16_t> parse_u16(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

std::string printable(std::string_view text) { return common::escaped_text(text); }

namespace {

// The address as an error may quote it: a user name and password written
// before the host ("http://ana:pw@host/", also without a scheme or with
// another one) become "***", so that no message, log or phase text carries
// them. The host part ends at the first slash, as `parse` reads it.
std::string shown(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t from = scheme != std::string_view::npos && url.find('/') == scheme + 1 ? scheme + 3 : 0;
  const std::size_t at = url.substr(0, std::min(url.find('/', from), url.size())).rfind('@');
  if (at == std::string_view::npos || at < from) return printable(url);
  return printable(fmt::format("{}***{}", url.substr(0, from), url.substr(at)));
}

// Whether `url` begins with `scheme` (lowercase, with its "://"), in any
// case: schemes are case-insensitive, "HTTP://" is "http://".
bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  return true;
}

// A port to connect to: 1 to 65535. Port 0 only asks a listener for any
// free port; nothing is ever reached at it.
std::optional<uint16_t> parse_port(std::string_view text) {
  const auto port = parse_u16(text);
  if (port == 0) return std::nullopt;
  return port;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A label that reads as a number: decimal digits, or "0x" and hex digits.
// A host ending in one is taken by the C library's resolver as an IPv4
// address in one of its lenient forms ("127.1", "0x7f.0.0.1", "2130706433",
// octal "010.0.0.1"), never looked up as a name.
bool looks_numeric(std::string_view label) {
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    return std::all_of(label.begin() + 2, label.end(), is_hex_digit);
  }
  return !label.empty() && std::all_of(label.begin(), label.end(), is_digit);
}

// An IPv4 address in the one form that reads the same to every reader:
// four decimal numbers 0 to 255 joined by dots, no leading zeros (which
// some readers take as octal).
bool is_dotted_quad(std::string_view host) {
  int parts = 0;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit)) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    if (part.size() == 3 && part > "255") return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// A host name: at most 253 bytes of dot-separated labels, each of 1 to 63
// letters, digits, hyphens and underscores (which private networks'
// resolvers use in names, "my_service"), not beginning or ending with a
// hyphen; one trailing dot (a name written in full) is allowed. A name
// whose last label reads as a number must be a dotted quad. Anything else
// (an empty label, a colon left over from a port, a stray bracket, a
// percent sign, a comma) names no host.
bool is_host_name(std::string_view host) {
  std::string_view name = host;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  for (std::string_view rest = name;;) {
    const std::size_t dot = rest.find('.');
    last = rest.substr(0, dot);
    if (last.empty() || last.size() > 63 || last.front() == '-' || last.back() == '-') return false;
    const bool ok = std::all_of(last.begin(), last.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '_';
    });
    if (!ok) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // As written: "192.0.2.1." is no address the resolver takes as one.
  return !looks_numeric(last) || is_dotted_quad(host);
}

// The inside of an IPv6 literal's brackets: an IPv6 address (an embedded
// IPv4 address in its last 32 bits included), without a zone.
bool is_ipv6_literal(std::string_view inside) {
  if (inside.size() >= INET6_ADDRSTRLEN) return false;
  const std::string text(inside);
  in6_addr address{};
  return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

std::expected<Endpoint, std::string> Endpoint::parse(std::string_view url) {
  Endpoint e;
  std::string_view rest;
  if (has_scheme(url, "https://")) {
    e.tls = true;
    rest = url.substr(8);
  } else if (has_scheme(url, "http://")) {
    rest = url.substr(7);
  } else {
    return std::unexpected("not an http(s) URL: " + shown(url));
  }
  for (unsigned char c : url) {
    if (is_control_or_space(c)) return std::unexpected("bad character in URL: " + shown(url));
  }

  std::string_view authority = rest;
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    std::string_view prefix = rest.substr(slash);
    while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
    e.prefix = std::string(prefix);
  }

  // Credentials in the address are never sent, kept with a token or shown:
  // the password comes on its own, where it is not written down. Looked
  // for up to the first slash, before anything else, so that a password
  // holding "?" or "#" is refused as what it is and never quoted.
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected("user name or password in URL: " + shown(url));
  }
  // Every request and the room's address append their own path and query
  // to the prefix: a query or fragment in it would swallow them. What
  // follows the "?" or "#" is not quoted: a query is where a token would
  // be written.
  if (const std::size_t mark = url.find_first_of("?#", url.size() - rest.size()); mark != std::string_view::npos) {
    const bool more = mark + 1 < url.size();
    return std::unexpected(
        fmt::format("query or fragment in URL: {}{}", printable(url.substr(0, mark + 1)), more ? "***" : ""));
  }
  const auto no_host = [&] { return std::unexpected("no host in URL: " + shown(url)); };
  const auto bad_host = [&] { return std::unexpected("bad host in URL: " + shown(url)); };
  const auto bad_port = [&] { return std::unexpected("bad port in " + shown(url)); };
  // An IPv6 literal: the port can only follow its closing bracket.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed IPv6 bracket in URL: " + shown(url));
    if (close == 1) return no_host();
    if (!is_ipv6_literal(authority.substr(1, close - 1))) return bad_host();
    e.host = std::string(authority.substr(0, close + 1));
    const std::string_view after = authority.substr(close + 1);
    if (after.empty()) {
      e.port = e.tls ? 443 : 80;
    } else if (const auto port = after.front() == ':' ? parse_port(after.substr(1)) : std::nullopt) {
      e.port = *port;
    } else {
      return bad_port();
    }
    return e;
  }
  const std::size_t colon = authority.rfind(':');
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) return no_host();
  if (!is_host_name(host)) return bad_host();
  e.host = std::string(host);
  if (colon == std::string_view::npos) {
    e.port = e.tls ? 443 : 80;
  } else if (const auto port = parse_port(authority.substr(colon + 1))) {
    e.port = *port;
  } else {
    return bad_port();
  }
  return e;
}

std::string Endpoint::ws_url(std::string_view path) const {
  return fmt::format("{}://{}:{}{}{}", tls ? "wss" : "ws", host, port, prefix, path);
}

std::string Endpoint::bare_host() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace http
