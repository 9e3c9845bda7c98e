// The WebSocket client over a scripted stream: the opening handshake, the
// frames it reads and writes, the peer's protocol faults, and reads that a
// timeout interrupts at any byte.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "netclient/conn/websocket.hpp"
#include "netclient/conn/websocket_message.hpp"
#include "tests/netclient/conn/memory_transport.hpp"

namespace {

using namespace std::chrono_literals;
using memws::Bytes;
using memws::frame;
using memws::text_bytes;
using Kind = ws::Message::Kind;

constexpr uint8_t kCont = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10;

// Reads until a message or an error other than a timeout; counts timeouts.
std::expected<ws::Message, ws::Error> next(ws::WebSocket& s, int* timeouts = nullptr) {
  for (int i = 0; i < 1000000; ++i) {
    auto m = s.read(2ms);
    if (m || m.error().kind != ws::Error::Kind::Timeout) return m;
    if (timeouts != nullptr) ++*timeouts;
  }
  return std::unexpected(ws::Error{ws::Error::Kind::Timeout, "never"});
}

std::string header_value(const std::string& request, const std::string& name) {
  const std::size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 4;
  return request.substr(start, request.find("\r\n", start) - start);
}

std::string answer_for(const std::string& request, std::string extra = {}) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         ws::accept_key(header_value(request, "Sec-WebSocket-Key")) + "\r\n" + extra + "\r\n";
}

TEST(WebSocketHandshake, AcceptKeyOfTheProtocolsExample) {
  EXPECT_EQ(ws::accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshake, SendsTheRequestAndKeepsFramesAfterTheAnswer) {
  auto peer = std::make_shared<memws::Peer>();
  peer->on_request = [](memws::Peer& p, const std::string& request) {
    // The answer and the first frame in one segment, as servers do.
    Bytes bytes = text_bytes(answer_for(request));
    const Bytes first = frame(kBinary, {10, 1, 2});
    bytes.insert(bytes.end(), first.begin(), first.end());
    p.incoming.push_back(bytes);
  };
  auto s = ws::WebSocket::handshake(std::make_unique<memws::Transport>(peer), "ws://127.0.0.1:2567/p1/room-world?sessionId=s1");
  ASSERT_TRUE(s) << s.error();
  const std::string request(peer->written.begin(), peer->written.end());
  const std::string key = header_value(request, "Sec-WebSocket-Key");
  EXPECT_EQ(request, "GET /p1/room-world?sessionId=s1 HTTP/1.1\r\nHost: 127.0.0.1:2567\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Key: " + key +
                         "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: zelk-native\r\n\r\n");
  // 16 random bytes in base64.
  EXPECT_EQ(key.size(), 24u);
  EXPECT_TRUE(key.ends_with("=="));
  auto m = next(*s);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->kind, Kind::Binary);
  EXPECT_EQ(m->data, (Bytes{10, 1, 2}));

  // A fresh key for every handshake.
  auto other = std::make_shared<memws::Peer>();
  other->on_request = [](memws::Peer& p, const std::string& r) { p.incoming.push_back(text_bytes(answer_for(r))); };
  ASSERT_TRUE(ws::WebSocket::handshake(std::make_unique<memws::Transport>(other), "wss://h:1/"));
  EXPECT_NE(header_value(std::string(other->written.begin(), other->written.end()), "Sec-WebSocket-Key"), key);
}

TEST(WebSocketHandshake, AnswerArrivingByteByByteWithTimeouts) {
  auto peer = std::make_shared<memws::Peer>();
  peer->on_request = [](memws::Peer& p, const std::string& request) {
    Bytes bytes = text_bytes(answer_for(request, "X-Other: 1\r\n"));
    for (uint8_t b : bytes) {
      p.incoming.push_back(memws::Timeout{});
      p.incoming.push_back(Bytes{b});
    }
  };
  auto s = ws::WebSocket::handshake(std::make_unique<memws::Transport>(peer), "ws://h:80");
  ASSERT_TRUE(s) << s.error();
  EXPECT_GT(peer->timeouts, 100);
  // "ws://h:80" asks for the root.
  EXPECT_TRUE(std::string(peer->written.begin(), peer->written.end()).starts_with("GET / HTTP/1.1\r\nHost: h:80\r\n"));
}

