/*
 * Reads JSON text by moving one forward cursor over a view of the caller's text, and converts and
 * quotes what was read. The typed readers check the next byte, consume one value and leave the
 * cursor just after it; for arrays and objects the caller alternates a step call with a read of
 * the value. A failure is recorded once, at a place derived from the cursor, so where the cursor
 * stands at that moment decides the reported line and column. Reading doesn't stop by itself after
 * a failure: the caller stops at the first false or Step::Error.
 */
#include "json/reader.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace json {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller passes a code point up to U+10FFFF that is no surrogate; nothing is checked here.
// Each byte after the first carries six bits: U+20AC becomes E2 82 AC, from 0x20AC >> 12 = 2, then
// 0x02 and 0x2C for the lower two groups.
void append_utf8(std::string& out, uint32_t cp) {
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
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80),
// or 0 when it is malformed, overlong, a surrogate or beyond U+10FFFF.
size_t utf8_length(std::string_view s, size_t i) noexcept {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const size_t left = s.size() - i;
  const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only start overlong forms of ASCII. The length is
  // tested before the continuation bytes, so a sequence cut off at the end of the text gives 0
  // without reading past it.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

// Relies on read_number having checked the token, so what remains after the sign is digits without
// a leading zero; comparing with "0" is then enough to find a negative zero.
std::optional<uint64_t> to_u64(const Number& n) noexcept {
  if (!n.integer) return std::nullopt;
  std::string_view digits = n.text;
  if (n.negative) {
    digits.remove_prefix(1);
    if (digits != "0") return std::nullopt;
    return 0;
  }
  uint64_t v = 0;
  for (char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161 a last digit of 5 still fits and gives 2^64 - 1; for a 6 the bound drops
    // to 1844674407370955160 and the token is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<int64_t> to_i64(const Number& n) noexcept {
  if (!n.integer) return std::nullopt;
  if (!n.negative) {
    const auto u = to_u64(n);
    if (!u || *u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(*u);
  }
  uint64_t mag = 0;
  // Negative magnitudes are gathered unsigned because 2^63, allowed here, doesn't fit in int64_t.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  for (char c : n.text.substr(1)) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (mag > (kLimit - d) / 10) return std::nullopt;
    mag = mag * 10 + d;
  }
  // 2^63 can't be cast to int64_t and negated, so the smallest value is returned by name; a
  // smaller magnitude converts exactly.
  if (mag == kLimit) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(mag);
}

std::optional<double> to_double(const Number& n) noexcept {
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  double d = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, d);
  if (ec == std::errc() && ptr == last) return d;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: the value is unset, so tell underflow (reads as zero) from
  // overflow by the decimal exponent of the leading significant digit.
  std::string_view t = n.text;
  if (n.negative) t.remove_prefix(1);
  int64_t lead = 0;  // exponent of the first non-zero digit, before the 'e'
  bool found = false;
  int64_t int_digits = 0;
  size_t i = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (!found && t[i] != '0') {
      found = true;
      lead = static_cast<int64_t>(i);  // fixed up below
    }
    ++int_digits;
  }
  // For 2500 the first non-zero digit has index 0 of 4, so lead becomes 4 - 1 - 0 = 3, as in
  // 2.5e3.
  if (found) lead = int_digits - 1 - lead;
  if (i < t.size() && t[i] == '.') {
    ++i;
    // k is the place after the point: in 0.0025 the 2 stands at k = 3, so lead is -3.
    for (int64_t k = 1; i < t.size() && is_digit(t[i]); ++i, ++k) {
      if (!found && t[i] != '0') {
        found = true;
        lead = -k;
      }
    }
  }
  int64_t exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    for (; i < t.size() && is_digit(t[i]); ++i) {
      // Digits past the cap are read but ignored, so a very long exponent can't overflow int64_t:
      // exp stays below 10^10.
      if (exp < 1'000'000'000) exp = exp * 10 + (t[i] - '0');
    }
    if (neg) exp = -exp;
  }
  // The sign of the sum is enough, because a value out of a double's range is never near 1: 1e-400
  // gives 0 - 400 and reads as zero, 1e400 gives 400 and yields none.
  if (!found || lead + exp < 0) return n.negative ? -0.0 : 0.0;
  return std::nullopt;
}

