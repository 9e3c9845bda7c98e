#include <utility>

#include "netclient/conn/connection.hpp"
#include "netclient/protocol.hpp"

namespace conn {

namespace {

// Writes what is still queued (a failure ends it) and closes the socket
// without a code.
void finish(ws::WebSocket& socket, FrameChannel& frames) {
  while (auto frame = frames.try_pop()) {
    if (!socket.send_binary(*frame)) break;
  }
  (void)socket.close();
}

}  // namespace

std::expected<void, std::string> pump(ws::WebSocket& socket, FrameChannel& frames, EventChannel& events,
                                      std::stop_token stop) {
  while (true) {
    // Every queued frame goes out before the next read.
    while (auto frame = frames.try_pop()) {
      if (auto sent = socket.send_binary(*frame); !sent) return std::unexpected("send: " + sent.error().text);
    }
    if (frames.drained() || stop.stop_requested()) {
      finish(socket, frames);
      return {};
    }

    auto message = socket.read(kReadTimeout);
    if (!message) {
      const ws::Error& e = message.error();
      switch (e.kind) {
        case ws::Error::Kind::Timeout:
          continue;
        case ws::Error::Kind::Closed:
          events.push(event::Closed{1006, "closed"});
          return {};
        case ws::Error::Kind::TooBig:
          events.push(event::Closed{1009, e.text});
          return {};
        case ws::Error::Kind::Failed:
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
          finish(socket, frames);
          return {};
        }
        break;
      }
      case ws::Message::Kind::Close:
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

}  // namespace conn
