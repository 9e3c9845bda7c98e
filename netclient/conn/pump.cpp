#include <new>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "netclient/conn/connection.hpp"
#include "netclient/protocol.hpp"

namespace conn {

namespace {

using Clock = std::chrono::steady_clock;

// How long the frames still queued when the owner lets go (its leave frame
// among them) may wait for room in a full send path: the room hears of the
// leave when it only reads slowly, and the thread still ends promptly when
// it reads nothing at all.
constexpr auto kLeaveGrace = std::chrono::milliseconds(200);



// While the pump runs, the socket's writes are given up at once when a stop
// is requested (the library is unloading), and after kLeaveGrace once the
// owner has let go; a live session's writes wait out their timeout.
class WritesGiveUp {
 public:
  WritesGiveUp(ws::WebSocket& socket, const FrameChannel& frames, const EventChannel& events, std::stop_token stop)
      : socket_(socket) {
    std::optional<Clock::time_point> let_go;
    socket_.give_up_writes_when([&frames, &events, stop = std::move(stop), let_go]() mutable {
      if (stop.stop_requested()) return true;
      if (!frames.closed() && !events.closed()) return false;
      const auto now = Clock::now();
      if (!let_go) let_go = now;
      return now - *let_go >= kLeaveGrace;
    });
  }
  ~WritesGiveUp() { socket_.give_up_writes_when(nullptr); }
  WritesGiveUp(const WritesGiveUp&) = delete;
  WritesGiveUp& operator=(const WritesGiveUp&) = delete;

