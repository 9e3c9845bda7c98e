// A strict pull reader of JSON text (RFC 8259): no comments, no trailing
// commas, no single quotes; raw control characters, invalid UTF-8 and lone
// surrogates in strings are errors. Numbers are handed over as their token
// text so that integers are checked from their digits; decimals convert to
// the nearest double (ties to even).
//
// Errors: every reading call returns false (or Step::Error) on the first
// problem and the reader keeps that one message; `error()` gives it with
// " at line L column C", where the position is the last byte read (lines and
// columns count from 1, columns in bytes). Nesting is bounded (`max_depth`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace json {

// What the next value starts with.
enum class Token : uint8_t { End, Invalid, Null, True, False, Number, String, Array, Object };

// One step through an array or object.
enum class Step : uint8_t { Item, End, Error };

// A number token as written.
struct Number {
  std::string_view text;
  bool negative = false;
  bool integer = false;  // written without fraction and exponent
};

// The value of an integer token in [0, 2^64); "-0" counts as 0. None for a
// fraction, an exponent, a negative value or a value too large.
std::optional<uint64_t> to_u64(const Number& n) noexcept;
// The value of an integer token in [-2^63, 2^63); none otherwise.
std::optional<int64_t> to_i64(const Number& n) noexcept;
// The double nearest to the token's exact decimal value (ties to even); a
// magnitude below the smallest subnormal reads as a zero of the token's sign;
// none when the magnitude is too large for a double.
std::optional<double> to_double(const Number& n) noexcept;

// Which characters of a text a JSON string literal escapes.
enum class Escapes : uint8_t {
  // '"', '\\' and the control characters U+0000-U+001F; everything else
  // as its bytes. The library's own JSON (HTTP bodies, state dumps, files).
  kControls,
  // Those, and DEL and the C1 controls (U+007F-U+009F) as \u007f to
  // \u009f, and each byte of no valid UTF-8 sequence as \ufffd: a line
  // that reaches a terminal (a tool's output), none of whose bytes the
  // terminal obeys (some take U+009B as ESC [), and which is valid JSON
  // whatever the text held.
  kTerminal,
};

// Appends `s` as a JSON string literal (quotes, escapes as `escapes` says;
// other characters as raw UTF-8).
void append_quoted(std::string& out, std::string_view s, Escapes escapes = Escapes::kControls);

class Reader {
 public:
  static constexpr unsigned kMaxDepth = 512;

  explicit Reader(std::string_view text, unsigned max_depth = kMaxDepth) noexcept
      : text_(text), max_depth_(max_depth) {}

  // Skips whitespace and tells what the next value starts with.
  Token peek() noexcept;

  bool read_null();
  bool read_bool(bool& out);
  bool read_number(Number& out);
  // The string's text with escapes resolved; valid until the next string is
  // read (it may point into the reader's scratch buffer).
  bool read_string(std::string_view& out);

  // Arrays: begin_array consumes '['; each next_element either positions the
  // reader at the next element (Item) or consumes the closing ']' (End).
  // `first` is the caller's flag, true before the first element.
  bool begin_array();
  Step next_element(bool& first);
  // Objects: like arrays; next_key also reads the key and the ':'.
  bool begin_object();
  Step next_key(bool& first, std::string_view& key);

  // Reads and discards one value of any kind.
  bool skip_value();
  // Only whitespace may follow the root value ("trailing characters").
  bool finish();

  // Consumes the next value (a scalar wholly, an array or object up to its
  // opening bracket) and fails with "invalid type: <what was found>,
  // expected <expected>".
  bool fail_type(std::string_view expected);
  // Fails with "invalid value: <description>, expected <expected>" for a
  // number token that has just been read.
  bool fail_value(const Number& n, std::string_view expected);
  // Fails with `message` at the last byte read; returns false. Only the first
  // failure is kept.
  bool fail(std::string message);
  // The found-value description used in type errors for a number token:
  // "integer `12`" or "floating point `2.5`".
  static std::string describe(const Number& n);

  bool ok() const noexcept { return !failed_; }
  // The bare message of the first failure.
  const std::string& message() const noexcept { return message_; }
  // The message followed by " at line L column C".
  std::string error() const;
  size_t line() const noexcept;
  size_t column() const noexcept;
  // Bytes consumed so far.
  size_t offset() const noexcept { return pos_; }

 private:
  void skip_ws() noexcept;
  bool fail_here(std::string message);  // consumes the offending byte first
  bool expect_literal(std::string_view word);
  bool read_string_slow(size_t start, std::string_view& out);
  bool read_escape();
  bool read_hex4(uint32_t& out);
  bool enter();
  void leave() noexcept { --depth_; }

  std::string_view text_;
  size_t pos_ = 0;
  unsigned depth_ = 0;
  unsigned max_depth_;
  bool failed_ = false;
  size_t error_at_ = 0;
  std::string message_;
  std::string scratch_;
};

}  // namespace json
