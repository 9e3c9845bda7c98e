// TLS against the local test server: certificates made for the test by
// the openssl command, the client trusting the test authority through
// SSL_CERT_FILE.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/http/request.hpp"
#include "netclient/http/stream.hpp"
#include "tests/netclient/http/peer_support.hpp"

namespace {

using namespace std::chrono_literals;

// A failed request is recorded by EXPECT_TRUE and then replaced with a default Answer, so a caller
// can read status or reply without dereferencing an error and the test runs on.
http::Answer get_ok(const std::string& url, const char* path) {
  auto a = http::request(peer::endpoint(url), "GET", path, std::nullopt, std::nullopt);
  EXPECT_TRUE(a) << url << ": " << a.error();
  return a.value_or(http::Answer{});
}

TEST(TlsPeer, TrustedAuthorityAndRightNamePass) {
  START_SERVER(server, {.scenario = R"({"replies": {"GET /big": {"json": [1, 2], "pad": 600000}}})", .tls = true});
  EXPECT_EQ(get_ok(server.url(), "/api/health").status, 200);
  // The certificate also names the loopback address.
  EXPECT_EQ(get_ok(server.url("127.0.0.1"), "/api/health").status, 200);
  // An answer over many records.
  EXPECT_EQ(json::write(get_ok(server.url(), "/big").reply), "[1,2]");

  // Connecting a bare stream opens the TLS session but sends no HTTP request, so it must not add
  // to the count below.
  auto stream = http::Stream::connect(peer::endpoint(server.url()), 5s);
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_TRUE(stream->is_tls());
  EXPECT_GE(stream->tcp(), 0);

  const auto sent = peer::requests(server);
  // Three get_ok calls, three requests: two to /api/health and one to /big.
  ASSERT_EQ(sent.size(), 3u);
  // The prefix fixes the order too: Host comes right after the request line and carries the name
  // without a port.
  EXPECT_TRUE(sent[0].starts_with("GET /api/health HTTP/1.1\r\nHost: localhost\r\n")) << sent[0];
}

// The network thread and the health threads share one TLS context.
TEST(TlsPeer, ThreadsConnectAtOnce) {
  START_SERVER(server, {.tls = true});
  const auto e = peer::endpoint(server.url());
  std::atomic<int> ok{0};
  {
    // The vector's own block makes the jthreads join at its end, before ok is read and while e and
    // ok still exist.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        for (int j = 0; j < 3; ++j) {
          auto a = http::request(e, "GET", "/api/health", std::nullopt, std::nullopt);
          // A failed request only leaves the count short: 4 threads of 3 requests must give
          // exactly 12.
          if (a && a->status == 200) ++ok;
        }
      });
    }
  }
  EXPECT_EQ(ok.load(), 12);
}

TEST(TlsPeer, UntrustedAuthorityFails) {
  START_SERVER(server, {.tls = true, .cert = "untrusted"});
  auto a = http::request(peer::endpoint(server.url()), "GET", "/api/health", std::nullopt, std::nullopt);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().starts_with("TLS to localhost: certificate verify failed: ")) << a.error();
  // An empty record shows that the client gave up during the handshake, before any of its request
  // was sent.
  EXPECT_TRUE(peer::requests(server).empty());
}

TEST(TlsPeer, WrongNameFails) {
  START_SERVER(server, {.tls = true, .cert = "wrongname"});
  auto a = http::request(peer::endpoint(server.url()), "GET", "/api/health", std::nullopt, std::nullopt);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "TLS to localhost: certificate verify failed: hostname mismatch");
  // The same certificate is now checked against an address instead of a host name, which OpenSSL
  // reports with a different reason.
  a = http::request(peer::endpoint(server.url("127.0.0.1")), "GET", "/api/health", std::nullopt, std::nullopt);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "TLS to 127.0.0.1: certificate verify failed: IP address mismatch");
  EXPECT_TRUE(peer::requests(server).empty());
}

TEST(TlsPeer, PlainServerAndSlowAnswersEndWithTexts) {
  {
    START_SERVER(plain, {});
    // The https URL is built by hand so that the client starts a TLS handshake with a server that
    // speaks plain HTTP. Only the prefix is checked, so the reason after it may vary.
    auto a = http::request(peer::endpoint("https://localhost:" + std::to_string(plain.port())), "GET", "/",
                           std::nullopt, std::nullopt, {.timeout = 500ms});
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().starts_with("TLS to localhost: ")) << a.error();
  }
  START_SERVER(server, {.scenario = R"({"replies": {"GET /trickle": {"json": {}, "trickle_ms": 20}}})", .tls = true});
  // The timeout must bound the whole answer: waits of 20 ms between pieces would never reach 300
  // ms if each read had its own limit.
  auto a = http::request(peer::endpoint(server.url()), "GET", "/trickle", std::nullopt, std::nullopt,
                         {.timeout = 300ms});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "no complete answer within 300 ms");
}

}  // namespace