TEST(WebSocketHandshake, RefusedAnswers) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& request)> answer;
    std::string error;
  };
  const std::string accept_line = "Sec-WebSocket-Accept: ";
  const std::vector<Case> cases = {
      {"not 101", [](auto&) { return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); }, "HTTP 404"},
      {"no status", [](auto&) { return std::string("FOO\r\n\r\n"); }, "bad status line"},
      {"bad status", [](auto&) { return std::string("HTTP/1.1 1o1 X\r\n\r\n"); }, "bad status line"},
      {"no upgrade",
       [](const std::string& r) {
         std::string a = answer_for(r);
         return a.replace(a.find("Upgrade: websocket"), 18, "Upgrade: h2c");
       },
       "no Upgrade: websocket in the answer"},
      {"no connection upgrade",
       [](const std::string& r) {
         std::string a = answer_for(r);
         return a.replace(a.find("Connection: Upgrade"), 19, "Connection: close");
       },
       "no Connection: Upgrade in the answer"},
      {"wrong accept",
       [](const std::string&) { return answer_for("\r\nSec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n"); },
       "wrong Sec-WebSocket-Accept"},
      {"extension", [](const std::string& r) { return answer_for(r, "Sec-WebSocket-Extensions: permessage-deflate\r\n"); },
       "the server chose an extension"},
      {"subprotocol", [](const std::string& r) { return answer_for(r, "Sec-WebSocket-Protocol: chat\r\n"); },
       "the server chose a subprotocol"},
      {"endless head", [](const std::string&) { return "HTTP/1.1 101 OK\r\nX: " + std::string(20000, 'a'); },
       "answer head larger than 16384 bytes"},
  };
  for (const Case& c : cases) {
    auto peer = std::make_shared<memws::Peer>();
    peer->on_request = [&](memws::Peer& p, const std::string& request) {
      p.incoming.push_back(text_bytes(c.answer(request)));
      p.incoming.push_back(memws::End{{http::IoError::Kind::Closed, "closed by peer"}});
    };
    auto s = ws::WebSocket::handshake(std::make_unique<memws::Transport>(peer), "ws://h:1/x");
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
  }
  // Upgrade and Connection are matched without regard to case, Connection
  // as one token of a list.
  auto peer = std::make_shared<memws::Peer>();
  peer->on_request = [](memws::Peer& p, const std::string& r) {
    std::string a = answer_for(r);
    a.replace(a.find("Upgrade: websocket"), 18, "upgrade:  WebSocket ");
    a.replace(a.find("Connection: Upgrade"), 19, "CONNECTION: keep-alive, UPGRADE");
    p.incoming.push_back(text_bytes(a));
  };
  EXPECT_TRUE(ws::WebSocket::handshake(std::make_unique<memws::Transport>(peer), "ws://h:1/x"));
}

TEST(WebSocketHandshake, BadUrlsAndDeadPeers) {
  for (const char* url : {"http://h/x", "ws://", "ws:///x", "ws://h/a b", "ws://h/x?s=1\r\nX-Evil: 1"}) {
    auto peer = std::make_shared<memws::Peer>();
    auto s = ws::WebSocket::handshake(std::make_unique<memws::Transport>(peer), url);
    ASSERT_FALSE(s) << url;
    EXPECT_TRUE(s.error().starts_with("bad WebSocket URL: ")) << s.error();
    EXPECT_TRUE(peer->written.empty()) << url;
  }
  auto peer = std::make_shared<memws::Peer>();
  peer->push(memws::End{{http::IoError::Kind::Closed, "closed by peer"}});
  auto s = ws::WebSocket::handshake(std::make_unique<memws::Transport>(peer), "ws://h:1/x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "closed by peer");

  // A peer that never answers: the handshake's own time limit.
  peer = std::make_shared<memws::Peer>();
  ws::Limits limits;
  limits.handshake_timeout = 30ms;
  s = ws::WebSocket::handshake(std::make_unique<memws::Transport>(peer), "ws://h:1/x", limits);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no answer within 30 ms");

  // A stop request ends the wait.
  peer = std::make_shared<memws::Peer>();
  std::stop_source stop;
  stop.request_stop();
  s = ws::WebSocket::handshake(std::make_unique<memws::Transport>(peer), "ws://h:1/x", {}, stop.get_token());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "stopped");
}