// run marks the start of bytes that need no escape and aren't copied yet. They are appended in one
// piece when an escape interrupts them, and once more after the loop; after an escape, run has to
// move past the bytes it replaced, or they would be written twice.
void append_quoted(std::string& out, std::string_view s, Escapes escapes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool terminal = escapes == Escapes::kTerminal;
  out.push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && (c < 0x7F || !terminal)) continue;
    if (c >= 0x7F) {
      // Only for a terminal: DEL, a C1 control (C2 80 to C2 9F) or a byte
      // that starts no valid sequence is escaped; any other sequence is
      // passed whole.
      const size_t len = c == 0x7F ? 1 : utf8_length(s, i);
      const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
      if (len > 1 && !c1) {
        i += len - 1;
        continue;
      }
      out.append(s.data() + run, i - run);
      if (len == 0) {
        out += "\\ufffd";
        run = i + 1;
        continue;
      }
      const unsigned char cp = c1 ? static_cast<unsigned char>(s[i + 1]) : c;
      out += "\\u00";
      out.push_back(kHex[cp >> 4]);
      out.push_back(kHex[cp & 15]);
      i += len - 1;
      run = i + 1;
      continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void Reader::skip_ws() noexcept {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    ++pos_;
  }
}

// Looks at one byte and consumes just whitespace, so calling it again gives the same answer.
// Token::True means only that the value starts with t; expect_literal checks the rest.
Token Reader::peek() noexcept {
  skip_ws();
  if (pos_ >= text_.size()) return Token::End;
  switch (text_[pos_]) {
    case 'n': return Token::Null;
    case 't': return Token::True;
    case 'f': return Token::False;
    case '"': return Token::String;
    case '[': return Token::Array;
    case '{': return Token::Object;
    case '-': return Token::Number;
    default: return is_digit(text_[pos_]) ? Token::Number : Token::Invalid;
  }
}

// pos_ is one past the last byte read, hence the step back; at the very start there is none and
// the place is byte 0. Later failures are dropped, so callers may report while unwinding without
// hiding the cause.
bool Reader::fail(std::string message) {
  if (!failed_) {
    failed_ = true;
    message_ = std::move(message);
    error_at_ = pos_ > 0 ? pos_ - 1 : 0;
  }
  return false;
}

// Steps over the offending byte so that fail's step back lands on it; at the end of the text there
// is nothing to step over.
bool Reader::fail_here(std::string message) {
  if (pos_ < text_.size()) ++pos_;
  return fail(std::move(message));
}

size_t Reader::line() const noexcept {
  size_t line = 1;
  const size_t end = error_at_ < text_.size() ? error_at_ : text_.size();
  for (size_t i = 0; i < end; ++i)
    if (text_[i] == '\n') ++line;
  return line;
}

// If an error is at byte 5 and the last newline before it is byte 3, the line starts at byte 4 and
// the column is 5 - 4 + 1 = 2. A newline that is itself the error belongs to the line it ends.
size_t Reader::column() const noexcept {
  const size_t end = error_at_ < text_.size() ? error_at_ : text_.size();
  size_t start = 0;
  for (size_t i = 0; i < end; ++i)
    if (text_[i] == '\n') start = i + 1;
  return end - start + 1;
}

std::string Reader::error() const {
  return message_ + " at line " + std::to_string(line()) + " column " + std::to_string(column());
}

// Doesn't look at what follows the word: in nullx the x is left for the next step or finish to
// refuse.
bool Reader::expect_literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (text_[pos_] != c) return fail_here("expected value");
    ++pos_;
  }
  return true;
}

bool Reader::read_null() {
  if (peek() != Token::Null) return fail_type("null");
  return expect_literal("null");
}

bool Reader::read_bool(bool& out) {
  const Token t = peek();
  if (t == Token::True) {
    out = true;
    return expect_literal("true");
  }
  if (t == Token::False) {
    out = false;
    return expect_literal("false");
  }
  return fail_type("a boolean");
}

