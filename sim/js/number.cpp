// Text-to-number conversions with JavaScript's exact rules.
#include "sim/js/number.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace js {
namespace {

using u8 = unsigned char;

// Length of the white-space code point that starts at s[i], or 0 when the
// code point there is not ECMAScript WhiteSpace or LineTerminator.
size_t space_at_front(std::string_view s, size_t i) noexcept {
  const size_t left = s.size() - i;
  const u8 a = static_cast<u8>(s[i]);
  if (a == 0x20 || (a >= 0x09 && a <= 0x0D)) return 1;
  if (a == 0xC2) return left >= 2 && static_cast<u8>(s[i + 1]) == 0xA0 ? 2 : 0;
  if (left < 3) return 0;
  const u8 b = static_cast<u8>(s[i + 1]);
  const u8 c = static_cast<u8>(s[i + 2]);
  switch (a) {
    case 0xE1: return b == 0x9A && c == 0x80 ? 3 : 0;                       // U+1680
    case 0xE2:
      if (b == 0x80) return (c <= 0x8A && c >= 0x80) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
      return b == 0x81 && c == 0x9F ? 3 : 0;                                // U+205F
    case 0xE3: return b == 0x80 && c == 0x80 ? 3 : 0;                       // U+3000
    case 0xEF: return b == 0xBB && c == 0xBF ? 3 : 0;                       // U+FEFF
    default: return 0;
  }
}

// Length of the white-space code point that ends at s[end - 1], or 0.
size_t space_at_back(std::string_view s, size_t begin, size_t end) noexcept {
  const size_t n = end - begin;
  const u8 z = static_cast<u8>(s[end - 1]);
  if (z == 0x20 || (z >= 0x09 && z <= 0x0D)) return 1;
  if (z < 0x80) return 0;
  if (n >= 2 && static_cast<u8>(s[end - 2]) == 0xC2 && z == 0xA0) return 2;
  if (n >= 3 && space_at_front(s, end - 3) == 3) return 3;
  return 0;
}

int hex_digit(u8 c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// An unsigned integer in radix 2, 8 or 16, rounded once to the nearest double
// (ties to even) as JavaScript's Number does, however many digits it has.
double radix_integer(std::string_view d, int bits_per_digit) noexcept {
  const int radix = 1 << bits_per_digit;
  size_t i = 0;
  while (i < d.size() && d[i] == '0') ++i;
  uint64_t mant = 0;   // the leading significant bits, at most 64
  int used = 0;        // bits held in mant
  int64_t extra = 0;   // bits beyond mant (the binary exponent of the rest)
  bool half = false, sticky = false;  // first dropped bit, any later one set
  for (; i < d.size(); ++i) {
    const int v = hex_digit(static_cast<u8>(d[i]));
    if (v >= radix) return std::numeric_limits<double>::quiet_NaN();
    for (int b = bits_per_digit - 1; b >= 0; --b) {
      const int bit = (v >> b) & 1;
      if (used == 0 && bit == 0) continue;
      if (used < 53) {
        mant = (mant << 1) | static_cast<uint64_t>(bit);
        ++used;
      } else {
        if (extra == 0) half = bit != 0;
        else if (bit) sticky = true;
        ++extra;
      }
    }
  }
  if (half && (sticky || (mant & 1))) {
    ++mant;
    if (mant == (uint64_t{1} << 53)) {
      mant >>= 1;
      ++extra;
    }
  }
  if (extra > 1100) return std::numeric_limits<double>::infinity();
  return std::ldexp(static_cast<double>(mant), static_cast<int>(extra));
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A decimal literal (digits, optional fraction, optional exponent), without
// sign; NaN when the text does not match the grammar in full.
double decimal_literal(std::string_view t) noexcept {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const size_t n = t.size();
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  // Decimal position of the first non-zero digit relative to the point, so
  // that an out-of-range result can be told apart as overflow or underflow.
  int64_t lead = 0;
  bool seen_nonzero = false;
  while (i < n && is_digit(t[i])) {
    if (seen_nonzero) ++lead;
    else if (t[i] != '0') { seen_nonzero = true; lead = 0; }
    ++i, ++int_digits;
  }
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && is_digit(t[i])) {
      if (!seen_nonzero) {
        --lead;
        if (t[i] != '0') seen_nonzero = true;
      }
      ++i, ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return nan;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    if (i == n || !is_digit(t[i])) return nan;
    int64_t e = 0;
    for (; i < n && is_digit(t[i]); ++i) {
      if (e < 1'000'000'000) e = e * 10 + (t[i] - '0');
    }
    lead += neg ? -e : e;
  }
  if (i != n) return nan;
  if (!seen_nonzero) return 0.0;
  double v = 0.0;
  auto r = std::from_chars(t.data(), t.data() + n, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    return lead > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (r.ec != std::errc{} || r.ptr != t.data() + n) return nan;
  return v;
}

}  // namespace

std::string_view trim(std::string_view s) noexcept {
  size_t b = 0, e = s.size();
  while (b < e) {
    const size_t k = space_at_front(s.substr(0, e), b);
    if (k == 0) break;
    b += k;
  }
  while (e > b) {
    const size_t k = space_at_back(s, b, e);
    if (k == 0) break;
    e -= k;
  }
  return s.substr(b, e - b);
}

double str_to_num(std::string_view s) noexcept {
  const std::string_view t = trim(s);
  if (t.empty()) return 0.0;
  if (t.size() >= 2 && t[0] == '0') {
    int bits = 0;
    switch (t[1]) {
      case 'x': case 'X': bits = 4; break;
      case 'o': case 'O': bits = 3; break;
      case 'b': case 'B': bits = 1; break;
      default: break;
    }
    if (bits != 0) {
      if (t.size() == 2) return std::numeric_limits<double>::quiet_NaN();
      return radix_integer(t.substr(2), bits);
    }
  }
  std::string_view rest = t;
  double sign = 1.0;
  if (rest[0] == '+' || rest[0] == '-') {
    sign = rest[0] == '-' ? -1.0 : 1.0;
    rest.remove_prefix(1);
    if (rest.empty()) return std::numeric_limits<double>::quiet_NaN();
  }
  if (rest == "Infinity") return sign * std::numeric_limits<double>::infinity();
  return sign * decimal_literal(rest);
}

}  // namespace js
