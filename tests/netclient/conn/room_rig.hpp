// A room over a connection without a thread, for the room's tests: the test
// plays the network thread by pushing events, and reads the frames the room
// queues. With the frames of a state that holds one number, "seed".
#pragma once

#include <cstdint>
#include <memory>

#include "netclient/conn/connection.hpp"
#include "netclient/conn/room.hpp"
#include "tests/netclient/wire_builder.hpp"

namespace roomrig {

using testwire::Bytes;

// The handshake of a state with one number "seed" at the root.
inline Bytes seed_handshake() { return testwire::reflection({{0, {}, {{"seed", "number"}}}}, 0); }

// A full state (14) or patch (15) setting the seed.
inline Bytes seed_frame(uint8_t code, double seed) {
  Bytes f{code};
  const Bytes ops = testwire::Stream().field(128, 0).num(seed).b;
  f.insert(f.end(), ops.begin(), ops.end());
  return f;
}

struct Rig {
  std::shared_ptr<conn::FrameChannel> out = std::make_shared<conn::FrameChannel>();
  std::shared_ptr<conn::EventChannel> in = std::make_shared<conn::EventChannel>();
  room::Room room{conn::Connection::detached(out, in)};
};

}  // namespace roomrig
