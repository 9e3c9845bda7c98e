// Reader of the compact little-endian state encoding that the room server
// uses for its replicated state, the type reflection of the join handshake
// and several fields of its room frames. Every read either succeeds and
// advances the position or fails with a one-line DecodeError.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "json/value.hpp"

namespace wire {

// A failed read; displayed, it is its text unchanged.
struct DecodeError {
  std::string text;
};

template <typename T>
using Result = std::expected<T, DecodeError>;

// The primitive field types of the state encoding, in reflection order.
enum class Prim : uint8_t {
  String,
  Number,
  Boolean,
  Int8,
  Uint8,
  Int16,
  Uint16,
  Int32,
  Uint32,
  Int64,
  Uint64,
  Float32,
  Float64,
};

// The Prim whose reflection name equals `name` exactly ("number", "int8"...).
std::optional<Prim> prim_from_name(std::string_view name);
std::string_view prim_name(Prim p);

// A cursor over borrowed bytes. It owns nothing; `pos` is the next byte.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes, uint64_t pos = 0) noexcept : bytes_(bytes), pos(pos) {}

  uint64_t size() const noexcept { return bytes_.size(); }
  uint64_t remaining() const noexcept { return pos < bytes_.size() ? bytes_.size() - pos : 0; }
  std::span<const uint8_t> bytes() const noexcept { return bytes_; }

  Result<uint8_t> u8();
  // N bytes (2, 4 or 8) to be read as a little-endian integer or float.
  template <size_t N>
  Result<std::array<uint8_t, N>> le();
  // The next n bytes, borrowed from the input.
  Result<std::span<const uint8_t>> take(uint64_t n);
  // A number of the state encoding, always as a double.
  Result<double> number();
  // A text of the state encoding; invalid UTF-8 is replaced, never an error.
  Result<std::string> string();
  // One value of a primitive field type as JSON.
  Result<json::Value> primitive(Prim p);

 private:
  DecodeError truncated(uint64_t wanted) const;

  std::span<const uint8_t> bytes_;

 public:
  uint64_t pos;
};

template <size_t N>
Result<std::array<uint8_t, N>> Reader::le() {
  static_assert(N == 2 || N == 4 || N == 8);
  if (remaining() < N) return std::unexpected(truncated(N));
  std::array<uint8_t, N> out;
  for (size_t i = 0; i < N; ++i) out[i] = bytes_[pos + i];
  pos += N;
  return out;
}

// Little-endian and big-endian assembly of fixed byte groups.
template <size_t N>
inline uint64_t load_le(const std::array<uint8_t, N>& b) noexcept {
  uint64_t v = 0;
  for (size_t i = N; i-- > 0;) v = (v << 8) | b[i];
  return v;
}
template <size_t N>
inline uint64_t load_be(const std::array<uint8_t, N>& b) noexcept {
  uint64_t v = 0;
  for (size_t i = 0; i < N; ++i) v = (v << 8) | b[i];
  return v;
}

}  // namespace wire

template <>
struct fmt::formatter<wire::DecodeError> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const wire::DecodeError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};
