/*
 * Holds the host's two kinds of text, one as UTF-32 code points and one as UTF-8 bytes, and the
 * three interface functions that make and read them. Incoming bytes pass through given_bytes and
 * then decode_utf8, so invalid input has become replacement characters before a handle stores it;
 * reading a String goes back through encode_utf8. A non-empty text is one heap node, counted in
 * tally().values when it is made and taken off when it is deleted. The interface constructors
 * build into raw memory with placement new, so a text already in the destination must be destroyed
 * first or its node leaks.
 */
#include "tests/host/text.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "tests/host/core.hpp"

namespace host::detail {

// Each pass of the loop emits one code point and consumes at least one byte. The flag is cleared
// on bad input but never set to true, so the caller has to start it at true.
std::u32string decode_utf8(std::string_view s, bool* ok) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // The lead byte fixes the length and the range of the first continuation
    // byte (which excludes overlong forms, surrogates and values above
    // U+10FFFF); a sequence that breaks off is replaced as one unit.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence, so one of them is replaced
    // alone and the next byte is tried as a lead.
    if (len == 0) {
      out.push_back(kReplacement);
      if (ok) *ok = false;
      ++i;
      continue;
    }
    // The euro sign E2 82 AC runs 0x2, then 0x82, then 0x20AC: the lead's low bits first, then six
    // bits from each continuation byte.
    char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    std::size_t j = 1;
    for (; j < len && i + j < s.size(); ++j) {
      const auto c = static_cast<unsigned char>(s[i + j]);
      // The offending byte is not consumed, because j still points at it. E2 82 78 therefore gives
      // one U+FFFD and then the letter x, while ED A0 80 breaks at j = 1 and its last two bytes
      // fail again as leads, three in all.
      if (c < lo || c > hi) break;
      cp = (cp << 6) | (c & 0x3F);
      // The narrowed range belongs to the second byte alone; later bytes may be anything from 0x80
      // to 0xBF.
      lo = 0x80;
      hi = 0xBF;
    }
    if (j == len) {
      out.push_back(cp);
    } else {
      out.push_back(kReplacement);
      if (ok) *ok = false;
    }
    i += j;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    // Replaced before the length is chosen, so such a value leaves as the three bytes EF BF BD.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      // U+1F600 comes out as F0 9F 98 80.
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// ---- String ----

struct String::Node {
  std::u32string chars;
};

String::String(std::u32string_view text) {
  if (text.empty()) return;
  node_ = new Node{std::u32string(text)};
  ++tally().values;
}

String::String(std::u32string&& text) {
  if (text.empty()) return;
  node_ = new Node{std::move(text)};
  ++tally().values;
}

String String::from_utf8(std::string_view utf8, bool* ok) { return String(decode_utf8(utf8, ok)); }

String::~String() {
  if (!node_) return;
  delete node_;
  --tally().values;
}

std::u32string_view String::chars() const noexcept {
  return node_ ? std::u32string_view(node_->chars) : std::u32string_view();
}

// ---- StringName ----

struct StringName::Node {
  std::string name;
};

StringName::StringName(std::string_view utf8) {
  if (utf8.empty()) return;
  node_ = new Node{std::string(utf8)};
  ++tally().values;
}

StringName::~StringName() {
  if (!node_) return;
  delete node_;
  --tally().values;
}

std::string_view StringName::view() const noexcept {
  return node_ ? std::string_view(node_->name) : std::string_view();
}

std::string_view name_of(const void* string_name) {
  return string_name ? static_cast<const StringName*>(string_name)->view() : std::string_view();
}

// ---- interface ----
namespace {

// The bytes given to a constructor: exactly `size` of them, or up to the
// terminating NUL when the size is negative (the engine's convention).
bool given_bytes(const char* where, const char* chars, gde::GDExtensionInt size,
                 std::string_view& out) {
  // Null text with a zero or negative size counts as the empty text.
  if (!chars) {
    if (size > 0) {
      error(std::string(where) + ": null text with a nonzero size");
      return false;
    }
    out = {};
    return true;
  }
  out =
      size < 0 ? std::string_view(chars) : std::string_view(chars, static_cast<std::size_t>(size));
  return true;
}

gde::GDExtensionInt string_new_with_utf8_chars_and_len2(void* r_dest, const char* chars,
                                                        gde::GDExtensionInt size) {
  std::string_view bytes;
  if (!given_bytes("string_new_with_utf8_chars_and_len2", chars, size, bytes)) {
    // The slot gets a valid empty String even on failure, so the caller can destroy it as usual.
    new (r_dest) String();
    return 31;  // the engine's ERR_INVALID_PARAMETER
  }
  bool ok = true;
  std::u32string text = decode_utf8(bytes, &ok);
  // The limit is on code points, which are known only after decoding.
  if (!can_allocate(text.size(), sizeof(char32_t))) {
    // As the engine without the memory: an empty String and the error.
    error(fmt::format("string_new_with_utf8_chars_and_len2: out of memory for {} characters", text.size()));
    new (r_dest) String();
    return kErrOutOfMemory;
  }
  new (r_dest) String(std::move(text));
  // Invalid bytes still produce a String, with the replacements in it; the code merely reports
  // them.
  return ok ? 0 : 30;  // the engine's ERR_INVALID_DATA
}

gde::GDExtensionInt string_to_utf8_chars(const void* self, char* r_text, gde::GDExtensionInt max) {
  if (!self) {
    error("string_to_utf8_chars: null String");
    return 0;
  }
  // The whole text is encoded whatever the buffer holds, because the result is the full length. A
  // short buffer gets the first max bytes, possibly cut inside a character, and no NUL is added.
  const std::string utf8 = static_cast<const String*>(self)->utf8();
  if (r_text && max > 0)
    std::memcpy(r_text, utf8.data(), std::min(utf8.size(), static_cast<std::size_t>(max)));
  return static_cast<gde::GDExtensionInt>(utf8.size());
}

void string_name_new_with_utf8_chars_and_len(void* r_dest, const char* chars,
                                             gde::GDExtensionInt size) {
  std::string_view bytes;
  if (!given_bytes("string_name_new_with_utf8_chars_and_len", chars, size, bytes)) {
    new (r_dest) StringName();
    return;
  }
  // Names go through the same decoding as texts, so that a name made from a
  // String and one made from the same bytes are the same name.
  new (r_dest) StringName(encode_utf8(decode_utf8(bytes)));
}

}  // namespace

void serve_texts(Table& t) {
  serve<gde::GDExtensionInterfaceStringNewWithUtf8CharsAndLen2,
        &string_new_with_utf8_chars_and_len2>(t, "string_new_with_utf8_chars_and_len2");
  serve<gde::GDExtensionInterfaceStringToUtf8Chars, &string_to_utf8_chars>(t,
                                                                           "string_to_utf8_chars");
  serve<gde::GDExtensionInterfaceStringNameNewWithUtf8CharsAndLen,
        &string_name_new_with_utf8_chars_and_len>(t, "string_name_new_with_utf8_chars_and_len");
}

}  // namespace host::detail