TEST(WebSocketFrames, MessagesOfEveryLengthForm) {
  struct Case {
    Bytes wire;
    Kind kind;
    Bytes data;
  };
  Bytes big(70000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const Bytes mid(300, 0xab);
  const std::vector<Case> cases = {
      {frame(kBinary, {}), Kind::Binary, {}},
      {frame(kBinary, {14, 0, 1}), Kind::Binary, {14, 0, 1}},
      {frame(kBinary, Bytes(125, 1)), Kind::Binary, Bytes(125, 1)},
      {frame(kBinary, mid), Kind::Binary, mid},  // 16-bit length
      {frame(kBinary, big), Kind::Binary, big},  // 64-bit length
      {frame(kText, text_bytes("h\xc3\xa9llo")), Kind::Text, text_bytes("h\xc3\xa9llo")},
      {frame(kPong, {1, 2}), Kind::Pong, {1, 2}},
  };
  memws::Pair p;
  for (const Case& c : cases) p.peer->push(c.wire);
  for (const Case& c : cases) {
    auto m = next(p.socket);
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(m->data, c.data);
  }
  EXPECT_TRUE(p.peer->written.empty());  // nothing to answer
}

TEST(WebSocketFrames, ManyFramesInOneChunkComeOutInOrderWithoutMoreReads) {
  // Thousands of small frames in one read, the last one's head cut across
  // the next chunk: each message comes out whole and in order, and the
  // stream is read again only when a frame is incomplete.
  constexpr int kCount = 16000;  // 64000 bytes: one read of the client's 64 KiB
  Bytes chunk;
  for (int i = 0; i < kCount; ++i) {
    const Bytes wire = frame(kBinary, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
    chunk.insert(chunk.end(), wire.begin(), wire.end());
  }
  const Bytes last = frame(kBinary, Bytes(300, 0x5a));  // 16-bit length form
  chunk.insert(chunk.end(), last.begin(), last.begin() + 3);
  memws::Pair p;
  p.peer->push(chunk);
  p.peer->push(Bytes(last.begin() + 3, last.end()));
  for (int i = 0; i < kCount; ++i) {
    auto m = next(p.socket);
    ASSERT_TRUE(m) << m.error().text;
    ASSERT_EQ(m->data, (Bytes{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)})) << "message " << i;
  }
  auto m = next(p.socket);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->data, Bytes(300, 0x5a));
  EXPECT_EQ(p.peer->reads, 2);
}

TEST(WebSocketFrames, FragmentsJoinAndPingsBetweenThemAreAnswered) {
  memws::Pair p;
  p.peer->push(frame(kBinary, {1, 2}, false));
  p.peer->push(frame(kPing, text_bytes("hi")));
  p.peer->push(frame(kCont, {}, false));
  p.peer->push(frame(kCont, {3}, true));
  auto ping = next(p.socket);
  ASSERT_TRUE(ping) << ping.error().text;
  EXPECT_EQ(ping->kind, Kind::Ping);
  // The pong went out before the ping was handed over: masked, same payload.
  const auto sent = memws::sent_frames(p.peer->take_written());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].opcode, kPong);
  EXPECT_TRUE(sent[0].masked);
  EXPECT_TRUE(sent[0].fin);
  EXPECT_EQ(sent[0].payload, text_bytes("hi"));
  auto m = next(p.socket);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->kind, Kind::Binary);
  EXPECT_EQ(m->data, (Bytes{1, 2, 3}));
}

