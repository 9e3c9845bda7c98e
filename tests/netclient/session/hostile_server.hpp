// Test peer: a game server on the loopback interface that signs anyone in,
// seats them, opens the room's WebSocket and then sends as fast as the
// socket takes it, for as long as the client reads: endless empty
// continuation frames, tiny room messages, real state patches, 1 MiB
// messages of raw bytes, or 1 MiB messages of empty maps, empty arrays or
// one-character strings (a byte or two each on the wire, many times that
// once decoded). The client's own frames are read and dropped. It stops when it
// is destroyed (each send waits at most 100 ms, so that takes no longer).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "netclient/conn/websocket.hpp"
#include "netclient/protocol.hpp"
#include "tests/support/loopback.hpp"
#include "tests/netclient/session/fake_room.hpp"

namespace hostile {

using Bytes = std::vector<uint8_t>;

enum class Flood {
  EmptyContinuations,  // "02 00", then "00 00" for ever
  TinyFrames,          // 3-byte room messages
  Patches,             // the join, a full state of 300 bodies, then patches moving 200 of them
  BigMessages,         // the join, a full state, then room messages of 1 MiB of raw bytes
  EmptyMaps,           // the join, a full state, then 1 MiB room messages: an array of empty maps
  EmptyArrays,         // the same with empty arrays
  ShortStrings,        // the same with one-character strings
};

inline constexpr Flood kFloods[] = {Flood::EmptyContinuations, Flood::TinyFrames, Flood::Patches,
                                    Flood::BigMessages,        Flood::EmptyMaps,  Flood::EmptyArrays,
                                    Flood::ShortStrings};

inline const char* name(Flood f) {
  switch (f) {
    case Flood::EmptyContinuations: return "empty continuations";
    case Flood::TinyFrames: return "tiny frames";
    case Flood::Patches: return "real patches";
    case Flood::BigMessages: return "1 MiB messages";
    case Flood::EmptyMaps: return "empty maps";
    case Flood::EmptyArrays: return "empty arrays";
    case Flood::ShortStrings: return "short strings";
  }
  return "?";
}

// One unmasked binary WebSocket frame.
inline void put_frame(Bytes& out, const Bytes& payload, uint8_t first = 0x82) {
  out.push_back(first);
  const uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n <= 0xffff) {
    out.push_back(126);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(127);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), payload.begin(), payload.end());
}

// What the room sends first, and what it then repeats for ever.
struct Script {
  Bytes prefix;
  Bytes cycle;
};

inline Script script(Flood f) {
  Script s;
  if (f == Flood::EmptyContinuations) {
    s.prefix = {0x02, 0x00};
    for (int i = 0; i < 32768; ++i) s.cycle.insert(s.cycle.end(), {0x00, 0x00});
    return s;
  }
  if (f == Flood::TinyFrames) {
    const Bytes tiny = protocol::room_data("t", std::nullopt);  // 3 bytes
    for (int i = 0; i < 16384; ++i) put_frame(s.cycle, tiny);
    return s;
  }
  // A busy room without a seed (no world is built): the local player "me",
  // 100 other players, 100 bots, 100 animals.
  sessiontest::ServerState state;
  state.put("players", "me", {{"name", std::string("Ana")}, {"x", 10.0}, {"y", 2.0}, {"z", 10.0}, {"yaw", 0.0}});
  for (int i = 0; i < 100; ++i) {
    const double x = i * 3.0;
    state.put("players", fmt::format("p{}", i), {{"name", fmt::format("P{}", i)}, {"x", x}, {"y", 2.0}, {"z", 5.0}});
    state.put("bots", fmt::format("b{}", i), {{"name", std::string("bot")}, {"x", x}, {"y", 2.0}, {"z", 9.0}});
    state.put("animals", fmt::format("a{}", i), {{"kind", std::string("deer")}, {"x", x}, {"y", 2.0}, {"z", 12.0}});
  }
  state.sent_full();
  put_frame(s.prefix, sessiontest::join_frame());
  put_frame(s.prefix, state.full());
  if (f == Flood::Patches) {
    for (int step = 1; step <= 60; ++step) {
      for (int i = 0; i < 100; ++i) {
        const double d = step * 0.05;
        state.put("players", fmt::format("p{}", i), {{"x", i * 3.0 + d}, {"yaw", d}});
        state.put("bots", fmt::format("b{}", i), {{"x", i * 3.0 - d}, {"z", 9.0 + d}});
      }
      put_frame(s.cycle, state.patch());
    }
    return s;
  }
  if (f == Flood::BigMessages) {
    Bytes big = protocol::room_data("blob", std::nullopt);
    big[0] = protocol::kRoomDataBytes;
    big.resize(big.size() + (std::size_t{1} << 20), 0x5a);
    put_frame(s.cycle, big);
    return s;
  }
  // A room message of 1 MiB: one array (its 32-bit count form) of the
  // same small value over and over.
  const Bytes item = f == Flood::EmptyMaps ? Bytes{0x80} : f == Flood::EmptyArrays ? Bytes{0x90} : Bytes{0xa1, 0x61};
  Bytes m = protocol::room_data("m", std::nullopt);
  const std::size_t n = ((std::size_t{1} << 20) - m.size() - 5) / item.size();
  m.insert(m.end(), {0xdd, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                     static_cast<uint8_t>(n)});
  for (std::size_t i = 0; i < n; ++i) m.insert(m.end(), item.begin(), item.end());
  put_frame(s.cycle, m);
  return s;
}