 private:
  ws::WebSocket& socket_;
};

}  // namespace

void leave(ws::WebSocket& socket, FrameChannel& frames, Ends* ends, bool for_memory,
           std::chrono::nanoseconds linger) noexcept {
  // Writing takes no memory (frames already made, the leave frame a
  // constant), so the room hears of it also where memory ran out; only a
  // failed write's text may want some, and then the socket is done anyway.
  bool left = false;
  try {
    bool open = true;
    while (auto frame = frames.try_pop()) {
      if (!socket.send_binary(*frame)) {
        open = false;
        break;
      }
    }
    if (open && ends != nullptr && (for_memory || ends->leave.load(std::memory_order_acquire))) {
      static constexpr uint8_t kLeaveFrame[1] = {protocol::kLeave};
      left = socket.send_binary(kLeaveFrame).has_value();
      if (left) ends->left.store(true, std::memory_order_release);
    }
  } catch (...) {
  }
  try {
    (void)socket.close();
  } catch (...) {
  }
  // Once the leave frame is written, what the room still sends is read and
  // dropped until it closes its end (it answers the close frame): a socket
  // closed with bytes unread is reset, and the room then loses what it had
  // not read yet, the leave frame among it.
  if (left) socket.linger(linger);
}

namespace {

// Writes what is still queued (a failure ends it), the leave frame when the
// owner asked for it, and closes the socket without a code.
// A stop (the library unloading) does not wait for the room to close.
void finish(ws::WebSocket& socket, FrameChannel& frames, Ends* ends, const std::stop_token& stop) {
  leave(socket, frames, ends, false, stop.stop_requested() ? std::chrono::nanoseconds::zero() : kLinger);
}

}  // namespace

namespace {

std::expected<void, std::string> relay(ws::WebSocket& socket, FrameChannel& frames, EventChannel& events,
                                       std::stop_token stop, const PumpLimits& limits, Ends* ends) {
  // Since when the pump has been held back without finding the socket
  // empty in between while the main thread kept taking frames: the server
  // has been outrunning a game that is running. A game that takes nothing
  // (paused, or busy loading) holds nothing more than the cap meanwhile and
  // does not count as outrun.
  // The room ended the seat (or this side did, for the room's fault): no
  // leave frame is owed it any more.
  const auto gone = [ends] {
    if (ends != nullptr) ends->in_room.store(false, std::memory_order_release);
  };
  bool behind = false;
  Clock::time_point behind_since{}, last_taken{};
  std::size_t taken_then = 0;
  const WritesGiveUp give_up(socket, frames, events, stop);
  while (true) {
    // Every queued frame goes out before the next read.
    while (auto frame = frames.try_pop()) {
      if (auto sent = socket.send_binary(*frame); !sent) {
        const ws::Error& e = sent.error();
        // Given up: the owner has gone, or the library is unloading.
        if (e.kind == ws::Error::Kind::Stopped) return {};
        // The server took nothing for the whole write timeout.
        if (e.timed_out) return std::unexpected("send: " + e.text);
        // The connection broke under the write (closed or reset by the
        // server): lost just as when a read finds it broken, so that the
        // session joins again whichever of the two noticed first.
        gone();
        events.push(event::Closed{1006, e.kind == ws::Error::Kind::Closed ? std::string("closed") : e.text});
        return {};
      }
    }
    if (frames.drained() || stop.stop_requested() || events.closed()) {
      finish(socket, frames, ends, stop);
      return {};
    }

    // The main thread is behind: read nothing until it takes some frames.
    if (events.size() >= limits.max_frames || events.weight() >= limits.max_bytes) {
      const auto now = Clock::now();
      const std::size_t taken_now = events.taken();
      if (!behind) {
        behind = true;
        behind_since = last_taken = now;
      }
      if (taken_now != taken_then) last_taken = now;
      taken_then = taken_now;
      if (now - last_taken >= limits.paused_after) behind_since = now;
      if (now - behind_since >= limits.max_behind) {
        const std::string text =
            fmt::format("the server sent faster than the game could take for {:g} s",
                        std::chrono::duration<double>(limits.max_behind).count());
        gone();
        (void)socket.close(ws::CloseFrame{1008, text});
        return std::unexpected(text);
      }
      (void)events.wait_for_room(limits.max_frames, limits.max_bytes, kReadTimeout);
      continue;
    }

    auto message = socket.read(kReadTimeout);
    if (!message) {
      const ws::Error& e = message.error();
      switch (e.kind) {
        case ws::Error::Kind::Timeout:
          // Nothing more to read: caught up with the server (unless the
          // deadline came in the middle of a message that keeps coming).
          if (!socket.receiving()) behind = false;
          continue;
        case ws::Error::Kind::Stopped:
          // A pong or close answer given up: the owner has gone, or the
          // library is unloading.
          return {};
        case ws::Error::Kind::Closed:
          gone();
          events.push(event::Closed{1006, "closed"});
          return {};
        case ws::Error::Kind::TooBig:
          gone();
          events.push(event::Closed{1009, e.text});
          return {};
        case ws::Error::Kind::Failed:
          gone();
          events.push(event::Closed{1006, e.text});
          return {};
      }
    }
    switch (message->kind) {
      case ws::Message::Kind::Binary: {
        const Instant arrival = std::chrono::steady_clock::now();
        if (!message->data.empty() && message->data[0] == protocol::kJoin) {
          const uint8_t answer[1] = {protocol::kJoin};
          (void)socket.send_binary(answer);
        }
        if (!events.push(event::Received{std::move(message->data), arrival})) {
          // The owner let go: its leave frame is queued by now.
          finish(socket, frames, ends, stop);
          return {};
        }
        break;
      }
      case ws::Message::Kind::Close:
        gone();
        if (message->close) {
          events.push(event::Closed{message->close->code, std::move(message->close->reason)});
        } else {
          events.push(event::Closed{1005, ""});
        }
        return {};
      case ws::Message::Kind::Text:
      case ws::Message::Kind::Ping:
      case ws::Message::Kind::Pong:
        break;
    }
  }
}

}  // namespace

std::expected<void, std::string> pump(ws::WebSocket& socket, FrameChannel& frames, EventChannel& events,
                                      std::stop_token stop, const PumpLimits& limits, Ends* ends) {
  if (ends != nullptr) ends->in_room.store(true, std::memory_order_release);
  try {
    return relay(socket, frames, events, std::move(stop), limits, ends);
  } catch (const std::bad_alloc&) {
    // A loss, not the server's word: the seat is given back properly (the
    // session comes back with a new one), then the thread's body ends the
    // run as one that ran out of memory.
    leave(socket, frames, ends, true, kLinger);
    throw;
  }
}

}  // namespace conn
