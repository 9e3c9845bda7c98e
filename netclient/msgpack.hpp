// MessagePack (big-endian) for game-message payloads, converted to and from
// JSON values, plus the writer of a text in the state encoding, which room
// frames put before a payload.
#pragma once

#include <cstdint>
#include <expected>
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
  // text exponentially; a key text longer than this fails the read.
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
  template <size_t N>
  std::expected<std::array<uint8_t, N>, std::string> be();

  uint64_t remaining() const noexcept { return pos < bytes_.size() ? bytes_.size() - pos : 0; }

 private:
  std::span<const uint8_t> bytes_;

 public:
  uint64_t pos;
};

template <size_t N>
std::expected<std::array<uint8_t, N>, std::string> Unpacker::be() {
  static_assert(N == 1 || N == 2 || N == 4 || N == 8);
  if (remaining() < N) return std::unexpected(std::string("msgpack: truncated"));
  std::array<uint8_t, N> out;
  for (size_t i = 0; i < N; ++i) out[i] = bytes_[pos + i];
  pos += N;
  return out;
}

// Appends the MessagePack form of a JSON value. Integral numbers within the
// 32-bit ranges use the compact integer forms; every other number is a
// float64.
void pack(Bytes& out, const json::Value& v);
// Appends a MessagePack string.
void pack_str(Bytes& out, std::string_view text);
// Appends a text in the state encoding (lengths little-endian).
void write_string(Bytes& out, std::string_view text);

}  // namespace wire
