// Texts as the host holds them. String: an 8-byte handle to UTF-32 code
// points on the heap (a NUL inside is a character like any other). StringName:
// an 8-byte handle to a UTF-8 name on the heap; names compare by content. The
// null handle is the empty text, so a default text owns no memory. Copies are
// deep: each handle owns its text.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace host::detail {

// UTF-8 to code points. Each invalid sequence (a stray or missing
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF)
// becomes one U+FFFD and sets *ok to false.
std::u32string decode_utf8(std::string_view bytes, bool* ok = nullptr);
// Code points to UTF-8 (a value that is no character becomes U+FFFD).
std::string encode_utf8(std::u32string_view text);

class String {
 public:
  String() noexcept = default;
  explicit String(std::u32string_view text);
  // Takes the characters over without copying them.
  explicit String(std::u32string&& text);
  static String from_utf8(std::string_view utf8, bool* ok = nullptr);
  String(const String& o) : String(o.chars()) {}
  String(String&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  String& operator=(String o) noexcept {
    std::swap(node_, o.node_);
    return *this;
  }
  ~String();

  std::u32string_view chars() const noexcept;
  std::string utf8() const { return encode_utf8(chars()); }
  friend bool operator==(const String& a, const String& b) { return a.chars() == b.chars(); }

 private:
  struct Node;
  Node* node_ = nullptr;
};
static_assert(sizeof(String) == 8);

class StringName {
 public:
  StringName() noexcept = default;
  explicit StringName(std::string_view utf8);
  StringName(const StringName& o) : StringName(o.view()) {}
  StringName(StringName&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  StringName& operator=(StringName o) noexcept {
    std::swap(node_, o.node_);
    return *this;
  }
  ~StringName();

  std::string_view view() const noexcept;
  friend bool operator==(const StringName& a, const StringName& b) { return a.view() == b.view(); }

 private:
  struct Node;
  Node* node_ = nullptr;
};
static_assert(sizeof(StringName) == 8);

// The name held by an interface StringName pointer ("" for null).
std::string_view name_of(const void* string_name);

}  // namespace host::detail