class Server {
 public:
  explicit Server(Flood flood) : script_(script(flood)) {
    const test_support::Listener l = test_support::listen_loopback();
    if (l.fd < 0) {
      ADD_FAILURE() << "the hostile server cannot listen";
      return;
    }
    listener_ = l.fd;
    port_ = l.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Server() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard lock(mutex_);
    for (std::thread& t : workers_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  // Bytes of room frames sent so far.
  uint64_t room_bytes() const { return room_bytes_.load(); }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Sends everything unless stopped or the peer went; false then.
  bool send_all(int fd, const uint8_t* data, std::size_t n, bool room) {
    while (n > 0) {
      if (stop_) return false;
      const ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        drain(fd);
        continue;
      }
      if (k <= 0) return false;
      if (room) room_bytes_ += static_cast<uint64_t>(k);
      data += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }
  bool send_text(int fd, const std::string& s) {
    return send_all(fd, reinterpret_cast<const uint8_t*>(s.data()), s.size(), false);
  }
  static void drain(int fd) {
    char sink[65536];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }

  void serve(int fd) {
    const timeval t{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    std::string in;
    std::size_t head_end = std::string::npos;
    char buf[4096];
    while (head_end == std::string::npos && in.size() < 65536 && !stop_) {
      const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
      if (k == 0) return;
      if (k > 0) in.append(buf, static_cast<std::size_t>(k));
      head_end = in.find("\r\n\r\n");
    }
    if (head_end == std::string::npos) return;
    const std::string head = in.substr(0, head_end);
    const auto header = [&](std::string_view key) {
      const std::size_t at = head.find(fmt::format("\r\n{}: ", key));
      if (at == std::string::npos) return std::string();
      const std::size_t from = at + key.size() + 4;
      return head.substr(from, head.find("\r\n", from) - from);
    };
    if (const std::string key = header("Sec-WebSocket-Key"); !key.empty()) {
      if (!send_text(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " + ws::accept_key(key) + "\r\n\r\n")) {
        return;
      }
      if (!send_all(fd, script_.prefix.data(), script_.prefix.size(), true)) return;
      while (send_all(fd, script_.cycle.data(), script_.cycle.size(), true)) {
      }
      return;
    }
    std::string body = R"({"error":"not found"})";
    int status = 404;
    if (head.starts_with("POST /api/auth ")) {
      status = 200, body = R"({"token":"tok-ana","name":"Ana"})";
    } else if (head.starts_with("POST /matchmake/joinOrCreate/")) {
      status = 200, body = R"({"roomId":"r1","processId":"p1","sessionId":"me"})";
    } else if (head.starts_with("GET /api/health ")) {
      status = 200, body = R"({"ok":true,"boot":1})";
    }
    (void)send_text(fd, fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                                    "Connection: close\r\n\r\n{}",
                                    status, body.size(), body));
  }

  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> room_bytes_{0};
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace hostile
