// The room frame parser on arbitrary frames; a room-data message it reads
// is written again into a frame that parses. Measuring a payload instead of
// reading it agrees with reading it.
#include <cstdint>
#include <cstdlib>

#include "netclient/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> frame(data, size);
  auto m = protocol::parse(frame);
  auto kept = protocol::parse(frame, protocol::Payloads::Measure);
  const auto inside = [&](std::span<const uint8_t> s) {
    if (!s.empty() && (s.data() < data || s.data() + s.size() > data + size)) abort();
  };
  if (kept) {
    if (const auto* k = std::get_if<protocol::RoomData>(&*kept)) {
      inside(k->packed);
      if (k->payload) abort();
      // Read, it fails only where it would take too much.
      if (!m && m.error().rfind("msgpack: too large", 0) != 0) abort();
    } else if (m.has_value() != kept.has_value()) {
      abort();
    }
  } else if (m) {
    abort();
  }
  if (!m) return 0;
  if (const auto* d = std::get_if<protocol::RoomData>(&*m)) {
    const auto* type = std::get_if<std::string>(&d->kind);
    if (type && !type->empty()) {
      auto again = protocol::parse(protocol::room_data(*type, d->payload));
      if (!again || !std::holds_alternative<protocol::RoomData>(*again)) abort();
    }
    if (d->payload.has_value() != !d->packed.empty()) abort();
  }
  if (const auto* j = std::get_if<protocol::Join>(&*m)) inside(j->handshake);
  if (const auto* b = std::get_if<protocol::RoomDataBytes>(&*m)) inside(b->bytes);
  return 0;
}
