#include "common/shown.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace common {

namespace {

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when the
// byte there starts none (the ranges of RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF).
std::size_t sequence_at(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(s[i]); };
  const auto in = [&](std::size_t i, uint8_t lo, uint8_t hi) { return i < s.size() && byte(i) >= lo && byte(i) <= hi; };
  const uint8_t b = byte(at);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return in(at + 1, 0x80, 0xBF) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const uint8_t lo = b == 0xE0 ? 0xA0 : 0x80;
    const uint8_t hi = b == 0xED ? 0x9F : 0xBF;
    return in(at + 1, lo, hi) && in(at + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const uint8_t lo = b == 0xF0 ? 0x90 : 0x80;
    const uint8_t hi = b == 0xF4 ? 0x8F : 0xBF;
    return in(at + 1, lo, hi) && in(at + 2, 0x80, 0xBF) && in(at + 3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Which bytes of `s` are harmful, as shown_name says; empty when none is.
std::vector<bool> harmful_bytes(std::string_view s) {
  std::vector<bool> out;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t n = sequence_at(s, at);
    const auto b = static_cast<uint8_t>(s[at]);
    // A C1 control is the two bytes C2 80 to C2 9F.
    const bool bad = n == 0 || b < 0x20 || b == 0x7F || (n == 2 && b == 0xC2 && static_cast<uint8_t>(s[at + 1]) < 0xA0);
    const std::size_t take = n == 0 ? 1 : n;
    if (bad && out.empty()) out.assign(s.size(), false);
    if (bad) {
      for (std::size_t i = at; i < at + take; ++i) out[i] = true;
    }
    at += take;
  }
  return out;
}

void escape(std::string& out, uint8_t b) {
  switch (b) {
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      out += '\\';
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
  }
}

}  // namespace

std::string escaped_text(std::string_view text) {
  const std::vector<bool> harmful = harmful_bytes(text);
  if (harmful.empty()) return std::string(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (!harmful[i]) {
      out += static_cast<char>(b);
      continue;
    }
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string shown_name(std::string_view name) {
  const std::vector<bool> harmful = harmful_bytes(name);
  if (harmful.empty()) return std::string(name);
  std::string out = "'";
  // Inside $'...' (opened by closing the plain quote): a harmless byte
  // first closes it and opens a plain quote again.
  bool escaping = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (harmful[i]) {
      if (!escaping) out += "'$'";
      escaping = true;
      escape(out, static_cast<uint8_t>(c));
    } else if (c == '\'') {
      // Its own first quote closes whichever quote is open.
      out += "'\\''";
      escaping = false;
    } else {
      if (escaping) out += "''";
      escaping = false;
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace common
