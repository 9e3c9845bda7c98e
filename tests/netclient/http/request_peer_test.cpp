// Requests against the local test server: the exact bytes that go out, and
// how every kind of answer comes back.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "netclient/http/request.hpp"
#include "tests/netclient/http/peer_support.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/secret.hpp"

namespace {

using namespace std::chrono_literals;

// Compares whole recorded requests, so header order, spelling and line ends all count. The
// endpoint ends in a slash and each path begins with one, yet the request line must join them with
// a single slash: "/base/" and "/api/me" give "/base/api/me".
TEST(RequestPeer, SendsExactlyTheTemplatedBytes) {
  START_SERVER(server, {.scenario = R"({"prefix": "/base"})"});
  const auto e = peer::endpoint(server.url() + "/base/");

  auto me = http::request(e, "GET", "/api/me", std::string("tok-ana"), std::nullopt);
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(json::write(me->reply), R"({"id":"u1","name":"Ana"})");

  // The fields are set in an order that is not alphabetical, and the expected body below has them
  // in that same order, so the writer has to keep the order of insertion.
  json::Object auth;
  auth["username"] = "ana";
  auth["password"] = "secret";
  auth["invite"] = "";
  auto signed_in = http::request(e, "POST", "/api/auth", std::nullopt, json::Value(auth));
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_SECRET_EQ(json::write(signed_in->reply), R"({"token":"tok-ana","name":"Ana"})");

  auto made = http::request(e, "POST", "/api/worlds", std::string("tok-ana"), std::nullopt);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->status, 200);

  // The lines common to all three requests, in order. Authorization, then the body's headers, come
  // after them, and only where a request has them.
  const std::string head = "Host: 127.0.0.1\r\nAccept: application/json\r\nConnection: close\r\nUser-Agent: zelk-native\r\n";
  const auto sent = peer::requests(server);
  // Has to stop the test on a mismatch, since the lines below index the first three entries.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "GET /base/api/me HTTP/1.1\r\n" + head + "Authorization: Bearer tok-ana\r\n\r\n");
  // The length counts the bytes of the compact JSON, which has no spaces: 50 for this body. With
  // no token given there is no Authorization line at all, not an empty one.
  EXPECT_EQ(sent[1], "POST /base/api/auth HTTP/1.1\r\n" + head +
                         "Content-Type: application/json\r\nContent-Length: 50\r\n\r\n"
                         R"({"username":"ana","password":"secret","invite":""})");
  // A POST without a body still announces its type and a length of 0.
  EXPECT_EQ(sent[2], "POST /base/api/worlds HTTP/1.1\r\n" + head +
                         "Authorization: Bearer tok-ana\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n");
}

