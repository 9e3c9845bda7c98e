// Test peer: a small game server of the test's own on the loopback interface
// (no Node.js) whose answers the test gives by request line, for the cases
// the scripted test server cannot play: answers of many megabytes, and a
// server that stops reading in the middle of a request.
//
//   test_support::FakeHttp server({{"POST /api/auth", {200, R"({"token":"t","name":"Ana"})"}}});
//   ... config.url = server.url(); ...
//   server.seen();   // the requests received, in order
//
// Every request gets a connection of its own and is answered with
// "Connection: close". A WebSocket upgrade is accepted and sent one binary
// frame with the room's join code (10); what the client sends then is read
// and dropped. The server stops when it is destroyed (every wait of its
// threads is at most 20 ms).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/loopback.hpp"

namespace test_support {

class FakeHttp {
 public:
  struct Reply {
    int status = 200;
    std::string body;  // JSON text
    // Takes the request line only, then reads nothing more and never
    // answers, holding the connection open until the server goes.
    bool stop_reading = false;
  };

  // A request as received (only its request line when it was not read).
  struct Seen {
    std::string line;
    std::string authorization;  // the header's value
    std::string body;
  };

  // Answers by "METHOD /path" (the query left out); 404 for anything else.
  explicit FakeHttp(std::map<std::string, Reply> routes) : routes_(std::move(routes)) {
    // A small receive buffer, inherited by every accepted socket: a client
    // whose request this server does not read fills it at once.
    const test_support::Listener l = test_support::listen_loopback(16384);
    if (l.fd < 0) {
      ADD_FAILURE() << "the fake server cannot listen";
      return;
    }
    listener_ = l.fd;
    port_ = l.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeHttp() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : workers_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }
  FakeHttp(const FakeHttp&) = delete;
  FakeHttp& operator=(const FakeHttp&) = delete;

  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Requests this server has stopped reading.
  std::size_t held() const { return held_.load(); }

  // No answer: the request line is read, nothing more.
  static Reply unread() {
    Reply r;
    r.stop_reading = true;
    return r;
  }

  // The answer "POST /matchmake/joinOrCreate/world" needs for a seat.
  static Reply seat() { return {200, R"({"roomId":"r1","processId":"p1","sessionId":"me"})"}; }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      workers_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Waits up to 20 ms for `events`; false once the server stops.
  bool wait(int fd, short events) const {
    pollfd p{fd, events, 0};
    return !stop_ && ::poll(&p, 1, 20) >= 0;
  }

  bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      if (stop_) return false;
      const ssize_t k = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!wait(fd, POLLOUT)) return false;
        continue;
      }
      if (k <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(k));
    }
    return true;
  }

  // Reads more into `in`; false at the end of the stream, on an error or
  // once the server stops.
  bool read_more(int fd, std::string& in) {
    char buf[65536];
    while (!stop_) {
      const ssize_t k = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (k > 0) {
        in.append(buf, static_cast<std::size_t>(k));
        return true;
      }
      if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
      if (!wait(fd, POLLIN)) return false;
    }
    return false;
  }

  static std::string header(std::string_view head, std::string_view key) {
    const std::size_t at = head.find(fmt::format("\r\n{}: ", key));
    if (at == std::string_view::npos) return {};
    const std::size_t from = at + key.size() + 4;
    return std::string(head.substr(from, head.find("\r\n", from) - from));
  }

  static std::string accept_key(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return reinterpret_cast<const char*>(out);
  }

  void serve(int fd) {
    std::string in;
    std::size_t line_end = std::string::npos;
    while ((line_end = in.find("\r\n")) == std::string::npos) {
      if (!read_more(fd, in)) return;
    }
    Seen seen;
    seen.line = in.substr(0, line_end);
    // "METHOD /path HTTP/1.1": the route is the method and the path.
    const std::size_t space = seen.line.find(' ');
    std::string target = seen.line.substr(space + 1, seen.line.rfind(' ') - space - 1);
    const std::string route = seen.line.substr(0, space) + " " + target.substr(0, target.find('?'));
    const auto found = routes_.find(route);
    if (found != routes_.end() && found->second.stop_reading) {
      record(std::move(seen));
      ++held_;
      // Until the client goes (or the server does).
      while (!stop_) {
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
      }
      return;
    }
    std::size_t head_end = std::string::npos;
    std::size_t searched = 0;
    while ((head_end = in.find("\r\n\r\n", searched)) == std::string::npos) {
      searched = in.size() >= 3 ? in.size() - 3 : 0;
      if (!read_more(fd, in)) return;
    }
    const std::string_view head = std::string_view(in).substr(0, head_end);
    seen.authorization = header(head, "Authorization");
    const std::string length = header(head, "Content-Length");
    const std::size_t body = length.empty() ? 0 : std::stoull(length);
    const std::string key = header(head, "Sec-WebSocket-Key");
    while (in.size() < head_end + 4 + body) {
      if (!read_more(fd, in)) return;
    }
    seen.body = in.substr(head_end + 4, body);
    record(std::move(seen));
    in.clear();
    if (!key.empty()) {
      const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: " + accept_key(key) + "\r\n\r\n";
      if (!send_all(fd, answer) || !send_all(fd, std::string_view("\x82\x01\x0a", 3))) return;
      while (read_more(fd, in)) in.clear();
      return;
    }
    const Reply reply = found != routes_.end() ? found->second : Reply{404, R"({"error":"not found"})"};
    (void)send_all(fd, fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                                   "Connection: close\r\n\r\n{}",
                                   reply.status, reply.body.size(), reply.body));
  }

  void record(Seen seen) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(seen));
  }

  std::map<std::string, Reply> routes_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> held_{0};
  mutable std::mutex mutex_;  // guards seen_
  std::vector<Seen> seen_;
  std::vector<std::thread> workers_;  // the acceptor's, until it has ended
  std::thread acceptor_;
};

}  // namespace test_support