TEST(WebSocketFrames, ATimeoutAtAnyByteLosesNothing) {
  Bytes big(70000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13 + 5);
  Bytes wire = frame(kBinary, {10, 3, 4, 5});
  const auto append = [&](const Bytes& b) { wire.insert(wire.end(), b.begin(), b.end()); };
  append(frame(kText, text_bytes("ok"), false));
  append(frame(kPing, {9}));
  append(frame(kCont, text_bytes("!"), true));
  append(frame(kBinary, Bytes(300, 0x55)));
  append(frame(kBinary, big));
  memws::Pair p;
  // The first messages a byte at a time with a timeout before each byte;
  // the large one in the 64 KiB chunks of a fast peer.
  const std::size_t slow = wire.size() - big.size() - 10;
  p.peer->push_trickled(Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(slow)));
  p.peer->push(Bytes(wire.begin() + static_cast<std::ptrdiff_t>(slow), wire.end()));

  int timeouts = 0;
  const std::vector<std::pair<Kind, Bytes>> want = {{Kind::Binary, {10, 3, 4, 5}},
                                                    {Kind::Ping, {9}},
                                                    {Kind::Text, text_bytes("ok!")},
                                                    {Kind::Binary, Bytes(300, 0x55)},
                                                    {Kind::Binary, big}};
  for (const auto& [kind, data] : want) {
    auto m = next(p.socket, &timeouts);
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->kind, kind);
    EXPECT_EQ(m->data, data);
  }
  EXPECT_GE(timeouts, static_cast<int>(slow));
  auto idle = p.socket.read(2ms);
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().kind, ws::Error::Kind::Timeout);
  EXPECT_TRUE(p.socket.is_open());
}

TEST(WebSocketFrames, CloseFramesAreAnsweredAndEndTheSocket) {
  {
    memws::Pair p;
    p.peer->push(frame(kClose, memws::close_payload(4001, "server restart")));
    auto m = next(p.socket);
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->kind, Kind::Close);
    ASSERT_TRUE(m->close);
    EXPECT_EQ(m->close->code, 4001);
    EXPECT_EQ(m->close->reason, "server restart");
    const auto sent = memws::sent_frames(p.peer->take_written());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode, kClose);
    EXPECT_EQ(sent[0].payload, memws::close_payload(4001));
    EXPECT_FALSE(p.socket.is_open());
    auto after = p.socket.read(2ms);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, ws::Error::Kind::Closed);
    EXPECT_EQ(after.error().text, "already closed");
    EXPECT_FALSE(p.socket.send_binary(Bytes{1}));
    EXPECT_TRUE(p.peer->take_written().empty());
  }
  {
    // No payload: no code; the answer is an empty close frame. A reason
    // that is not UTF-8 is repaired, not refused.
    memws::Pair p;
    p.peer->push(frame(kClose, {}));
    auto m = next(p.socket);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, Kind::Close);
    EXPECT_FALSE(m->close);
    const auto sent = memws::sent_frames(p.peer->take_written());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].payload.empty());

    memws::Pair q;
    q.peer->push(frame(kClose, {0x03, 0xe8, 0xff}));
    m = next(q.socket);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->close);
    EXPECT_EQ(m->close->code, 1000);
    EXPECT_EQ(m->close->reason, "\xef\xbf\xbd");
  }
  {
    // Closing from this side: an empty close frame, or a code and a
    // reason cut to fit a control frame.
    memws::Pair p;
    ASSERT_TRUE(p.socket.close());
    ASSERT_TRUE(p.socket.close(ws::CloseFrame{}).error().kind == ws::Error::Kind::Closed);
    memws::Pair q;
    ASSERT_TRUE(q.socket.close(ws::CloseFrame{1000, std::string(200, 'r')}));
    auto sent = memws::sent_frames(p.peer->take_written());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].payload.empty());
    sent = memws::sent_frames(q.peer->take_written());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.size(), 125u);
  }
}

