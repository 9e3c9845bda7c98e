// A sequence of room frames through `Room::poll`, as the network thread
// hands them over: the join handshake, full states, patches, messages,
// errors and pings in any order and shape. Every frame is counted and
// recorded, the phase and counters stay consistent, the decoder (when one
// was built) renders its state, and a game message's payload, kept as
// received, gives the text of its value read. Input: frames, each a 2-byte
// little-endian length and its bytes; a length of 0xffff is a poll between
// frames.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "netclient/conn/room.hpp"
#include "netclient/state/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto frames = std::make_shared<conn::FrameChannel>();
  auto events = std::make_shared<conn::EventChannel>();
  room::Room room(conn::Connection::detached(frames, events));
  room.recording.emplace();
  uint64_t pushed = 0, bytes = 0, states = 0;
  const auto poll = [&] {
    for (const room::RoomEvent& e : room.poll()) {
      if (std::holds_alternative<room::room_event::State>(e)) ++states;
      if (const auto* m = std::get_if<room::room_event::Message>(&e)) {
        const wire::Packed& p = m->payload;
        if (p.measure().tree <= (uint64_t{64} << 20) && p.json_text() != json::write(p.decode())) abort();
      }
    }
  };
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t n = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
    at += 2;
    if (n == 0xffff) {
      poll();
      continue;
    }
    const std::size_t take = std::min(n, size - at);
    events->push(conn::event::Received{std::vector<uint8_t>(data + at, data + at + take), {}});
    ++pushed;
    bytes += take;
    at += take;
  }
  poll();
  room.ping();
  if (room.frames != pushed || room.bytes != bytes) abort();
  // Far below the recording's bound: every frame is kept, each as its
  // 4-byte length and its bytes.
  const state::Recording& r = *room.recording;
  if (r.frames() != pushed || r.bytes() != bytes + 4 * pushed || r.stopped() || r.left_out() != 0) abort();
  if (states > 0 && !room.decoder) abort();
  if (std::holds_alternative<room::phase::Joined>(room.phase) && !room.decoder) abort();
  if (room.decoder) (void)room.decoder->to_json(0);
  return 0;
}
