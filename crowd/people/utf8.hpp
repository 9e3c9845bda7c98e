// UTF-8 text read as the server's JavaScript strings see it, for the key
// hashes of the people crowd: one value per character, the code point below
// 0x10000 and the UTF-16 high surrogate above. Internal to crowd/people.
#pragma once

#include <cstdint>
#include <string_view>

namespace people::utf8 {

// Calls `f(value)` for each character of `text`: its code point when below
// 0x10000, else its UTF-16 high surrogate. Each maximal ill-formed
// subsequence (a stray byte, a truncated or overlong sequence, an encoded
// surrogate or a value above U+10FFFF) counts as one U+FFFD, the way the
// engine and Node decode such text. Linear in the length; never reads past
// the end.
template <class F>
constexpr void for_each_unit(std::string_view text, F&& f) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto byte = [&text](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  while (i < n) {
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) {
      f(uint32_t{b0});
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte for each lead byte.
    std::size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      f(0xFFFDu);
      ++i;
      continue;
    }
    uint32_t cp = b0 & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
    std::size_t k = 1;
    for (; k < len; ++k) {
      if (i + k >= n) break;
      const uint8_t b = byte(i + k);
      const uint8_t min = k == 1 ? lo : 0x80;
      const uint8_t max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
      cp = cp << 6 | (b & 0x3Fu);
    }
    if (k < len) {
      f(0xFFFDu);  // the well-formed prefix is replaced as one
      i += k;
      continue;
    }
    f(cp < 0x10000 ? cp : 0xD800u + ((cp - 0x10000) >> 10));
    i += len;
  }
}

}  // namespace people::utf8
