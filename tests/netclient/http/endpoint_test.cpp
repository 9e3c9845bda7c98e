#include <string>
#include <tuple>

#include <fmt/format.h>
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
      {"http://[::1]:2567", "[::1]", "", 2567, false},
      {"https://[::1]", "[::1]", "", 443, true},
      {"http://[fe80::1:2]:9/base", "[fe80::1:2]", "/base", 9, false},
      {"http://[::ffff:192.0.2.1]", "[::ffff:192.0.2.1]", "", 80, false},
      {"http://[::1]/a:b", "[::1]", "/a:b", 80, false},
      {"http://192.0.2.1:2567", "192.0.2.1", "", 2567, false},
      {"http://my_host-2.Example.ORG", "my_host-2.Example.ORG", "", 80, false},
      // Schemes are case-insensitive.
      {"HTTP://host", "host", "", 80, false},
      {"Https://host:8443", "host", "", 8443, true},
      {"hTTpS://[::1]/x", "[::1]", "/x", 443, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto e = http::Endpoint::parse(c.url);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->prefix, c.prefix);
    EXPECT_EQ(e->port, c.port);
    EXPECT_EQ(e->tls, c.tls);
    // Written back from its parts, as the room's address is, it reads the same.
    const auto again = http::Endpoint::parse(fmt::format("{}://{}:{}{}", e->tls ? "https" : "http", e->host,
                                                         e->port, e->prefix));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(std::tie(again->host, again->prefix, again->port, again->tls),
              std::tie(e->host, e->prefix, e->port, e->tls));
  }
}

TEST(Endpoint, RefusesBadAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://host", "not an http(s) URL: ftp://host"},
      {"HTTPX://host", "not an http(s) URL: HTTPX://host"},
      {"host:80", "not an http(s) URL: host:80"},
      {"http:/host", "not an http(s) URL: http:/host"},
      {"", "not an http(s) URL: "},
      // Nowhere to connect to.
      {"http://", "no host in URL: http://"},
      {"https://", "no host in URL: https://"},
      {"http://:80", "no host in URL: http://:80"},
      {"http://:", "no host in URL: http://:"},
      {"http:///path", "no host in URL: http:///path"},
      {"http://[]:80", "no host in URL: http://[]:80"},
      {"http://[::1", "unclosed IPv6 bracket in URL: http://[::1"},
      {"http://[::1:80/x]", "unclosed IPv6 bracket in URL: http://[::1:80/x]"},
      // What no resolver finds: a colon left of the port, stray brackets,
      // an IPv6 address without its brackets, bytes of another alphabet.
      {"http://a:b:82/x", "bad host in URL: http://a:b:82/x"},
      {"http://::1", "bad host in URL: http://::1"},
      {"http://h]:80", "bad host in URL: http://h]:80"},
      {"http://h[::1]", "bad host in URL: http://h[::1]"},
      {"http://a,b", "bad host in URL: http://a,b"},
      {"http://h%41", "bad host in URL: http://h%41"},
      {"http://b\xc3\xbc" "cher.example", "bad host in URL: http://b\xc3\xbc" "cher.example"},
      {"http://[::g]", "bad host in URL: http://[::g]"},
      {"http://[192.0.2.1]", "bad host in URL: http://[192.0.2.1]"},
      // The paths and queries the client appends would land in them; what
      // follows the mark is not quoted (a token may be written there).
      {"http://h:9?q=1", "query or fragment in URL: http://h:9?***"},
      {"http://h:9#frag", "query or fragment in URL: http://h:9#***"},
      {"http://h/a?b=c", "query or fragment in URL: http://h/a?***"},
      {"http://h/a#", "query or fragment in URL: http://h/a#"},
      {"https://[::1]?token=t0k", "query or fragment in URL: https://[::1]?***"},
      {"http://?x", "query or fragment in URL: http://?***"},
      {"http://host:", "bad port in http://host:"},
      {"http://host:99999", "bad port in http://host:99999"},
      // Nothing is reached at port 0: it only asks a listener for any port.
      {"http://host:0", "bad port in http://host:0"},
      {"http://[::1]:00/x", "bad port in http://[::1]:00/x"},
      {"http://host:65536/x", "bad port in http://host:65536/x"},
      {"http://host:8a", "bad port in http://host:8a"},
      {"http://host:+", "bad port in http://host:+"},
      {"http://host:-1", "bad port in http://host:-1"},
      {"http://[::1]x", "bad port in http://[::1]x"},
      {"http://[::1]:", "bad port in http://[::1]:"},
      // Bytes that would act on a terminal are escaped wherever the
      // address is quoted: a C1 control before the mark or in the port.
      {"http://h/a\xc2\x9b?q=1", "query or fragment in URL: http://h/a\\xc2\\x9b?***"},
      {"http://host:8\xc2\x9b", "bad port in http://host:8\\xc2\\x9b"},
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
    ASSERT_FALSE(e) << e->host;
    EXPECT_EQ(e.error(), error);
    EXPECT_EQ(e.error().find("t0k"), std::string::npos);
  }
}

