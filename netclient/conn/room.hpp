// The engine-thread end of one room connection. `Room::poll`, once per
// engine frame, takes the network thread's events: it keeps the phase and
// the identity texts, builds the replicated-state decoder from the join
// handshake, applies full states and patches, measures ping round trips,
// records frames when asked, and turns typed room messages into events for
// the game session. `send` and `ping` queue frames for the network thread.
//
// Sending: every game message counts in `sent` first, whatever becomes of
// it. A room whose connection has ended (closed or failed) sends nothing
// more: the frame is dropped. A room that stands in for a lost one holds its
// game messages until it is joined and then queues them, in order, before
// anything sent later: the server has the player back in its state by then.
// Frames waiting for the network thread (queued, or held) are bounded; a
// send beyond the bound is dropped and counted in `dropped`. What goes out
// keeps the order it was sent in, but a dropped message leaves a gap: once
// the waiting frames have gone out, later sends go out again after it.
//
// Owned and used by one thread (the engine's main thread); nothing here
// blocks. The fields are read (and `recording` switched on) by the session
// and the engine class.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "netclient/conn/connection.hpp"
#include "netclient/msgpack.hpp"
#include "netclient/schema.hpp"
#include "netclient/state/record.hpp"

namespace room {

using Instant = conn::Instant;

// The room's connection phase.
namespace phase {
struct Connecting {
  std::string status;  // the network thread's latest status ("starting" before one)
};
struct Joining {};  // the join handshake was accepted and the decoder built
struct Joined {};   // at least one full state was applied
struct Closed {
  uint16_t code = 0;
  std::string reason;
};
struct Failed {
  std::string text;
};
}  // namespace phase

using Phase = std::variant<phase::Connecting, phase::Joining, phase::Joined, phase::Closed, phase::Failed>;

// What `poll` returns, in arrival order.
namespace room_event {
struct State {
  Instant at;  // the frame's arrival instant
  bool full = false;  // a full state (true) or a patch
};
struct Message {
  std::string type;
  // As received, in the bytes of its frame: decoding it is left to the
  // reader, which can tell what that would take first (empty: none).
  wire::Packed payload;
};
struct Error {
  std::string message;
  uint32_t code = 0;
};
}  // namespace room_event

using RoomEvent = std::variant<room_event::State, room_event::Message, room_event::Error>;

// At most this many round trips are kept, oldest first.
inline constexpr std::size_t kMaxRtts = 32;
// At most this many warnings of the network thread wait to be taken.
inline constexpr std::size_t kMaxWarnings = 64;
// Game messages that may wait for the network thread (on the connection, or
// held until the room is joined): at most this many frames and, beyond the
// first, this many bytes of them.
inline constexpr std::size_t kMaxWaitingFrames = 1024;
inline constexpr std::size_t kMaxWaitingBytes = std::size_t{1} << 20;

class Room {
 public:
  // A new room: no world, empty texts, phase Connecting("starting"), no
  // decoder, no recording, counters at zero.
  explicit Room(conn::Connection connection);

  // Takes every event waiting when it is called (see the top of the file).
  std::vector<RoomEvent> poll();
  // The same, handing each event to `out` as soon as its frame is read,
  // so that only one frame's event is held at a time (a message's payload
  // may take many times its frame's bytes).
  //
  // Memory short for a moment loses nothing and keeps the order: each
  // network event is taken whole or not at all. One that cannot be had for
  // want of memory (std::bad_alloc) waits, with everything behind it, for
  // the next poll, up to kMaxTries polls in a row; then it is given up: a
  // join or a state then leaves the room without the server's state
  // (below), another frame is counted in `lost` and told in `warnings`. A
  // room event whose handler `out` throws std::bad_alloc is handed over
  // again first at the next poll, up to kMaxTries times (the handler moves
  // from it only once it has taken it). A state that could not be kept
  // whole (a patch cut short for want of memory, `Decoder::stale`, or a
  // join or state given up) no longer follows the server's: the room then
  // ends as one lost for memory (phase Closed 1006 "out of memory",
  // `for_memory`), says so in `warnings`, and takes nothing more from its
  // connection, so that the session joins again and gets the whole state.
  void poll(const std::function<void(RoomEvent&&)>& out);
  // Queues the ping frame 18 and notes the instant, when no ping is
  // outstanding and the phase is Joining or Joined.
  void ping();
  // Counts one more sent message, then queues the room-data frame of the
  // type, with the payload unless it is JSON null: on the connection, or
  // held while `hold_until_joined` is set and the room is not joined yet.
  // Dropped (and counted in `dropped`) once the room is closed or failed,
  // or when kMaxWaitingFrames or kMaxWaitingBytes already wait; the latter
  // is told in `warnings` (the 1st, 2nd, 4th, ... of them).
  void send(std::string_view type, const json::Value& payload);
  bool joined() const noexcept { return std::holds_alternative<phase::Joined>(phase); }
  // Closed or failed: the connection has ended (or the room could not
  // read its join), and nothing sent now would reach the server.
  bool ended() const noexcept {
    return std::holds_alternative<phase::Closed>(phase) || std::holds_alternative<phase::Failed>(phase);
  }
  // Game messages held until the room is joined.
  std::size_t held() const noexcept { return held_.size(); }
  // The connection ended here for want of memory, or the state could not
  // be kept: a loss to come back from whatever had been reached.
  bool for_memory() const noexcept { return for_memory_; }
  // Polls in a row that an event may wait for memory before it is given up.
  static constexpr unsigned kMaxTries = 4;