TEST(RequestPeer, ReadsEveryKindOfAnswer) {
  // Each key is a method and path, each value the answer scripted for it. "/status" spells its
  // code with two letters o in place of zeros, and "/truncated" announces a chunk of 4 bytes but
  // sends 2. The sizes 10 and 26 of "/chunked-upper" are A and 1A in hexadecimal, so both need a
  // letter digit.
  START_SERVER(server, {.scenario = R"({"replies": {
    "GET /empty": {"status": 204},
    "GET /chunked": {"json": "Wikipedia", "chunked": [4, 5], "chunk_ext": ";x=1"},
    "GET /error": {"status": 500, "json": {"error": "broken"}},
    "GET /drop": {"drop": true},
    "GET /status": {"raw": "HTTP/1.1 2oo OK\r\n\r\n{}"},
    "GET /truncated": {"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi"},
    "GET /big": {"json": {"big": true}, "pad": 1048576},
    "GET /late": {"json": 1, "delay_ms": 100},
    "GET /open": {"json": {"kept": "open"}, "close_after": false},
    "GET /open-chunked": {"json": {"kept": "open"}, "chunked": [3, 4], "trailer": "X-Sum: 12",
                          "close_after": false},
    "GET /open-chunked-trickle": {"json": {"kept": "open"}, "chunked": [5], "trickle_ms": 1,
                                  "close_after": false},
    "GET /chunked-upper": {"json": {"text": "a body of more than ten bytes"}, "chunked": [10, 26],
                           "chunk_upper": true, "chunk_ext": ";name=\"v\"", "trailer": "X-Sum: 12"}
  }})"});
  const auto e = peer::endpoint(server.url());
  // Sends no token and no body; a call that gives no limits runs under the default ones.
  const auto get = [&](const char* path, const http::Limits& limits = {}) {
    return http::request(e, "GET", path, std::nullopt, std::nullopt, limits);
  };
  auto a = get("/empty");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->status, 204);
  // An answer without a body is a success whose reply is JSON null, not a parse error.
  EXPECT_TRUE(a->reply.is_null());

  a = get("/chunked");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::write(a->reply), R"("Wikipedia")");

  // Upper-case sizes ("1A"), an extension with a quoted value and a
  // trailer after the last chunk.
  a = get("/chunked-upper");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::write(a->reply), R"({"text":"a body of more than ten bytes"})");

  a = get("/error");
  ASSERT_TRUE(a) << a.error();
  // An HTTP error status is still a result: the request fails only when no well-formed answer
  // arrives, so callers have to look at the status themselves.
  EXPECT_EQ(a->status, 500);
  EXPECT_EQ(json::write(a->reply), R"({"error":"broken"})");

  a = get("/big");
  ASSERT_TRUE(a) << a.error();
  // The 1 MiB of padding fits under the default cap and leaves no trace in the parsed value.
  EXPECT_EQ(json::write(a->reply), R"({"big":true})");

  a = get("/late");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::write(a->reply), "1");

  // A complete answer on a connection the server leaves open ends at its
  // Content-Length, long before the request's deadline.
  a = get("/open", {.timeout = 10s});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::write(a->reply), R"({"kept":"open"})");
  // So does a chunked one at its last chunk and trailer, whether it comes
  // at once or a byte at a time (every line end split across reads).
  for (const char* path : {"/open-chunked", "/open-chunked-trickle"}) {
    const auto start = std::chrono::steady_clock::now();
    a = get(path, {.timeout = 10s});
    ASSERT_TRUE(a) << path << ": " << a.error();
    EXPECT_EQ(json::write(a->reply), R"({"kept":"open"})") << path;
    // Kept below the 10 s timeout, so an answer handed over only once the deadline has passed
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << path;
  }

  const std::pair<const char*, const char*> failures[] = {
      {"/drop", "no HTTP header in the answer"},
      {"/status", "bad status line"},
      {"/truncated", "truncated chunk"},
  };
  for (const auto& [path, error] : failures) {
    a = get(path);
    // Ends the test on an unexpected success, because reading error() of a result that holds a
    // value is undefined.
    ASSERT_FALSE(a) << path;
    EXPECT_EQ(a.error(), error);
  }
}

TEST(RequestPeer, BoundsOversizedAndSlowAnswers) {
  // Both padded answers are larger than the cap they meet: 300,000 bytes against 65,536 set by the
  // caller, and 20,000,000 against the default of 16,777,216.
  START_SERVER(server, {.scenario = R"({"replies": {
    "GET /big": {"json": {}, "pad": 300000},
    "GET /endless": {"json": {}, "pad": 20000000},
    "GET /trickle": {"json": {"slow": true}, "trickle_ms": 20},
    "GET /hold": {"hold": true}
  }})"});
  const auto e = peer::endpoint(server.url());
  const auto get = [&](const char* path, const http::Limits& limits) {
    return http::request(e, "GET", path, std::nullopt, std::nullopt, limits);
  };
  auto a = get("/big", {.max_answer = 65536});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "answer larger than 65536 bytes");
  // The default cap stops an answer of 20 MB.
  a = get("/endless", {});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "answer larger than 16777216 bytes");

  // A trickle keeps every single read short of the timeout; the deadline
  // is for the whole request.
  for (const char* path : {"/trickle", "/hold"}) {
    const auto start = std::chrono::steady_clock::now();
    a = get(path, {.timeout = 300ms});
    ASSERT_FALSE(a) << path;
    EXPECT_EQ(a.error(), "no complete answer within 300 ms");
    // The slack above 300 ms is for a busy machine; the error text already shows that the deadline
    // ended the request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << path;
  }
}

