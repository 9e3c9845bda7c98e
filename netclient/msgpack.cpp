#include "netclient/msgpack.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "netclient/reader.hpp"
#include "netclient/utf8.hpp"

namespace wire {
namespace {

std::unexpected<std::string> truncated() { return std::unexpected(std::string("msgpack: truncated")); }

void put_be(Bytes& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_le(Bytes& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

json::Value finite_or_null(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(); }

void pack_number(Bytes& out, double d) {
  const bool integral = std::isfinite(d) && d == std::trunc(d) && !(d == 0 && std::signbit(d));
  if (integral && d >= 0 && d <= 4294967295.0) {
    const auto u = static_cast<uint32_t>(d);
    if (u < 128) {
      out.push_back(static_cast<uint8_t>(u));
    } else if (u < 256) {
      out.push_back(0xcc);
      out.push_back(static_cast<uint8_t>(u));
    } else if (u < 65536) {
      out.push_back(0xcd);
      put_be(out, u, 2);
    } else {
      out.push_back(0xce);
      put_be(out, u, 4);
    }
    return;
  }
  if (integral && d < 0 && d >= -2147483648.0) {
    const auto i = static_cast<int32_t>(d);
    const auto bits = static_cast<uint32_t>(i);
    if (i >= -32) {
      out.push_back(static_cast<uint8_t>(bits));
    } else if (i >= -128) {
      out.push_back(0xd0);
      out.push_back(static_cast<uint8_t>(bits));
    } else if (i >= -32768) {
      out.push_back(0xd1);
      put_be(out, bits, 2);
    } else {
      out.push_back(0xd2);
      put_be(out, bits, 4);
    }
    return;
  }
  out.push_back(0xcb);
  put_be(out, std::bit_cast<uint64_t>(d), 8);
}

void header(Bytes& out, uint64_t n, uint8_t fix, uint8_t b16, uint8_t b32) {
  if (n <= 15) {
    out.push_back(static_cast<uint8_t>(fix | n));
  } else if (n <= 65535) {
    out.push_back(b16);
    put_be(out, n, 2);
  } else {
    out.push_back(b32);
    put_be(out, n, 4);
  }
}

}  // namespace

std::expected<std::span<const uint8_t>, std::string> Unpacker::take(uint64_t n) {
  if (remaining() < n) return truncated();
  auto out = bytes_.subspan(pos, n);
  pos += n;
  return out;
}

std::expected<json::Value, std::string> Unpacker::str(uint64_t n) {
  auto body = take(n);
  if (!body) return std::unexpected(body.error());
  return json::Value(utf8_lossy(*body));
}

std::expected<json::Value, std::string> Unpacker::array(uint64_t n, unsigned depth) {
  json::Array items;
  items.reserve(static_cast<size_t>(std::min(n, kMaxReserve)));
  for (uint64_t i = 0; i < n; ++i) {
    auto v = read(depth + 1);
    if (!v) return std::unexpected(std::move(v.error()));
    items.push_back(std::move(*v));
  }
  return json::Value(std::move(items));
}

std::expected<json::Value, std::string> Unpacker::map(uint64_t n, unsigned depth) {
  json::Object obj;
  for (uint64_t i = 0; i < n; ++i) {
    auto k = read(depth + 1);
    if (!k) return std::unexpected(std::move(k.error()));
    auto v = read(depth + 1);
    if (!v) return std::unexpected(std::move(v.error()));
    std::string key = k->is_string() ? k->as_string() : json::write(*k);
    if (!k->is_string() && key.size() > kMaxKeyText) return std::unexpected(std::string("msgpack: key too long"));
    // A repeated key takes the new value and keeps its first place.
    obj.insert_or_assign(std::move(key), std::move(*v));
  }
  return json::Value(std::move(obj));
}

std::expected<json::Value, std::string> Unpacker::read(unsigned depth) {
  if (depth > kMaxDepth) return std::unexpected(std::string("msgpack: too deep"));
  if (remaining() < 1) return truncated();
  const uint64_t start = pos;
  const uint8_t b = bytes_[pos++];
  // Every failed read below puts the position back to the prefix.
  auto fail = [&](std::string text) -> std::expected<json::Value, std::string> {
    pos = start;
    return std::unexpected(std::move(text));
  };
  auto length = [&](int width) -> std::expected<uint64_t, std::string> {
    if (width == 1) {
      auto v = be<1>();
      if (!v) return std::unexpected(v.error());
      return load_be(*v);
    }
    if (width == 2) {
      auto v = be<2>();
      if (!v) return std::unexpected(v.error());
      return load_be(*v);
    }
    auto v = be<4>();
    if (!v) return std::unexpected(v.error());
    return load_be(*v);
  };
  std::expected<json::Value, std::string> out;
  if (b <= 0x7f) return json::Value(static_cast<uint64_t>(b));
  if (b >= 0xe0) return json::Value(static_cast<int64_t>(static_cast<int8_t>(b)));
  if (b <= 0x8f) {
    out = map(b & 0x0f, depth);
  } else if (b <= 0x9f) {
    out = array(b & 0x0f, depth);
  } else if (b <= 0xbf) {
    out = str(b & 0x1f);
  } else {
    switch (b) {
      case 0xc0:
        return json::Value();
      case 0xc2:
        return json::Value(false);
      case 0xc3:
        return json::Value(true);
      case 0xc4:
      case 0xc5:
      case 0xc6: {
        auto n = length(b == 0xc4 ? 1 : b == 0xc5 ? 2 : 4);
        if (!n) return fail(n.error());
        auto body = take(*n);
        if (!body) return fail(body.error());
        json::Array items;
        items.reserve(body->size());
        for (uint8_t x : *body) items.emplace_back(static_cast<uint64_t>(x));
        return json::Value(std::move(items));
      }
      case 0xca: {
        auto v = be<4>();
        if (!v) return fail(v.error());
        return finite_or_null(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(load_be(*v)))));
      }
      case 0xcb: {
        auto v = be<8>();
        if (!v) return fail(v.error());
        return finite_or_null(std::bit_cast<double>(load_be(*v)));
      }
      case 0xcc:
      case 0xcd:
      case 0xce: {
        auto n = length(b == 0xcc ? 1 : b == 0xcd ? 2 : 4);
        if (!n) return fail(n.error());
        return json::Value(*n);
      }
      case 0xcf: {
        auto v = be<8>();
        if (!v) return fail(v.error());
        return json::Value(static_cast<double>(load_be(*v)));
      }
      case 0xd0: {
        auto v = be<1>();
        if (!v) return fail(v.error());
        return json::Value(static_cast<int64_t>(static_cast<int8_t>(v->at(0))));
      }
      case 0xd1: {
        auto v = be<2>();
        if (!v) return fail(v.error());
        return json::Value(static_cast<int64_t>(static_cast<int16_t>(load_be(*v))));
      }
      case 0xd2: {
        auto v = be<4>();
        if (!v) return fail(v.error());
        return json::Value(static_cast<int64_t>(static_cast<int32_t>(load_be(*v))));
      }
      case 0xd3: {
        auto v = be<8>();
        if (!v) return fail(v.error());
        return json::Value(static_cast<double>(static_cast<int64_t>(load_be(*v))));
      }
      case 0xd4: {
        // fixext 1: the extension type and its one data byte are skipped.
        auto v = be<2>();
        if (!v) return fail(v.error());
        return json::Value();
      }
      case 0xd9:
      case 0xda:
      case 0xdb: {
        auto n = length(b == 0xd9 ? 1 : b == 0xda ? 2 : 4);
        if (!n) return fail(n.error());
        out = str(*n);
        break;
      }
      case 0xdc:
      case 0xdd: {
        auto n = length(b == 0xdc ? 2 : 4);
        if (!n) return fail(n.error());
        out = array(*n, depth);
        break;
      }
      case 0xde:
      case 0xdf: {
        auto n = length(b == 0xde ? 2 : 4);
        if (!n) return fail(n.error());
        out = map(*n, depth);
        break;
      }
      default:
        // 0xc1 (never used) and the extension forms other than fixext 1.
        return std::unexpected(fmt::format("msgpack: unsupported 0x{:02x}", b));
    }
  }
  if (!out) return fail(std::move(out.error()));
  return out;
}

namespace {
// MessagePack and the state encoding share the string header codes; only the
// byte order of the 16- and 32-bit lengths differs.
void put_str(Bytes& out, std::string_view text, void (*put_len)(Bytes&, uint64_t, int)) {
  const uint64_t n = text.size();
  if (n <= 31) {
    out.push_back(static_cast<uint8_t>(0xa0 | n));
  } else if (n <= 255) {
    out.push_back(0xd9);
    out.push_back(static_cast<uint8_t>(n));
  } else if (n <= 65535) {
    out.push_back(0xda);
    put_len(out, n, 2);
  } else {
    out.push_back(0xdb);
    put_len(out, n, 4);
  }
  out.insert(out.end(), text.begin(), text.end());
}
}  // namespace

void pack_str(Bytes& out, std::string_view text) { put_str(out, text, put_be); }

void write_string(Bytes& out, std::string_view text) { put_str(out, text, put_le); }

void pack(Bytes& out, const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null:
      out.push_back(0xc0);
      return;
    case json::Value::Kind::Bool:
      out.push_back(v.as_bool() ? 0xc3 : 0xc2);
      return;
    case json::Value::Kind::UInt:
    case json::Value::Kind::Int:
    case json::Value::Kind::Float:
      pack_number(out, v.as_double());
      return;
    case json::Value::Kind::String:
      pack_str(out, v.as_string());
      return;
    case json::Value::Kind::Array:
      header(out, v.as_array().size(), 0x90, 0xdc, 0xdd);
      for (const auto& item : v.as_array()) pack(out, item);
      return;
    case json::Value::Kind::Object:
      header(out, v.as_object().size(), 0x80, 0xde, 0xdf);
      for (const auto& [key, value] : v.as_object()) {
        pack_str(out, key);
        pack(out, value);
      }
      return;
  }
}

}  // namespace wire