TEST(WebSocketFrames, ProtocolFaultsCloseWithTheirCode) {
  struct Case {
    const char* name;
    std::vector<Bytes> wire;
    std::string text;
    uint16_t code;
    ws::Error::Kind kind = ws::Error::Kind::Failed;
  };
  const std::array<uint8_t, 4> mask{1, 2, 3, 4};
  const std::vector<Case> cases = {
      {"reserved bits", {frame(kBinary, {1}, true, 4)}, "reserved bits set in a frame", 1002},
      {"reserved opcode", {Bytes{0x83, 0x00}}, "unknown opcode 3", 1002},
      {"masked", {frame(kBinary, {1}, true, 0, mask)}, "masked frame from the server", 1002},
      {"fragmented ping", {frame(kPing, {1}, false)}, "fragmented control frame", 1002},
      {"long ping", {Bytes{0x89, 126, 0, 126}}, "control frame longer than 125 bytes", 1002},
      {"lone continuation", {frame(kCont, {1})}, "continuation without a message", 1002},
      {"message inside a message", {frame(kBinary, {1}, false), frame(kText, {2})}, "new message inside a fragmented one",
       1002},
      {"length with the top bit", {Bytes{0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 1}}, "bad frame length", 1002},
      {"close of one byte", {frame(kClose, {3})}, "close frame of one byte", 1002},
      {"text not UTF-8", {frame(kText, {0xc3, 0x28})}, "invalid UTF-8 in a text message", 1007},
      // The limit is checked on the frame head, before the payload comes.
      {"too big", {Bytes{0x82, 127, 0, 0, 0, 0, 0, 0, 4, 1}}, "message larger than 1024 bytes", 1009,
       ws::Error::Kind::TooBig},
      {"too big in fragments",
       {frame(kBinary, Bytes(1000, 0), false), frame(kCont, Bytes(24, 0), false), frame(kCont, {1})},
       "message larger than 1024 bytes",
       1009,
       ws::Error::Kind::TooBig},
  };
  ws::Limits limits;
  limits.max_message = 1024;
  for (const Case& c : cases) {
    memws::Pair p(limits);
    for (const Bytes& b : c.wire) p.peer->push(b);
    auto m = next(p.socket);
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().kind, c.kind) << c.name;
    EXPECT_EQ(m.error().text, c.text) << c.name;
    const auto sent = memws::sent_frames(p.peer->take_written());
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].opcode, kClose) << c.name;
    EXPECT_EQ(sent[0].payload, memws::close_payload(c.code, c.text)) << c.name;
    EXPECT_FALSE(p.socket.is_open()) << c.name;
  }
  // Exactly at the limit is fine.
  memws::Pair p(limits);
  p.peer->push(frame(kBinary, Bytes(1000, 0), false));
  p.peer->push(frame(kCont, Bytes(24, 0)));
  auto m = next(p.socket);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->data.size(), 1024u);
}

// A large message in fragments, read with reads that take one read of the
// stream each: it comes out whole on a later read, and a ping that arrives
// while the buffer is moving what it held is answered on the way.
TEST(WebSocketFrames, ALargeFragmentedMessageComesOutWholeAcrossShortReads) {
  constexpr std::size_t kSize = std::size_t{12} << 20, kFragment = 70000;
  Bytes message(kSize);
  for (std::size_t i = 0; i < kSize; ++i) message[i] = static_cast<uint8_t>(i * 131 + (i >> 16));
  memws::Pair p;
  std::size_t pings = 0;
  for (std::size_t at = 0; at < kSize; at += kFragment) {
    const std::size_t n = std::min(kFragment, kSize - at);
    p.peer->push(frame(at == 0 ? kBinary : kCont,
                       Bytes(message.begin() + static_cast<std::ptrdiff_t>(at),
                             message.begin() + static_cast<std::ptrdiff_t>(at + n)),
                       at + n == kSize));
    // The buffer grows at the 65th fragment (to twice the 4.48 MB it
    // holds then), and moves those over until about the 97th.
    if (at / kFragment == 70) {
      p.peer->push(frame(kPing, {7}));
      ++pings;
    }
  }
  std::vector<ws::Message> got;
  int reads = 0;
  while (got.size() < pings + 1 && reads < 100000) {
    ++reads;
    auto m = p.socket.read(0ns);
    if (m) {
      got.push_back(std::move(*m));
    } else {
      ASSERT_EQ(m.error().kind, ws::Error::Kind::Timeout) << m.error().text;
    }
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, Kind::Ping);
  EXPECT_EQ(got[1].kind, Kind::Binary);
  EXPECT_TRUE(got[1].data == message) << "the bytes came out in another order";
  const auto sent = memws::sent_frames(p.peer->take_written());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].opcode, kPong);
  EXPECT_FALSE(p.socket.receiving());
  // Reads that took at most one read of the stream each: many of them.
  EXPECT_GT(reads, static_cast<int>(kSize / (64 << 10)));
}

