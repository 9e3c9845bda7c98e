/*
 * Decodes the numbers, texts and fixed-width primitives of the state encoding from borrowed bytes.
 * The reads rest on u8, take and le, which check the bytes left before moving pos. number and
 * string start with a prefix byte that selects the form, while primitive is told the type by its
 * caller and reads fixed-width values without a prefix. A read that fails midway leaves pos after
 * the parts already consumed, so repeating the call would start at another place.
 */
#include "netclient/reader.hpp"

#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "netclient/utf8.hpp"

namespace wire {
namespace {

// Indexed by the value of Prim, so the order must match the enum: "int8" is at 3, as is
// Prim::Int8.
constexpr std::array<std::string_view, 13> kPrimNames = {
    "string", "number", "boolean", "int8",   "uint8",   "int16",   "uint16",
    "int32",  "uint32", "int64",   "uint64", "float32", "float64",
};

DecodeError bad_prefix(const char* what, uint8_t b) {
  return DecodeError{fmt::format("not a {}: 0x{:02x}", what, b)};
}

// JSON has no form for NaN or the infinities, so they become null.
json::Value finite_or_null(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(); }

}  // namespace

std::optional<Prim> prim_from_name(std::string_view name) {
  for (size_t i = 0; i < kPrimNames.size(); ++i) {
    if (kPrimNames[i] == name) return static_cast<Prim>(i);
  }
  return std::nullopt;
}

// p must be a declared enumerator, as it indexes the table directly.
std::string_view prim_name(Prim p) { return kPrimNames[static_cast<size_t>(p)]; }

// Reports pos as it stands at the failure. When a two-byte number has its prefix as the last of 5
// bytes, the text is "truncated: 2 bytes wanted at 5 of 5".
DecodeError Reader::truncated(uint64_t wanted) const {
  return DecodeError{fmt::format("truncated: {} bytes wanted at {} of {}", wanted, pos, bytes_.size())};
}

Result<uint8_t> Reader::u8() {
  if (remaining() < 1) return std::unexpected(truncated(1));
  return bytes_[pos++];
}

// pos is public and can be set past the end. remaining() is then 0, which a take of 0 bytes would
// satisfy, so the second test is what keeps subspan within range. At exactly the end, taking 0
// bytes gives an empty slice.
Result<std::span<const uint8_t>> Reader::take(uint64_t n) {
  // Compared against what remains so that a huge n cannot overflow.
  if (remaining() < n || pos > bytes_.size()) return std::unexpected(truncated(n));
  auto out = bytes_.subspan(pos, n);
  pos += n;
  return out;
}

Result<double> Reader::number() {
  auto prefix = u8();
  if (!prefix) return std::unexpected(prefix.error());
  const uint8_t b = *prefix;
  if (b <= 0x7f) return static_cast<double>(b);
  // Small negatives sit in the prefix itself: 0xff is -1 and 0xe0 is -32.
  if (b >= 0xe0) return static_cast<double>(static_cast<int8_t>(b));
  switch (b) {
    case 0xca: {
      auto v = le<4>();
      if (!v) return std::unexpected(v.error());
      // load_le returns 64 bits, and bit_cast needs a source as wide as the float, hence the
      // narrowing first.
      return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(load_le(*v))));
    }
    case 0xcb: {
      auto v = le<8>();
      if (!v) return std::unexpected(v.error());
      return std::bit_cast<double>(load_le(*v));
    }
    case 0xcc: {
      auto v = u8();
      if (!v) return std::unexpected(v.error());
      return static_cast<double>(*v);
    }
    case 0xcd: {
      auto v = le<2>();
      if (!v) return std::unexpected(v.error());
      return static_cast<double>(load_le(*v));
    }
    case 0xce: {
      auto v = le<4>();
      if (!v) return std::unexpected(v.error());
      return static_cast<double>(load_le(*v));
    }
    case 0xcf: {
      // Two unsigned 32-bit halves, low first, combined in doubles.
      auto low = le<4>();
      if (!low) return std::unexpected(low.error());
      auto high = le<4>();
      if (!high) return std::unexpected(high.error());
      // Both halves are exact as doubles, so only the sum can round. Low 1 and high 1 give
      // 4294967297.
      return static_cast<double>(load_le(*high)) * 4294967296.0 + static_cast<double>(load_le(*low));
    }
    case 0xd0: {
      auto v = u8();
      if (!v) return std::unexpected(v.error());
      return static_cast<double>(static_cast<int8_t>(*v));
    }
    case 0xd1: {
      auto v = le<2>();
      if (!v) return std::unexpected(v.error());
      // Narrowing to the signed width before widening restores the sign: bytes fe ff load as
      // 0xfffe and give -2.
      return static_cast<double>(static_cast<int16_t>(load_le(*v)));
    }
    case 0xd2: {
      auto v = le<4>();
      if (!v) return std::unexpected(v.error());
      return static_cast<double>(static_cast<int32_t>(load_le(*v)));
    }
    case 0xd3: {
      auto v = le<8>();
      if (!v) return std::unexpected(v.error());
      // A double holds integers exactly only up to 2^53 in magnitude; larger ones are rounded.
      return static_cast<double>(static_cast<int64_t>(load_le(*v)));
    }
    default:
      return std::unexpected(bad_prefix("number", b));
  }
}