bool Reader::read_number(Number& out) {
  if (peek() != Token::Number) return fail_type("a number");
  const size_t start = pos_;
  const size_t n = text_.size();
  out.negative = false;
  out.integer = true;
  if (text_[pos_] == '-') {
    out.negative = true;
    ++pos_;
  }
  if (pos_ >= n) return fail("EOF while parsing a value");
  if (text_[pos_] == '0') {
    ++pos_;
    // A digit after a leading 0 is refused here; left alone, 01 would read as 0 followed by a
    // stray 1.
    if (pos_ < n && is_digit(text_[pos_])) return fail_here("invalid number");
  } else if (is_digit(text_[pos_])) {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail_here("invalid number");
  }
  if (pos_ < n && text_[pos_] == '.') {
    out.integer = false;
    ++pos_;
    if (pos_ >= n) return fail("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_here("invalid number");
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    out.integer = false;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_here("invalid number");
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  out.text = text_.substr(start, pos_ - start);
  return true;
}

// Without an escape, out points straight into the text and nothing is copied; the first backslash
// hands over to read_string_slow, with start telling it where the string began.
bool Reader::read_string(std::string_view& out) {
  if (peek() != Token::String) return fail_type("a string");
  const size_t start = ++pos_;
  const size_t n = text_.size();
  while (pos_ < n) {
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out = text_.substr(start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c == '\\') return read_string_slow(start, out);
    if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (c < 0x80) {
      ++pos_;
    } else {
      const size_t len = utf8_length(text_, pos_);
      if (len == 0) return fail_here("invalid UTF-8 in string");
      pos_ += len;
    }
  }
  return fail("EOF while parsing a string");
}

// A string with escapes: the text so far is copied into the scratch buffer
// and decoding goes on there.
bool Reader::read_string_slow(size_t start, std::string_view& out) {
  // assign also drops the previous string, which is why an earlier view into the buffer ends here.
  // The copied bytes were already checked by read_string.
  scratch_.assign(text_.data() + start, pos_ - start);
  const size_t n = text_.size();
  while (pos_ < n) {
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      out = scratch_;
      return true;
    }
    if (c == '\\') {
      if (!read_escape()) return false;
    } else if (c < 0x20) {
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    } else if (c < 0x80) {
      scratch_.push_back(static_cast<char>(c));
      ++pos_;
    } else {
      const size_t len = utf8_length(text_, pos_);
      if (len == 0) return fail_here("invalid UTF-8 in string");
      scratch_.append(text_.data() + pos_, len);
      pos_ += len;
    }
  }
  return fail("EOF while parsing a string");
}

bool Reader::read_hex4(uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    const int h = hex_value(text_[pos_]);
    if (h < 0) return fail_here("invalid escape");
    out = out * 16 + static_cast<uint32_t>(h);
    ++pos_;
  }
  return true;
}

bool Reader::read_escape() {
  ++pos_;  // the backslash
  if (pos_ >= text_.size()) return fail("EOF while parsing a string");
  const char e = text_[pos_++];
  switch (e) {
    case '"': scratch_.push_back('"'); return true;
    case '\\': scratch_.push_back('\\'); return true;
    case '/': scratch_.push_back('/'); return true;
    case 'b': scratch_.push_back('\b'); return true;
    case 'f': scratch_.push_back('\f'); return true;
    case 'n': scratch_.push_back('\n'); return true;
    case 'r': scratch_.push_back('\r'); return true;
    case 't': scratch_.push_back('\t'); return true;
    case 'u': break;
    default: return fail("invalid escape");
  }
  uint32_t cp = 0;
  if (!read_hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ < text_.size() && text_[pos_] != '\\') return fail_here("lone leading surrogate in hex escape");
    if (pos_ + 1 >= text_.size()) return fail("EOF while parsing a string");
    if (text_[pos_ + 1] != 'u') return fail("lone leading surrogate in hex escape");
    pos_ += 2;
    uint32_t low = 0;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
    // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(scratch_, cp);
  return true;
}

// Counts open arrays and objects; leave undoes it at the closing bracket. The bound also limits
// the recursion of skip_value, which enters each container through here.
bool Reader::enter() {
  if (++depth_ > max_depth_) return fail("recursion limit exceeded");
  return true;
}

bool Reader::begin_array() {
  if (peek() != Token::Array) return fail_type("a sequence");
  ++pos_;
  return enter();
}

bool Reader::begin_object() {
  if (peek() != Token::Object) return fail_type("a map");
  ++pos_;
  return enter();
}