// A text longer than the slices its UTF-8 is checked in: a character across
// the end of a slice is well-formed, and a fault there is found.
TEST(WebSocketFrames, TextCheckedInSlicesWhateverFallsOnTheirEnds) {
  constexpr std::size_t kSlice = ws::MessageBuffer::kSlice;
  const auto text = [](std::size_t before, std::string_view at, std::size_t after = 10) {
    std::string t(before, 'a');
    t += at;
    t.append(after, 'b');
    return text_bytes(t);
  };
  struct Case {
    const char* name;
    Bytes text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"two bytes across the end", text(kSlice - 1, "\xc3\xa9"), true},
      {"four bytes, one before the end", text(kSlice - 1, "\xf0\x9f\x98\x80"), true},
      {"four bytes, three before the end", text(kSlice - 3, "\xf0\x9f\x98\x80"), true},
      {"four bytes right at the end", text(kSlice, "\xf0\x9f\x98\x80"), true},
      {"a character in every position of two slices", [] {
         std::string t;
         while (t.size() < 2 * kSlice + 8) t += "x\xe2\x82\xac\xf0\x9f\x98\x80";
         return text_bytes(t);
       }(), true},
      {"a stray continuation right at the end", text(kSlice, "\x80"), false},
      {"a continuation too many across the end", text(kSlice - 2, "\xf0\x9f\x98\x80\x80"), false},
      {"five continuations across the end", text(kSlice - 2, "\x80\x80\x80\x80\x80"), false},
      {"cut short at the very end", text(kSlice + 5, "\xe2\x82", 0), false},
      {"a surrogate in the second slice", text(kSlice + 100, "\xed\xa0\x80"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memws::Pair p;
    // In three fragments, so that the buffer also moves what it held.
    const std::size_t third = c.text.size() / 3;
    p.peer->push(frame(kText, Bytes(c.text.begin(), c.text.begin() + static_cast<std::ptrdiff_t>(third)), false));
    p.peer->push(frame(kCont,
                       Bytes(c.text.begin() + static_cast<std::ptrdiff_t>(third),
                             c.text.begin() + static_cast<std::ptrdiff_t>(2 * third)),
                       false));
    p.peer->push(frame(kCont, Bytes(c.text.begin() + static_cast<std::ptrdiff_t>(2 * third), c.text.end())));
    auto m = next(p.socket);
    if (c.valid) {
      ASSERT_TRUE(m) << m.error().text;
      EXPECT_EQ(m->kind, Kind::Text);
      EXPECT_TRUE(m->data == c.text);
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().text, "invalid UTF-8 in a text message");
      const auto sent = memws::sent_frames(p.peer->take_written());
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].payload, memws::close_payload(1007, "invalid UTF-8 in a text message"));
    }
  }
}

TEST(WebSocketFrames, StreamEndsAndFailures) {
  memws::Pair p;
  // A frame cut off after its first payload byte.
  p.peer->push(Bytes{0x82, 0x03, 0x01});
  p.peer->push(memws::End{{http::IoError::Kind::Closed, "closed by peer"}});
  auto m = next(p.socket);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, ws::Error::Kind::Closed);
  EXPECT_EQ(m.error().text, "closed by peer");
  EXPECT_FALSE(p.socket.is_open());

  memws::Pair q;
  q.peer->push(memws::End{{http::IoError::Kind::Failed, "Connection reset by peer"}});
  m = next(q.socket);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, ws::Error::Kind::Failed);
  EXPECT_EQ(m.error().text, "Connection reset by peer");

  // A write that fails closes the socket: part of a frame may be out.
  memws::Pair w;
  w.peer->write_error = http::IoError{http::IoError::Kind::Failed, "Broken pipe"};
  auto sent = w.socket.send_binary(Bytes{1});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text, "Broken pipe");
  EXPECT_FALSE(w.socket.is_open());
}

TEST(WebSocketFrames, OutgoingFramesAreMaskedWithFreshMasks) {
  memws::Pair p;
  const std::vector<std::size_t> sizes = {0, 1, 125, 126, 65535, 65536, 100000};
  for (std::size_t n : sizes) {
    Bytes payload(n);
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(p.socket.send_binary(payload));
  }
  ASSERT_TRUE(p.socket.send_text("move"));
  ASSERT_TRUE(p.socket.send_ping(Bytes{7}));
  const Bytes wire = p.peer->take_written();
  const auto sent = memws::sent_frames(wire);
  ASSERT_EQ(sent.size(), sizes.size() + 2);
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    EXPECT_EQ(sent[k].opcode, kBinary);
    EXPECT_TRUE(sent[k].fin);
    EXPECT_TRUE(sent[k].masked);
    ASSERT_EQ(sent[k].payload.size(), sizes[k]);
    for (std::size_t i = 0; i < sizes[k]; ++i) ASSERT_EQ(sent[k].payload[i], static_cast<uint8_t>(i));
  }
  EXPECT_EQ(sent[sizes.size()].opcode, kText);
  EXPECT_EQ(sent[sizes.size()].payload, text_bytes("move"));
  EXPECT_EQ(sent[sizes.size() + 1].opcode, kPing);
  // The shortest length form each time: 2 + 4 bytes of head up to 125,
  // 4 + 4 up to 65535, 10 + 4 beyond.
  EXPECT_EQ(wire[1], 0x80);
  EXPECT_EQ(wire[6 + 0 + 1], 0x80 | 1);
  // Masks are not reused frame after frame.
  int same = 0;
  for (std::size_t k = 1; k < sent.size(); ++k) same += sent[k].mask == sent[k - 1].mask;
  EXPECT_LT(same, 2);
}

}  // namespace


