// The room frame parser on arbitrary frames; a room-data message it reads
// is written again into a frame that parses.
#include <cstdint>
#include <cstdlib>

#include "netclient/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> frame(data, size);
  auto m = protocol::parse(frame);
  if (!m) return 0;
  if (const auto* d = std::get_if<protocol::RoomData>(&*m)) {
    const auto* type = std::get_if<std::string>(&d->kind);
    if (type && !type->empty()) {
      auto again = protocol::parse(protocol::room_data(*type, d->payload));
      if (!again || !std::holds_alternative<protocol::RoomData>(*again)) abort();
    }
  }
  const auto inside = [&](std::span<const uint8_t> s) {
    if (!s.empty() && (s.data() < data || s.data() + s.size() > data + size)) abort();
  };
  if (const auto* j = std::get_if<protocol::Join>(&*m)) inside(j->handshake);
  if (const auto* b = std::get_if<protocol::RoomDataBytes>(&*m)) inside(b->bytes);
  return 0;
}
