#include "netclient/http/endpoint.hpp"

#include <algorithm>

#include <fmt/format.h>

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

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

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

// A host name or an IPv4 address: letters, digits, dots, hyphens and
// underscores. Anything else (a colon left over from a port, a stray
// bracket, a percent sign, a comma) names no host the resolver would find.
bool is_host_name(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

// The inside of an IPv6 literal's brackets: hexadecimal digits, colons
// and the dots of an embedded IPv4 address, with at least one colon.
bool is_ipv6_literal(std::string_view inside) {
  return inside.find(':') != std::string_view::npos && std::all_of(inside.begin(), inside.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
         });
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
    return std::unexpected(fmt::format("query or fragment in URL: {}{}", url.substr(0, mark + 1), more ? "***" : ""));
  }
  const auto no_host = [&] { return std::unexpected("no host in URL: " + shown(url)); };
  const auto bad_host = [&] { return std::unexpected("bad host in URL: " + shown(url)); };
  const auto bad_port = [&] { return std::unexpected("bad port in " + std::string(url)); };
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
    } else if (const auto port = after.front() == ':' ? parse_u16(after.substr(1)) : std::nullopt) {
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
  } else if (const auto port = parse_u16(authority.substr(colon + 1))) {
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
