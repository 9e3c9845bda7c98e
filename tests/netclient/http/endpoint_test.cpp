#include <gtest/gtest.h>

#include "netclient/http/endpoint.hpp"

namespace {

struct ParseCase {
  const char* url;
  const char* host;
  const char* prefix;
  uint16_t port;
  bool tls;
};

TEST(Endpoint, ParsesAddresses) {
  const ParseCase cases[] = {
      {"http://host", "host", "", 80, false},
      {"https://host", "host", "", 443, true},
      {"https://host:8443/api/", "host", "/api", 8443, true},
      {"http://host/", "host", "", 80, false},
      {"http://host//a//b///", "host", "//a//b", 80, false},
      {"http://host:+81", "host", "", 81, false},
      {"http://host:65535", "host", "", 65535, false},
      {"http://host:0", "host", "", 0, false},
      {"http://a:b:82/x", "a:b", "/x", 82, false},  // the port follows the last colon
      {"http://:83", "", "", 83, false},            // an empty host is accepted
      {"http://", "", "", 80, false},
      {"http://[::1]:2567", "[::1]", "", 2567, false},
      {"https://[::1]", "[::1]", "", 443, true},
      {"http://[fe80::1:2]:9/base", "[fe80::1:2]", "/base", 9, false},
      {"http://h/a?b=c", "h", "/a?b=c", 80, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto e = http::Endpoint::parse(c.url);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->prefix, c.prefix);
    EXPECT_EQ(e->port, c.port);
    EXPECT_EQ(e->tls, c.tls);
  }
}

TEST(Endpoint, RefusesBadAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://host", "not an http(s) URL: ftp://host"},
      {"HTTP://host", "not an http(s) URL: HTTP://host"},
      {"host:80", "not an http(s) URL: host:80"},
      {"http:/host", "not an http(s) URL: http:/host"},
      {"http://host:", "bad port in http://host:"},
      {"http://host:99999", "bad port in http://host:99999"},
      {"http://host:65536/x", "bad port in http://host:65536/x"},
      {"http://host:8a", "bad port in http://host:8a"},
      {"http://host:+", "bad port in http://host:+"},
      {"http://host:-1", "bad port in http://host:-1"},
      {"http://[::1]x", "bad port in http://[::1]x"},
      {"http://[::1]:", "bad port in http://[::1]:"},
      // Nothing in the address may end a header line or the request line.
      {"http://host/a b", "bad character in URL: http://host/a b"},
      {std::string("http://host\r\nX-Evil: 1"), "bad character in URL: http://host\\x0d\\x0aX-Evil: 1"},
      {std::string("http://ho\tst"), "bad character in URL: http://ho\\x09st"},
      {std::string("http://host/\x7f"), "bad character in URL: http://host/\\x7f"},
      {std::string("http://host/a\0b", 15), "bad character in URL: http://host/a\\x00b"},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    auto e = http::Endpoint::parse(url);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), error);
  }
}

// A password written into the address is refused and never quoted back,
// whatever else is wrong with the address; "@" further on is a path.
TEST(Endpoint, RefusesCredentialsWithoutQuotingThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://ana:pw9@127.0.0.1:2567/", "user name or password in URL: http://***@127.0.0.1:2567/"},
      {"https://ana:pw9@host", "user name or password in URL: https://***@host"},
      {"http://ana@host/a", "user name or password in URL: http://***@host/a"},
      {"http://a@b:pw9@host:8a/x@y", "user name or password in URL: http://***@host:8a/x@y"},
      {"http://ana:pw9@[::1]:2567", "user name or password in URL: http://***@[::1]:2567"},
      {"ana:pw9@host:2567", "not an http(s) URL: ***@host:2567"},
      {"ftp://ana:pw9@host/", "not an http(s) URL: ftp://***@host/"},
      {"http://ana:pw9@ho st/", "bad character in URL: http://***@ho st/"},
      {std::string("http://ana:pw9\n@host/"), "bad character in URL: http://***@host/"},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(error);
    auto e = http::Endpoint::parse(url);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), error);
    EXPECT_EQ(e.error().find("pw9"), std::string::npos);
  }
  auto e = http::Endpoint::parse("http://host:2567/users/@ana");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->host, "host");
  EXPECT_EQ(e->prefix, "/users/@ana");
}

TEST(Endpoint, BuildsTheRoomAddress) {
  auto e = http::Endpoint::parse("https://h/base");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ws_url("/p/r?sessionId=s"), "wss://h:443/base/p/r?sessionId=s");
  e = http::Endpoint::parse("http://127.0.0.1:2567/");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ws_url("/p1/r1?sessionId=abc"), "ws://127.0.0.1:2567/p1/r1?sessionId=abc");
  e = http::Endpoint::parse("http://[::1]:2567");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ws_url("/x"), "ws://[::1]:2567/x");
  EXPECT_EQ(e->bare_host(), "::1");
}

TEST(Endpoint, EncodesComponentsExceptUnreservedCharacters) {
  EXPECT_EQ(http::encode_component("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(http::encode_component("s1x7Yq"), "s1x7Yq");
  EXPECT_EQ(http::encode_component("a b/c?d&e=f#g%"), "a%20b%2Fc%3Fd%26e%3Df%23g%25");
  EXPECT_EQ(http::encode_component("\r\n"), "%0D%0A");
  EXPECT_EQ(http::encode_component("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(http::encode_component(""), "");
}

}  // namespace
