/*
 * Parses one received room frame into a RoomMessage and builds the frame of an outgoing typed
 * message. The first byte picks the case, and one cursor starting at byte 1 reads the fields in
 * wire order, so each read depends on where the last one ended. The first failed read ends the
 * parse with its text, and no partly filled message is returned.
 */
#include "netclient/protocol.hpp"

#include "common/saturate.hpp"
#include "netclient/msgpack.hpp"
#include "netclient/reader.hpp"
#include "netclient/utf8.hpp"

namespace protocol {
namespace {

using Parsed = std::expected<RoomMessage, std::string>;

std::unexpected<std::string> err(wire::DecodeError e) { return std::unexpected(std::move(e.text)); }

// A text preceded by a one-byte length.
std::expected<std::string, wire::DecodeError> short_text(wire::Reader& r) {
  // The length counts bytes, not characters, so a text holds at most 255 bytes; 0 gives an empty
  // text.
  auto n = r.u8();
  if (!n) return std::unexpected(n.error());
  auto body = r.take(*n);
  if (!body) return std::unexpected(body.error());
  return wire::utf8_lossy(*body);
}

// A room-data type: a text when the byte after the code is a non-empty text
// prefix, otherwise a number.
std::expected<MessageKind, wire::DecodeError> message_kind(wire::Reader& r, std::span<const uint8_t> frame) {
  // The prefix is peeked at, not consumed, so that the chosen read still finds it at position 1.
  // The empty text 0xa0 fails this test and goes to number(), which rejects it with "not a number:
  // 0xa0".
  if (frame.size() > 1) {
    const uint8_t b = frame[1];
    if ((b >= 0xa1 && b <= 0xbf) || (b >= 0xd9 && b <= 0xdb)) {
      auto s = r.string();
      if (!s) return std::unexpected(s.error());
      return MessageKind{std::move(*s)};
    }
  }
  auto d = r.number();
  if (!d) return std::unexpected(d.error());
  return MessageKind{*d};
}

}  // namespace

std::expected<RoomMessage, std::string> parse(std::span<const uint8_t> frame, Payloads payloads) {
  if (frame.empty()) return std::unexpected(std::string("empty frame"));
  wire::Reader r(frame, 1);
  switch (frame[0]) {
    case kJoin: {
      Join j;
      auto token = short_text(r);
      if (!token) return err(token.error());
      j.token = std::move(*token);
      auto serializer = short_text(r);
      if (!serializer) return err(serializer.error());
      j.serializer = std::move(*serializer);
      // A join may end after the serializer; the handshake then stays empty.
      if (r.remaining() > 0) {
        auto k = r.number();
        if (!k) return err(k.error());
        // State-encoding numbers arrive as doubles, while take wants an integer. A length beyond
        // the bytes left fails there instead of being shortened.
        auto body = r.take(common::saturate_cast<uint64_t>(*k));
        if (!body) return err(body.error());
        j.handshake = *body;
      }
      return RoomMessage{std::move(j)};
    }
    case kError: {
      Error e;
      auto code = r.number();
      if (!code) return err(code.error());
      e.code = common::saturate_cast<uint32_t>(*code);
      if (r.remaining() > 0) {
        auto msg = r.string();
        if (!msg) return err(msg.error());
        e.message = std::move(*msg);
      }
      return RoomMessage{std::move(e)};
    }
    case kLeave:
      return RoomMessage{Leave{}};
    case kPing:
      return RoomMessage{Ping{}};
    case kRoomData: {
      auto kind = message_kind(r, frame);
      if (!kind) return err(kind.error());
      RoomData d{std::move(*kind), std::nullopt, {}, wire::Measure{0, 0, 4, true}};
      if (r.remaining() > 0) {
        // In the frame 0d 05 c0 the type is 5, pos is then 2 and rest is the single byte c0.
        const auto rest = frame.subspan(r.pos);
        auto m = wire::measure(rest);
        if (!m) return std::unexpected(std::move(m.error()));
        // Only the first MessagePack value is kept; bytes after it are ignored.
        d.packed = rest.first(m->size);
        d.measure = *m;
        if (payloads == Payloads::Read) {
          auto v = wire::decode(d.packed);
          if (!v) return std::unexpected(std::move(v.error()));
          d.payload = std::move(*v);
        }
      }
      return RoomMessage{std::move(d)};
    }
    case kRoomDataBytes: {
      auto kind = message_kind(r, frame);
      if (!kind) return err(kind.error());
      return RoomMessage{RoomDataBytes{std::move(*kind), frame.subspan(r.pos)}};
    }
    case kState:
      // The empty frame was rejected above, so a lone code byte gives an empty slice here.
      return RoomMessage{State{frame.subspan(1)}};
    case kPatch:
      return RoomMessage{Patch{frame.subspan(1)}};
    // An unknown code is not an error: the caller gets the code and decides.
    default:
      return RoomMessage{Other{frame[0]}};
  }
}

std::vector<uint8_t> room_data(std::string_view type, const std::optional<json::Value>& payload) {
  std::vector<uint8_t> out;
  out.reserve(type.size() + 8);
  out.push_back(kRoomData);
  wire::write_string(out, type);
  if (payload) wire::pack(out, *payload);
  return out;
}

}  // namespace protocol