// What the session's health watch and kept-token check will meet.
TEST(RequestPeer, ServerScriptsHealthAndTokens) {
  // Each health request takes the next entry of the list, and the last one then repeats. The first
  // entry names no boot, so its answer carries the top-level 1; the second brings its own 2.
  START_SERVER(server, {.scenario = R"({"boot": 1, "health": [{"ok": false}, {"ok": true, "boot": 2}]})"});
  const auto e = peer::endpoint(server.url());
  // Folds status and body into one string, such as "503 {...}", so that one comparison covers
  // both. A failed request yields its error text, which then shows up in the failed comparison.
  const auto get = [&](const char* path, std::optional<std::string> token = std::nullopt) {
    auto a = http::request(e, "GET", path, token, std::nullopt);
    EXPECT_TRUE(a) << a.error();
    return a ? std::to_string(a->status) + " " + json::write(a->reply) : a.error();
  };
  EXPECT_EQ(get("/api/health"), R"(503 {"ok":false,"boot":1})");
  EXPECT_EQ(get("/api/health"), R"(200 {"ok":true,"boot":2})");
  EXPECT_EQ(get("/api/health"), R"(200 {"ok":true,"boot":2})");
  ASSERT_TRUE(server.act(R"({"do": "health", "ok": true, "boot": 3})"));
  EXPECT_EQ(get("/api/health"), R"(200 {"ok":true,"boot":3})");

  EXPECT_EQ(get("/api/me", "tok-ana"), R"(200 {"id":"u1","name":"Ana"})");
  EXPECT_EQ(get("/api/me", "tok-nobody"), R"(401 {"error":"not signed in"})");
  // From here on the token that was answered with 200 above gets 401.
  ASSERT_TRUE(server.act(R"({"do": "reject_tokens"})"));
  EXPECT_EQ(get("/api/me", "tok-ana"), R"(401 {"error":"not signed in"})");
  // An action the server doesn't know has to be reported as a failure with a reason; otherwise a
  // misspelt one would pass unnoticed in other tests.
  std::string why;
  EXPECT_FALSE(server.act(R"({"do": "no such thing"})", &why));
  EXPECT_TRUE(why.starts_with("error ")) << why;
}

// A port on which nothing listens.
uint16_t closed_port() {
  // Bound to port 0, the socket gets a free port from the kernel, and getsockname reads back which
  // one. It never listens and is closed before the port is returned, so a connect to it is
  // refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(RequestPeer, ConnectionFailuresAreTexts) {
  const uint16_t port = closed_port();
  auto a = http::request(peer::endpoint("http://127.0.0.1:" + std::to_string(port)), "GET", "/", std::nullopt,
                         std::nullopt);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "can't reach 127.0.0.1:" + std::to_string(port) + ": Connection refused");

  // The address parser refuses an empty host; a request made with one
  // anyway fails on the lookup, with a text.
  a = http::request(http::Endpoint{}, "GET", "/", std::nullopt, std::nullopt);
  ASSERT_FALSE(a);
  // The host is empty, so nothing stands between "resolve " and the colon. Only the start is
  // compared, since the rest is the resolver's own wording.
  EXPECT_TRUE(a.error().starts_with("can't resolve : ")) << a.error();
}

