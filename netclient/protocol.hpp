// Room frames: the one-byte message code and the fields of each frame that
// travels over the room's WebSocket, read into RoomMessage values, and the
// frame of a typed game message that the client sends.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "netclient/msgpack.hpp"

namespace protocol {

enum Code : uint8_t {
  kJoin = 10,
  kError = 11,
  kLeave = 12,
  kRoomData = 13,
  kState = 14,
  kPatch = 15,
  kRoomDataBytes = 17,
  kPing = 18,
};

// The type of a room-data message: a text or a number.
using MessageKind = std::variant<std::string, double>;

// Byte-slice fields borrow from the frame handed to parse.
struct Join {
  std::string token;
  std::string serializer;
  std::span<const uint8_t> handshake;
};
struct Error {
  uint32_t code = 0;
  std::string message;
};
struct Leave {};
struct RoomData {
  MessageKind kind;
  // The payload read into a JSON value (`Payloads::Read`; none without a
  // payload).
  std::optional<json::Value> payload;
  // The payload's MessagePack value as it is in the frame, and its
  // measure; empty without a payload.
  std::span<const uint8_t> packed;
  wire::Measure measure;
};
struct RoomDataBytes {
  MessageKind kind;
  std::span<const uint8_t> bytes;
};
struct State {
  std::span<const uint8_t> bytes;
};
struct Patch {
  std::span<const uint8_t> bytes;
};
struct Ping {};
struct Other {
  uint8_t code = 0;
};

using RoomMessage = std::variant<Join, Error, Leave, RoomData, RoomDataBytes, State, Patch, Ping, Other>;

// What `parse` does with the payload of a room-data message: reads it into
// a JSON value (after measuring it: one that would take more than
// wire::kMaxDecoded fails), or only measures it, for a reader that keeps
// the bytes and decodes them later.
enum class Payloads : uint8_t { Read, Measure };

// Reads one received frame. Errors: "empty frame", the reader's truncation
// and prefix texts, or the MessagePack reader's text for a bad payload.
std::expected<RoomMessage, std::string> parse(std::span<const uint8_t> frame, Payloads payloads = Payloads::Read);

// The frame of a typed game message: code 13, the type as a state-encoding
// text, then the payload as MessagePack when given.
std::vector<uint8_t> room_data(std::string_view type, const std::optional<json::Value>& payload);

}  // namespace protocol