// The caller must read one value after each Item, or the next call won't find its comma. Item
// doesn't promise a value: in [1,,2] the second comma is left for the value's reader to refuse.
// The comma operator drops fail's false and returns Step::Error.
Step Reader::next_element(bool& first) {
  skip_ws();
  if (pos_ >= text_.size()) return fail("EOF while parsing a list"), Step::Error;
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    leave();
    return Step::End;
  }
  if (!first) {
    if (c != ',') return fail_here("expected `,` or `]`"), Step::Error;
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return fail("EOF while parsing a value"), Step::Error;
    if (text_[pos_] == ']') return fail_here("trailing comma"), Step::Error;
  }
  first = false;
  return Step::Item;
}

// first is cleared only once key and colon are read. key may view the scratch buffer, so a caller
// keeping it past the value must copy it.
Step Reader::next_key(bool& first, std::string_view& key) {
  skip_ws();
  if (pos_ >= text_.size()) return fail("EOF while parsing an object"), Step::Error;
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    leave();
    return Step::End;
  }
  if (!first) {
    if (c != ',') return fail_here("expected `,` or `}`"), Step::Error;
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return fail("EOF while parsing a value"), Step::Error;
    c = text_[pos_];
    if (c == '}') return fail_here("trailing comma"), Step::Error;
  }
  if (c != '"') return fail_here("key must be a string"), Step::Error;
  if (!read_string(key)) return Step::Error;
  skip_ws();
  if (pos_ >= text_.size()) return fail("EOF while parsing an object"), Step::Error;
  if (text_[pos_] != ':') return fail_here("expected `:`"), Step::Error;
  ++pos_;
  first = false;
  return Step::Item;
}

bool Reader::skip_value() {
  switch (peek()) {
    case Token::End: return fail("EOF while parsing a value");
    case Token::Invalid: return fail_here("expected value");
    case Token::Null: return read_null();
    case Token::True:
    case Token::False: {
      bool b = false;
      return read_bool(b);
    }
    case Token::Number: {
      Number n;
      return read_number(n);
    }
    case Token::String: {
      std::string_view s;
      return read_string(s);
    }
    case Token::Array: {
      if (!begin_array()) return false;
      for (bool first = true;;) {
        const Step s = next_element(first);
        if (s == Step::End) return true;
        if (s == Step::Error || !skip_value()) return false;
      }
    }
    case Token::Object: {
      if (!begin_object()) return false;
      std::string_view key;
      for (bool first = true;;) {
        const Step s = next_key(first, key);
        if (s == Step::End) return true;
        if (s == Step::Error || !skip_value()) return false;
      }
    }
  }
  return false;
}

// Looks only from the cursor on, so the root value must have been read before; an earlier failure
// wins.
bool Reader::finish() {
  if (failed_) return false;
  skip_ws();
  if (pos_ < text_.size()) return fail_here("trailing characters");
  return true;
}

std::string Reader::describe(const Number& n) {
  if (n.integer) return "integer `" + std::string(n.text) + "`";
  return "floating point `" + std::string(n.text) + "`";
}

// Reads the value before failing so that the reported place is its last byte. A malformed value
// gives its own syntax error instead, as fail keeps the first: a broken string reports the bad
// escape, not the type.
bool Reader::fail_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case Token::End: return fail("EOF while parsing a value");
    case Token::Invalid: return fail_here("expected value");
    case Token::Null:
      if (!expect_literal("null")) return false;
      found = "null";
      break;
    case Token::True:
      if (!expect_literal("true")) return false;
      found = "boolean `true`";
      break;
    case Token::False:
      if (!expect_literal("false")) return false;
      found = "boolean `false`";
      break;
    case Token::Number: {
      Number n;
      if (!read_number(n)) return false;
      found = describe(n);
      break;
    }
    case Token::String: {
      std::string_view s;
      if (!read_string(s)) return false;
      found = "string ";
      append_quoted(found, s);
      break;
    }
    case Token::Array:
      ++pos_;
      found = "sequence";
      break;
    case Token::Object:
      ++pos_;
      found = "map";
      break;
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

bool Reader::fail_value(const Number& n, std::string_view expected) {
  return fail("invalid value: " + describe(n) + ", expected " + std::string(expected));
}

}  // namespace json
