// The byte stream under a WebSocket, against the test server's room: a
// bare WebSocket client written here reads the room's frames with the
// pump's 2 ms timeouts, one byte at a time, over plain TCP and TLS. It also
// shows that the test room speaks the state encoding the client decodes.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "netclient/http/request.hpp"
#include "netclient/http/stream.hpp"
#include "netclient/protocol.hpp"
#include "netclient/schema.hpp"
#include "tests/netclient/http/peer_support.hpp"

namespace {

using namespace std::chrono_literals;

struct Frame {
  uint8_t opcode = 0;
  std::vector<uint8_t> payload;
};

// A bare WebSocket client over a Stream: enough to see the room's frames.
class Socket {
 public:
  explicit Socket(http::Stream stream) : stream_(std::move(stream)) {}

  // Reads exactly n bytes, `chunk` at most per read, each read waiting 2 ms
  // like the pump's idle state; the time-outs in between must lose nothing.
  std::expected<std::vector<uint8_t>, http::IoError> read_exact(std::size_t n, std::size_t chunk = 1) {
    std::vector<uint8_t> out;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (out.size() < n) {
      if (!pending_.empty()) {
        const std::size_t k = std::min(n - out.size(), pending_.size());
        out.insert(out.end(), pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
        continue;
      }
      std::vector<uint8_t> buf(std::min(chunk, n - out.size()));
      auto got = stream_.read(buf, 2ms);
      if (!got) {
        if (got.error().kind != http::IoError::Kind::Timeout) return std::unexpected(got.error());
        ++timeouts;
        if (std::chrono::steady_clock::now() > until) return std::unexpected(got.error());
        continue;
      }
      out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    return out;
  }

  std::expected<void, std::string> handshake(const std::string& host, const std::string& path) {
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (auto w = stream_.write({reinterpret_cast<const uint8_t*>(req.data()), req.size()}, 5s); !w) {
      return std::unexpected(w.error().text);
    }
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
      auto b = read_exact(1);
      if (!b) return std::unexpected(b.error().text);
      head += static_cast<char>((*b)[0]);
    }
    if (!head.starts_with("HTTP/1.1 101 ")) return std::unexpected(head);
    return {};
  }

  std::expected<Frame, http::IoError> next(std::size_t chunk = 1) {
    auto h = read_exact(2, chunk);
    if (!h) return std::unexpected(h.error());
    Frame f;
    f.opcode = (*h)[0] & 0x0f;
    uint64_t len = (*h)[1] & 0x7f;
    if (len >= 126) {
      auto ext = read_exact(len == 126 ? 2 : 8, chunk);
      if (!ext) return std::unexpected(ext.error());
      len = 0;
      for (uint8_t b : *ext) len = len << 8 | b;
    }
    auto p = read_exact(static_cast<std::size_t>(len), chunk);
    if (!p) return std::unexpected(p.error());
    f.payload = std::move(*p);
    return f;
  }

  // The next binary frame, skipping pings and the like.
  std::expected<Frame, http::IoError> next_binary(std::size_t chunk = 1) {
    while (true) {
      auto f = next(chunk);
      if (!f || f->opcode == 2 || f->opcode == 8) return f;
    }
  }

  bool send_binary(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out = {0x82};
    if (payload.size() < 126) {
      out.push_back(static_cast<uint8_t>(0x80 | payload.size()));
    } else {
      out.push_back(0x80 | 126);
      out.push_back(static_cast<uint8_t>(payload.size() >> 8));
      out.push_back(static_cast<uint8_t>(payload.size()));
    }
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    out.insert(out.end(), mask, mask + 4);
    for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(payload[i] ^ mask[i % 4]);
    return stream_.write(out, 5s).has_value();
  }

  http::Stream& stream() { return stream_; }
  int timeouts = 0;

 private:
  http::Stream stream_;
  std::vector<uint8_t> pending_;
};

struct Seat {
  std::string room_id, process_id, session_id;
};

Seat matchmake(const http::Endpoint& e) {
  json::Object options;
  options["token"] = "tok-ana";
  auto a = http::request(e, "POST", "/matchmake/joinOrCreate/world", std::nullopt, json::Value(options));
  EXPECT_TRUE(a) << a.error();
  if (!a || !a->reply.is_object()) return {};
  const auto member = [&](const char* k) {
    const json::Value* v = a->reply.find(k);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  return {member("roomId"), member("processId"), member("sessionId")};
}

std::optional<Socket> open_room(const test_support::TestServer& server, Seat& seat) {
  const auto e = peer::endpoint(server.url());
  seat = matchmake(e);
  auto stream = http::Stream::connect(e, 5s);
  EXPECT_TRUE(stream) << stream.error();
  if (!stream) return std::nullopt;
  Socket s(std::move(*stream));
  const std::string path = "/" + http::encode_component(seat.process_id) + "/" + http::encode_component(seat.room_id) +
                           "?sessionId=" + http::encode_component(seat.session_id);
  auto hs = s.handshake(e.host, path);
  EXPECT_TRUE(hs) << hs.error();
  if (!hs) return std::nullopt;
  return s;
}

// Joins: the join frame, the answer 10, the full state; returns the decoder.
std::optional<schema::Decoder> join(Socket& s) {
  auto f = s.next_binary();
  EXPECT_TRUE(f) << f.error().text;
  if (!f) return std::nullopt;
  auto msg = protocol::parse(f->payload);
  EXPECT_TRUE(msg) << msg.error();
  const auto* j = msg ? std::get_if<protocol::Join>(&*msg) : nullptr;
  EXPECT_NE(j, nullptr);
  if (j == nullptr) return std::nullopt;
  EXPECT_EQ(j->serializer, "schema");
  EXPECT_FALSE(j->token.empty());
  auto d = schema::Decoder::from_handshake(j->handshake);
  EXPECT_TRUE(d) << d.error();
  if (!d) return std::nullopt;
  EXPECT_TRUE(s.send_binary({protocol::kJoin}));
  f = s.next_binary(4096);
  EXPECT_TRUE(f) << f.error().text;
  if (!f) return std::nullopt;
  EXPECT_EQ(f->payload.at(0), protocol::kState);
  d->decode(std::span<const uint8_t>(f->payload).subspan(1));
  EXPECT_EQ(d->failures, 0u) << d->last_error.value_or("");
  return std::move(*d);
}

class StreamPeer : public ::testing::TestWithParam<bool> {};

TEST_P(StreamPeer, JoinsTheRoomAndDecodesItsState) {
  START_SERVER(server, {.tls = GetParam()});
  Seat seat;
  auto s = open_room(server, seat);
  ASSERT_TRUE(s);
  auto d = join(*s);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->num(0, "seed"), 20240611.0);
  EXPECT_EQ(d->num(0, "genVersion"), 2.0);
  const auto players = d->root_map("players");
  ASSERT_TRUE(players);
  bool me = false;
  for (const auto& [key, value] : d->map_entries(*players)) me = me || key == seat.session_id;
  EXPECT_TRUE(me) << "no player under " << seat.session_id;

  // The bots move: patches follow and decode cleanly.
  auto f = s->next_binary(4096);
  ASSERT_TRUE(f) << f.error().text;
  ASSERT_EQ(f->payload.at(0), protocol::kPatch);
  d->decode(std::span<const uint8_t>(f->payload).subspan(1));
  EXPECT_EQ(d->failures, 0u) << d->last_error.value_or("");
  // Reading a byte at a time with 2 ms waits met idle moments; nothing was
  // lost at any of them.
  EXPECT_GT(s->timeouts, 0);

  // What the client sends is recorded: the join answer, a game message, a
  // ping (echoed) and the leave frame.
  json::Object move;
  move["x"] = 1.5;
  move["crouch"] = false;
  ASSERT_TRUE(s->send_binary(protocol::room_data("move", json::Value(move))));
  ASSERT_TRUE(s->send_binary({protocol::kPing}));
  while (true) {
    f = s->next_binary(4096);
    ASSERT_TRUE(f) << f.error().text;
    if (f->payload == std::vector<uint8_t>{protocol::kPing}) break;
  }
  ASSERT_TRUE(s->send_binary({protocol::kLeave}));
  const auto frames = [](const std::vector<std::string>& lines) {
    std::vector<json::Value> out;
    for (auto& e : peer::events(lines)) {
      if (peer::text(e, "kind") == "frame") out.push_back(std::move(e));
    }
    return out;
  };
  const auto got = frames(server.wait_record([&](const auto& lines) { return frames(lines).size() >= 4; }));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(peer::text(got[0], "hex"), "0a");
  EXPECT_EQ(peer::text(got[1], "type"), "move");
  ASSERT_NE(got[1].find("payload"), nullptr);
  EXPECT_EQ(json::write(*got[1].find("payload")), R"({"x":1.5,"crouch":false})");
  EXPECT_EQ(peer::text(got[2], "hex"), "12");
  EXPECT_EQ(peer::text(got[3], "hex"), "0c");
  EXPECT_EQ(peer::text(got[0], "session"), seat.session_id);
}

TEST_P(StreamPeer, RoomFaultsArriveAsScripted) {
  START_SERVER(server, {.scenario = R"({"room": {"patch_ms": 0}})", .tls = GetParam()});
  Seat seat;
  auto s = open_room(server, seat);
  ASSERT_TRUE(s);
  ASSERT_TRUE(join(*s));

  ASSERT_TRUE(server.act(R"({"do": "send", "type": "hello", "payload": {"n": 1}})"));
  auto f = s->next_binary(4096);
  ASSERT_TRUE(f) << f.error().text;
  auto msg = protocol::parse(f->payload);
  ASSERT_TRUE(msg) << msg.error();
  const auto* data = std::get_if<protocol::RoomData>(&*msg);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::get<std::string>(data->kind), "hello");
  ASSERT_TRUE(data->payload);
  EXPECT_EQ(json::write(*data->payload), R"({"n":1})");

