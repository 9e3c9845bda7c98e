// MessagePack (big-endian) for game-message payloads, converted to and from
// JSON values, plus the writer of a text in the state encoding, which room
// frames put before a payload. A payload can also be kept as received
// (`Packed`) and measured before anything is decoded (`measure`): what the
// JSON value would take in memory and as text, so that a payload whose
// decoded form is far larger than its bytes (a map is one byte on the wire
// and hundreds of bytes in memory) is refused before it is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace wire {

using Bytes = std::vector<uint8_t>;

// Reads MessagePack values from borrowed bytes. Errors are the texts
// "msgpack: truncated", "msgpack: too deep", "msgpack: unsupported 0x.."
// and "msgpack: key too long".
class Unpacker {
 public:
  // A map key that is not a string becomes its compact JSON text. Keys
  // nested in keys are escaped again at every level, which would grow the
  // text exponentially; a key whose text would be longer than this fails
  // the read. The length is counted as if no map inside the key repeated a
  // key (as `measure` counts it, which sees only the bytes).
  static constexpr size_t kMaxKeyText = 4096;
  // Values nested deeper than this fail instead of recursing further.
  static constexpr unsigned kMaxDepth = 64;
  // However large a declared count, no array reserves more items up front.
  static constexpr uint64_t kMaxReserve = 4096;

  explicit Unpacker(std::span<const uint8_t> bytes, uint64_t pos = 0) noexcept : bytes_(bytes), pos(pos) {}

  // One value; the top value is read with depth 0.
  std::expected<json::Value, std::string> read(unsigned depth = 0);
  std::expected<json::Value, std::string> map(uint64_t n, unsigned depth);
  std::expected<json::Value, std::string> array(uint64_t n, unsigned depth);
  std::expected<json::Value, std::string> str(uint64_t n);
  std::expected<std::span<const uint8_t>, std::string> take(uint64_t n);

  uint64_t remaining() const noexcept { return pos < bytes_.size() ? bytes_.size() - pos : 0; }

 private:
  std::span<const uint8_t> bytes_;

 public:
  uint64_t pos;
};

// The size of the JSON value that one MessagePack value reads as, found
// from its bytes alone, in time proportional to them and without
// allocating.
struct Measure {
  uint64_t size = 0;  // bytes of the value
  // Heap the value takes once read (allocator blocks as glibc's malloc
  // makes them), at most, and the largest map key read on the way and let
  // go of once the entry has its text; never less than what the value
  // read by Unpacker::read holds.
  uint64_t tree = 0;
  // Length of its compact JSON text (json::write), at most: exact but for
  // floats (counted at their longest) and repeated map keys (counted as
  // kept).
  uint64_t text = 0;
  // `write_json` writes that text straight from the bytes: every map has
  // at most kMaxSimpleMap entries, whose keys are different strings of
  // well-formed UTF-8 (so that reading keeps every entry as it stands).
  bool simple = true;
};

// Maps with more entries than this are not `simple`: telling whether any
// two keys are the same would take memory of its own.
inline constexpr uint64_t kMaxSimpleMap = 32;

// The head of an array at the start of `bytes`: its count of items and
// where the first of them starts. None when no array starts there (or its
// head is cut short).
struct ArrayHead {
  uint64_t count = 0;
  std::size_t first = 0;
};
std::optional<ArrayHead> array_head(std::span<const uint8_t> bytes) noexcept;
// True when a string starts at the start of `bytes` (by its prefix alone).
bool starts_string(std::span<const uint8_t> bytes) noexcept;

// Measures the one value at the start of `bytes` (what follows it is not
// looked at). Fails exactly where Unpacker::read fails, with its texts.
std::expected<Measure, std::string> measure(std::span<const uint8_t> bytes);

// The memory glibc's malloc takes for a request of n bytes (0 for 0): a
// block of 16-byte steps with 8 bytes of its own, at least 32; a large one
// may be pages of its own instead (whole pages with 16 bytes of their own).
constexpr uint64_t heap_block(uint64_t n) noexcept {
  if (n == 0) return 0;
  if (n > UINT64_MAX / 2) return UINT64_MAX;
  if (n >= (uint64_t{128} << 10)) return (n + 16 + 4095) & ~uint64_t{4095};
  const uint64_t b = (n + 8 + 15) & ~uint64_t{15};
  return b < 32 ? 32 : b;
}

// How much decoded memory a payload may take when it is read into a JSON
// value by `decode`.
inline constexpr uint64_t kMaxDecoded = uint64_t{64} << 20;

// Reads the one value at the start of `bytes`, after measuring it: a value
// that would take more than `max_tree` bytes of heap fails with "msgpack:
// too large ({n} bytes decoded)" before anything is allocated.
std::expected<json::Value, std::string> decode(std::span<const uint8_t> bytes, uint64_t max_tree = kMaxDecoded);

// Appends the compact JSON text of the value at the start of `bytes` that
// `measure` found `simple`: exactly json::write of what Unpacker::read
// reads, without building the value. False (with `out` holding a part)
// for bytes that do not hold such a value.
bool write_json(std::span<const uint8_t> bytes, std::string& out);

// A game-message payload as it was received: one MessagePack value in the
// bytes of its frame (or raw bytes, which read as an array of numbers, or
// nothing, which reads as null), with its measure. Reading it (`decode`,
// `write_json`) builds no more than the measure says.
class Packed {
 public:
  // No payload: reads as null.
  Packed() = default;
  // The value that starts at `at` of `bytes` and measures `m` (measured by
  // the caller over the same bytes).
  static Packed value(Bytes bytes, std::size_t at, const Measure& m);
  // A copy of the value at the start of `bytes`, measured.
  static std::expected<Packed, std::string> copy(std::span<const uint8_t> bytes);
  // The bytes from `at` to the end of `bytes`, as they are: they read as
  // an array of numbers, one per byte.
  static Packed raw(Bytes bytes, std::size_t at);
  // The MessagePack form of a JSON value (integral floats become integers,
  // as `pack` writes them).
  static Packed of(const json::Value& v);

  bool empty() const noexcept { return kind_ == Kind::None; }
  bool is_raw() const noexcept { return kind_ == Kind::Raw; }
  const Measure& measure() const noexcept { return measure_; }
  // The bytes of the value (the raw bytes for a raw payload); empty for none.
  std::span<const uint8_t> bytes() const noexcept;
  // Heap held while kept: the block of the frame's buffer.
  uint64_t held() const noexcept { return heap_block(buffer_.capacity()); }

  // The JSON value; may throw std::bad_alloc like any allocation, but
  // allocates no more than measure().tree.
  json::Value decode() const;
  // Appends its compact JSON text, exactly json::write(decode()): straight
  // from the bytes when `simple`, else through decode.
  void write_json(std::string& out) const;
  std::string json_text() const;

 private:
  enum class Kind : uint8_t { None, Value, Raw };
  Bytes buffer_;
  std::size_t at_ = 0;
  Measure measure_{0, 0, 4, true};  // "null"
  Kind kind_ = Kind::None;
};

// Appends the MessagePack form of a JSON value. Integral numbers within the
// 32-bit ranges use the compact integer forms; every other number is a
// float64.
void pack(Bytes& out, const json::Value& v);
// Appends a MessagePack string.
void pack_str(Bytes& out, std::string_view text);
// Appends a text in the state encoding (lengths little-endian).
void write_string(Bytes& out, std::string_view text);

}  // namespace wire