TEST(RequestPeer, ReachesLocalhostAndIpv6Literals) {
  {
    START_SERVER(server, {});
    auto a = http::request(peer::endpoint(server.url("localhost")), "GET", "/api/health", std::nullopt, std::nullopt);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->status, 200);
  }
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  // Built without START_SERVER, which would fail the test when the server can't start; a machine
  // without IPv6 loopback should skip instead.
  test_support::TestServer v6({.host = "::1"});
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback here: " << v6.error();
  auto a = http::request(peer::endpoint(v6.url()), "GET", "/api/health", std::nullopt, std::nullopt);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->status, 200);
  const auto sent = peer::requests(v6);
  ASSERT_EQ(sent.size(), 1u);
  // The Host header keeps the brackets around an IPv6 literal, though the address that is looked
  // up has none.
  EXPECT_TRUE(sent[0].starts_with("GET /api/health HTTP/1.1\r\nHost: [::1]\r\n")) << sent[0];
}

// A request of megabytes (a huge token in its head, a body as large) to a
// server that has stopped reading: a stop ends the write at once, and the
// deadline bounds it without one. Written in slices, a request the server
// does read arrives whole and in order.
TEST(RequestPeer, WritesSeeTheStopAndTheDeadline) {
  using Clock = std::chrono::steady_clock;
  // "/held" is never read, so writes to it get stuck; "/echo" takes the same request whole and
  // answers it.
  test_support::FakeHttp server({{"POST /held", test_support::FakeHttp::unread()}, {"POST /echo", {200, R"({"ok":true})"}}});
  const auto e = peer::endpoint(server.url());
  // 5 << 20 is 5,242,880 bytes. Token and body together make 10 MiB, meant to be more than the
  // socket buffers take, so that the write itself has to wait.
  const std::string token(std::size_t{5} << 20, 't');
  json::Object big;
  big["pad"] = std::string(std::size_t{5} << 20, 'p');
  const json::Value body(big);

  std::stop_source stop;
  Clock::time_point stopped_at{};
  // Declared after everything it captures: should an assertion leave the test early, its
  // destructor joins the thread while those objects still exist.
  std::jthread stopper([&] {
    while (server.held() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the send path fills
    // Taken before the stop is requested, so the measured time covers the whole reaction and can't
    // come out negative.
    stopped_at = Clock::now();
    stop.request_stop();
  });
  // With a timeout of 30 s, a return within 5 s of the stop can't be the deadline's doing.
  auto a = http::request(e, "POST", "/held", token, body, {.timeout = std::chrono::seconds(30), .stop = stop.get_token()});
  const auto returned_at = Clock::now();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "stopped");
  // Has to come before stopped_at is read, which the other thread writes. returned_at is taken
  // earlier, so the join doesn't count towards the time.
  stopper.join();
  const auto took = returned_at - stopped_at;
  std::printf("a 10 MiB request the server does not read: returned %.1f ms after the stop\n",
              std::chrono::duration<double, std::milli>(took).count());
  EXPECT_LT(took, std::chrono::seconds(5));

  for (const bool stoppable : {false, true}) {
    // Lives as long as the request: a token whose source is gone can no longer be stopped and
    // would be no different from the empty token of the other round.
    std::stop_source never;
    const http::Limits limits{.timeout = std::chrono::milliseconds(300),
                              .stop = stoppable ? never.get_token() : std::stop_token()};
    const auto t1 = Clock::now();
    a = http::request(e, "POST", "/held", token, body, limits);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "no complete answer within 300 ms");
    EXPECT_LT(Clock::now() - t1, std::chrono::seconds(5));
  }

  std::stop_source never;
  a = http::request(e, "POST", "/echo", token, body, {.stop = never.get_token()});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::write(a->reply), R"({"ok":true})");
  const auto seen = server.seen();
  // One request stopped, two timed out and the echo make four, so the server lists the unread ones
  // too and the echo is at index 3.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_SECRET_EQ(seen[3].authorization, "Bearer " + token);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two bodies of 5 MiB.
  EXPECT_TRUE(seen[3].body == json::write(body)) << "the body differs";
}

}  // namespace
