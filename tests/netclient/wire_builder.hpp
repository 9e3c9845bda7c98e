// Test-only writers of the state encoding: streams of operations for the
// decoder, type reflections for the join handshake, and the join frame.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netclient/msgpack.hpp"
#include "netclient/protocol.hpp"

namespace testwire {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(std::string_view text) {
  Bytes out;
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(nib(text[i]) * 16 + nib(text[i + 1])));
    i += 2;
  }
  return out;
}

// A stream of the state encoding, written call by call.
struct Stream {
  Bytes b;

  Stream& byte(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Small non-negative integers as one byte, anything else as a float64.
  Stream& num(double v) {
    if (v >= 0 && v <= 127 && v == static_cast<double>(static_cast<int>(v))) return byte(static_cast<uint8_t>(v));
    byte(0xcb);
    const auto bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return *this;
  }
  Stream& str(std::string_view s) {
    wire::write_string(b, s);
    return *this;
  }
  Stream& to(double ref_id) { return byte(255).num(ref_id); }
  // A structure operation on field `index`.
  Stream& field(uint8_t op, uint8_t index) { return byte(static_cast<uint8_t>(op | index)); }
};

// One field of a type reflection as the server describes it.
struct RField {
  std::string name;
  std::string type;
  std::optional<double> referenced = std::nullopt;
  std::optional<std::string> child = std::nullopt;
  bool quantized = false;
};
struct RType {
  double id;
  std::optional<double> extends;
  std::vector<RField> fields;
};

// The handshake bytes describing `types` with root type `root`.
inline Bytes reflection(const std::vector<RType>& types, std::optional<double> root) {
  Stream s;
  uint32_t next = 1;
  const uint32_t list = next++;
  s.field(128, 0).num(list);
  if (root) s.field(128, 1).num(*root);
  std::vector<uint32_t> type_refs;
  for (size_t i = 0; i < types.size(); ++i) type_refs.push_back(next++);
  s.to(list);
  for (size_t i = 0; i < types.size(); ++i) s.byte(128).num(static_cast<double>(i)).num(type_refs[i]);
  for (size_t i = 0; i < types.size(); ++i) {
    const auto& t = types[i];
    s.to(type_refs[i]).field(128, 0).num(t.id);
    if (t.extends) s.field(128, 1).num(*t.extends);
    if (t.fields.empty()) continue;
    const uint32_t flist = next++;
    s.field(128, 2).num(flist);
    std::vector<uint32_t> frefs;
    s.to(flist);
    for (size_t j = 0; j < t.fields.size(); ++j) {
      frefs.push_back(next++);
      s.byte(128).num(static_cast<double>(j)).num(frefs.back());
    }
    for (size_t j = 0; j < t.fields.size(); ++j) {
      const auto& f = t.fields[j];
      s.to(frefs[j]).field(128, 0).str(f.name).field(128, 1).str(f.type);
      if (f.referenced) s.field(128, 2).num(*f.referenced);
      if (f.child) s.field(128, 3).str(*f.child);
      if (f.quantized) {
        const uint32_t q = next++;
        s.field(128, 4).num(q).to(q).field(128, 2).byte(8);
      }
    }
  }
  return s.b;
}

// A join frame (code 10): the seat's token, the serializer's name and its
// handshake, as the room server writes them.
inline Bytes join_frame(std::string_view token, std::string_view serializer, const Bytes& handshake) {
  Bytes f{protocol::kJoin, static_cast<uint8_t>(token.size())};
  f.insert(f.end(), token.begin(), token.end());
  f.push_back(static_cast<uint8_t>(serializer.size()));
  f.insert(f.end(), serializer.begin(), serializer.end());
  Stream len;
  len.num(static_cast<double>(handshake.size()));
  f.insert(f.end(), len.b.begin(), len.b.end());
  f.insert(f.end(), handshake.begin(), handshake.end());
  return f;
}

}  // namespace testwire