  std::optional<int64_t> world_id;
  conn::Connection connection;
  std::string token;  // a secret: never shown or logged
  std::string user_name;
  std::string room_id;
  std::string session_id;  // the local player's key in the players map
  std::string reconnect_token;
  std::deque<double> rtts;  // milliseconds
  std::optional<std::string> world_code;
  std::optional<schema::Decoder> decoder;
  std::optional<std::string> last_error;  // the latest error frame's message
  // The network thread's warnings not yet taken (for the engine's error
  // output), the newest kMaxWarnings.
  std::deque<std::string> warnings;
  // The received frames, in order, while present (up to the recording's
  // bound: state::Recording).
  std::optional<state::Recording> recording;
  Phase phase = phase::Connecting{"starting"};
  std::optional<Instant> ping_sent;
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint64_t patches = 0;
  uint64_t received = 0;
  uint64_t sent = 0;  // typed messages sent, every call (moves included)
  // Of those, the ones that never went on the connection: sent after the
  // room closed or failed, beyond the waiting bound, or held for a join
  // that never came.
  uint64_t dropped = 0;
  // Game messages wait until the room is joined (set for a room that
  // stands in for a lost one; cleared when they go out).
  bool hold_until_joined = false;
  uint64_t decode_us = 0;
  uint64_t decode_max_us = 0;
  // Frames given up for want of memory (not a join or a state: those end
  // the room, see `poll`).
  uint64_t lost = 0;
  // Decoding failures of the rooms this one stands in for, and the latest
  // of their texts: a new decoder starts from them, so that what went
  // wrong before a rejoin still shows ("decode_errors", "last_error").
  uint64_t earlier_failures = 0;
  std::optional<std::string> earlier_error;

 private:
  // The room's part of one network event, whole or not at all (a throw
  // leaves everything as it was); the room event to hand over, if any.
  std::optional<RoomEvent> take(conn::NetEvent& e);
  std::optional<RoomEvent> on_frame(std::vector<uint8_t>& frame, Instant at);
  // A frame that kMaxTries polls could not take.
  void give_up(const conn::NetEvent& e) noexcept;
  // Counts a frame received and records it.
  void count(const std::vector<uint8_t>& frame) noexcept;
  // The room without the server's state, or its connection lost for want
  // of memory: ended as a loss (see `poll`).
  void end_for_memory(const char* why) noexcept;
  // The phase becomes `p`; the held messages go out when it is Joined and
  // are dropped when it is Closed or Failed. Never throws: held messages
  // that cannot go out for want of memory wait for the next poll.
  void set_phase(Phase p) noexcept;
  // Puts the held messages on the connection, oldest first, as far as
  // memory lets it.
  void flush_held() noexcept;
  // Adds a warning for the engine's error output, the newest kMaxWarnings
  // kept (a fixed text is made into a string in here, where a shortage is
  // caught).
  void warn(std::string text) noexcept;
  void warn(const char* text) noexcept;

  // The network event waiting for memory, and the room event whose handler
  // could not take it yet, with the polls they have waited.
  std::optional<conn::NetEvent> waiting_;
  std::optional<RoomEvent> handing_;
  unsigned tries_ = 0;
  // A frame of state was lost: the state no longer follows the server's.
  bool state_lost_ = false;
  bool for_memory_ = false;
  // A fixed warning that memory could not hold when it was given: it is
  // added at the next poll that can.
  const char* owed_warning_ = nullptr;

  std::deque<conn::Frame> held_;
  std::size_t held_bytes_ = 0;
  // Sends dropped because kMaxWaitingFrames or kMaxWaitingBytes already
  // waited; told on the 1st, 2nd, 4th, ... of them.
  uint64_t unsent_ = 0;
};

// A room-data type given as a number, as text: the shortest decimal that
// reads back as the same double, without exponent (5 is "5", 2.5 is "2.5").
std::string number_type(double v);

}  // namespace room