// The host as the resolver would read it: a name by the host-name rule, an
// IPv4 address in its plain dotted form, or an IPv6 address in brackets.
// Anything else is refused here rather than sent to a lookup, which would
// read "127.1" as 127.0.0.1 or ask a name server about "a..b".
TEST(Endpoint, HostShapes) {
  const std::string label63(63, 'a');
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::string accepted[] = {
      "localhost", "a", "A-1.example", "my_host-2.Example.ORG", "xn--bcher-kva.example", "3com.example",
      "1x", "127.0.0.1x", "0xg", "example.com.", label63, label63 + ".example", name253, name253 + ".",
      "0.0.0.0", "192.0.2.1", "255.255.255.255", "10.0.0.100",
      "[::1]", "[::]", "[FE80::1:2]", "[1:2:3:4:5:6:7:8]", "[::ffff:192.0.2.1]", "[64:ff9b::192.0.2.1]",
  };
  for (const std::string& host : accepted) {
    SCOPED_TRACE(host);
    auto e = http::Endpoint::parse("http://" + host + ":2567/x");
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->host, host);
    EXPECT_EQ(e->port, 2567);
    EXPECT_EQ(e->prefix, "/x");
  }
  const std::string refused[] = {
      // Empty labels, hyphens at a label's ends, labels and names too long.
      "a..b", ".a", "a..", ".", "..", "-bad-.com", "bad-.com", "a.-b", "-", "a.b-",
      std::string(64, 'a'), label63 + "." + std::string(64, 'c'), name253 + "c", name253 + "..",
      // Numbers that are not a plain dotted quad.
      "999.1.1.1", "256.0.0.1", "1.2.3.256", "127.1", "127.0.1", "2130706433", "0x7f.0.0.1", "0X7F000001",
      "127.0.0.0x1", "010.0.0.1", "10.0.0.010", "00.0.0.0", "1.2.3.4.5", "1.2.3.4.", "1.2.3.", "1.2..3",
      "a.123", "example.0x1f", "example.0x", "0x", "1234.1.1.1",
      // Brackets holding no IPv6 address.
      "[1:2:3]", "[::1::2]", "[1:2:3:4:5:6:7:8:9]", "[12345::1]", "[::1.2.3]", "[fe80::1%25eth0]", "[:]",
      "[" + std::string(60, '0') + "::1]",
  };
  for (const std::string& host : refused) {
    SCOPED_TRACE(host);
    const std::string url = "http://" + host + ":2567/x";
    auto e = http::Endpoint::parse(url);
    ASSERT_FALSE(e) << e->host;
    EXPECT_EQ(e.error(), "bad host in URL: " + url);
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
      // A password holding "?", "#" or "[" is still a password.
      {"http://ana:pw9?x@host/", "user name or password in URL: http://***@host/"},
      {"http://ana:pw9#@host", "user name or password in URL: http://***@host"},
      {"http://ana:[pw9@host", "user name or password in URL: http://***@host"},
      {"HTTP://ana:pw9@", "user name or password in URL: HTTP://***@"},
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