TEST(WebSocketFrames, EndlessFragmentsOrPongsCannotHoldAReadPastItsDeadline) {
  // Empty continuations (or unasked pongs, which the pump ignores) arrive
  // as fast as they are read: every read still ends by its deadline, as a
  // timeout, and the stream has been read only as far as that took.
  struct Case {
    const char* name;
    Bytes head, pattern;
    ws::Message::Kind kind;
  };
  const std::vector<Case> cases = {
      {"empty continuations", {0x02, 0x00}, {0x00, 0x00}, Kind::Binary},
      {"one-byte continuations", {0x02, 0x00}, {0x00, 0x01, 0x07}, Kind::Binary},
  };
  constexpr std::size_t kBudget = std::size_t{1} << 30;
  for (const Case& c : cases) {
    // As fast as it is read, then the stream ends (so that a reader that
    // ignores its deadline fails the test instead of hanging it).
    auto transport = std::make_unique<memws::Drip>(c.head, c.pattern, SIZE_MAX, kBudget, true);
    const memws::Drip* peer = transport.get();
    ws::Limits limits;
    limits.max_message = std::size_t{1} << 40;  // no size limit to end it
    auto socket = ws::WebSocket::client(std::move(transport), limits);
    for (int i = 0; i < 3; ++i) {
      auto m = socket.read(2ms);
      ASSERT_FALSE(m) << c.name;
      EXPECT_EQ(m.error().kind, ws::Error::Kind::Timeout) << c.name << ": " << m.error().text;
    }
    EXPECT_TRUE(socket.is_open()) << c.name;
    EXPECT_LT(peer->served(), kBudget) << c.name;
  }
}

TEST(WebSocketFrames, AMessageSplitIntoManyEmptyFragmentsStillArrivesAcrossReads) {
  // A read that ends at its deadline keeps what it took: the message comes
  // out whole on a later read.
  memws::Pair p;
  Bytes wire = frame(kBinary, {1}, false);
  for (int i = 0; i < 200000; ++i) {
    const Bytes f = frame(kCont, {}, false);
    wire.insert(wire.end(), f.begin(), f.end());
  }
  const Bytes last = frame(kCont, {2}, true);
  wire.insert(wire.end(), last.begin(), last.end());
  p.peer->push(wire);
  auto m = next(p.socket);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->data, (Bytes{1, 2}));
}

namespace {

// Answers the handshake one byte a millisecond, never finishing its head.
class Trickle final : public ws::Transport {
 public:
  explicit Trickle(int& reads) : reads_(reads) {}
  std::expected<std::size_t, http::IoError> read(std::span<uint8_t> buffer, std::chrono::nanoseconds) override {
    std::this_thread::sleep_for(1ms);
    ++reads_;
    buffer[0] = 'a';
    return 1;
  }
  std::expected<void, http::IoError> write(std::span<const uint8_t>, std::chrono::nanoseconds) override { return {}; }
  void close() noexcept override {}

 private:
  int& reads_;
};

TEST(WebSocketHandshake, AHeadThatTricklesInIsHeldToTheDeadline) {
  int reads = 0;
  ws::Limits limits;
  limits.handshake_timeout = 50ms;
  auto s = ws::WebSocket::handshake(std::make_unique<Trickle>(reads), "ws://h:1/", limits);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no answer within 50 ms");
  // Far fewer bytes than the head's limit: the deadline ended it.
  EXPECT_LT(reads, 4096);
}

}  // namespace