  ASSERT_TRUE(server.act(R"({"do": "bad_frame"})"));
  auto raw = s->read_exact(2, 4096);
  ASSERT_TRUE(raw) << raw.error().text;
  EXPECT_EQ(*raw, (std::vector<uint8_t>{0x83, 0x00}));

  ASSERT_TRUE(server.act(R"({"do": "close", "code": 4001, "reason": "server restart"})"));
  f = s->next_binary(4096);
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_EQ(f->opcode, 8);
  const std::string reason = "server restart";
  std::vector<uint8_t> close = {0x0f, 0xa1};
  close.insert(close.end(), reason.begin(), reason.end());
  EXPECT_EQ(f->payload, close);
}

TEST_P(StreamPeer, ADroppedConnectionReadsAsClosed) {
  START_SERVER(server, {.scenario = R"({"room": {"patch_ms": 0}})", .tls = GetParam()});
  Seat seat;
  auto s = open_room(server, seat);
  ASSERT_TRUE(s);
  ASSERT_TRUE(join(*s));
  ASSERT_TRUE(server.act(R"({"do": "drop"})"));
  std::vector<uint8_t> buf(64);
  std::expected<std::size_t, http::IoError> r;
  const auto until = std::chrono::steady_clock::now() + 10s;
  do {
    r = s->stream().read(buf, 2ms);
  } while ((r || r.error().kind == http::IoError::Kind::Timeout) && std::chrono::steady_clock::now() < until);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::IoError::Kind::Closed) << r.error().text;
  // Writing to the dropped peer fails with a text, without SIGPIPE.
  std::expected<void, http::IoError> w;
  for (int i = 0; i < 50 && (w = s->stream().write(std::vector<uint8_t>(4096, 0x82), 1s)); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(w);
  s->stream().close();
  EXPECT_EQ(s->stream().tcp(), -1);
  r = s->stream().read(buf, 2ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::IoError::Kind::Closed);
}

TEST_P(StreamPeer, AWriteCutShortByItsTimeoutGoesOnWhereItStopped) {
  START_SERVER(server, {.scenario = R"({"room": {"patch_ms": 0}})", .tls = GetParam()});
  Seat seat;
  auto s = open_room(server, seat);
  ASSERT_TRUE(s);
  ASSERT_TRUE(join(*s));
  // A small send buffer, and a server that reads nothing for a while: the
  // frame cannot go out in one piece.
  const int small = 64 * 1024;
  ASSERT_EQ(::setsockopt(s->stream().tcp(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

  // One masked binary frame of 2 MiB, written in slices of 10 ms that each
  // begin where the one before stopped.
  std::vector<uint8_t> payload(std::size_t{2} << 20);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + i / 251);
  payload[0] = 0x42;
  std::vector<uint8_t> frame = {0x82, 0x80 | 127};
  for (int i = 7; i >= 0; --i) frame.push_back(static_cast<uint8_t>(uint64_t{payload.size()} >> (8 * i)));
  const uint8_t mask[4] = {0x0b, 0xad, 0xf0, 0x0d};
  frame.insert(frame.end(), mask, mask + 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(payload[i] ^ mask[i % 4]);
  // The pause begins once the frame is made: made byte by byte, it can
  // take longer than the pause in an unoptimised build.
  ASSERT_TRUE(server.act(R"({"do": "pause", "ms": 300})"));
  std::span<const uint8_t> rest = frame;
  int slices = 0;
  std::size_t cut_at = 0;
  for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    auto w = s->stream().write(rest, 10ms);
    if (w) break;
    ASSERT_EQ(w.error().kind, http::IoError::Kind::Timeout) << w.error().text;
    ASSERT_LE(w.error().written, rest.size());
    rest = rest.subspan(w.error().written);
    if (cut_at == 0) cut_at = frame.size() - rest.size();
    ++slices;
  }
  EXPECT_GT(slices, 0) << "the server's pause never made a write wait";
  EXPECT_GT(cut_at, 0u);
  EXPECT_LT(cut_at, frame.size());

  // The server got the frame whole: every byte once, in order. (Its line
  // of the record is megabytes long: read once the server has written all
  // of it.)
  const auto is_it = [](const std::string& line) {
    return line.find(R"("kind":"frame")") != std::string::npos && line.find(R"("hex":"42)") != std::string::npos &&
           line.ends_with("}");
  };
  const auto lines = server.wait_record([&](const auto& l) { return std::ranges::any_of(l, is_it); }, 20s);
  const auto line = std::ranges::find_if(lines, is_it);
  ASSERT_NE(line, lines.end());
  const auto got = peer::events({*line});
  ASSERT_EQ(got.size(), 1u);
  const auto bytes = test_support::from_hex(peer::text(got[0], "hex"));
  EXPECT_TRUE(bytes == payload) << "received " << bytes.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, StreamPeer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