Result<std::string> Reader::string() {
  auto prefix = u8();
  if (!prefix) return std::unexpected(prefix.error());
  const uint8_t b = *prefix;
  uint64_t len;
  if (b < 0xc0) {
    // Prefixes below 0xc0 carry the length, 0 to 31, in their low five bits: 0xa5 means 5 bytes.
    len = b & 0x1f;
  } else if (b == 0xd9) {
    auto v = u8();
    if (!v) return std::unexpected(v.error());
    len = *v;
  } else if (b == 0xda) {
    auto v = le<2>();
    if (!v) return std::unexpected(v.error());
    len = load_le(*v);
  } else if (b == 0xdb) {
    auto v = le<4>();
    if (!v) return std::unexpected(v.error());
    len = load_le(*v);
  } else {
    return std::unexpected(bad_prefix("string", b));
  }
  // The length is checked against the input before a string is made, so a huge claimed length
  // fails without allocating for it.
  auto body = take(len);
  if (!body) return std::unexpected(body.error());
  return utf8_lossy(*body);
}

// Integers up to 32 bits stay integers in the JSON value, while 64-bit ones become doubles, as
// they do in number().
Result<json::Value> Reader::primitive(Prim p) {
  switch (p) {
    case Prim::String: {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      return json::Value(std::move(*s));
    }
    case Prim::Number: {
      auto d = number();
      if (!d) return std::unexpected(d.error());
      return finite_or_null(*d);
    }
    case Prim::Boolean: {
      auto v = u8();
      if (!v) return std::unexpected(v.error());
      // Any non-zero byte counts as true.
      return json::Value(*v != 0);
    }
    case Prim::Int8: {
      auto v = u8();
      if (!v) return std::unexpected(v.error());
      return json::Value(static_cast<int64_t>(static_cast<int8_t>(*v)));
    }
    case Prim::Uint8: {
      auto v = u8();
      if (!v) return std::unexpected(v.error());
      return json::Value(static_cast<uint64_t>(*v));
    }
    case Prim::Int16: {
      auto v = le<2>();
      if (!v) return std::unexpected(v.error());
      return json::Value(static_cast<int64_t>(static_cast<int16_t>(load_le(*v))));
    }
    case Prim::Uint16: {
      auto v = le<2>();
      if (!v) return std::unexpected(v.error());
      return json::Value(load_le(*v));
    }
    case Prim::Int32: {
      auto v = le<4>();
      if (!v) return std::unexpected(v.error());
      return json::Value(static_cast<int64_t>(static_cast<int32_t>(load_le(*v))));
    }
    case Prim::Uint32: {
      auto v = le<4>();
      if (!v) return std::unexpected(v.error());
      return json::Value(load_le(*v));
    }
    case Prim::Int64: {
      auto v = le<8>();
      if (!v) return std::unexpected(v.error());
      // Rounded beyond 2^53: 9007199254740993 becomes 9007199254740992.
      return json::Value(static_cast<double>(static_cast<int64_t>(load_le(*v))));
    }
    case Prim::Uint64: {
      auto v = le<8>();
      if (!v) return std::unexpected(v.error());
      return json::Value(static_cast<double>(load_le(*v)));
    }
    case Prim::Float32: {
      auto v = le<4>();
      if (!v) return std::unexpected(v.error());
      return finite_or_null(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(load_le(*v)))));
    }
    case Prim::Float64: {
      auto v = le<8>();
      if (!v) return std::unexpected(v.error());
      return finite_or_null(std::bit_cast<double>(load_le(*v)));
    }
  }
  // Reached only when p is no declared enumerator; nothing has been read then.
  return json::Value();
}

}  // namespace wire
