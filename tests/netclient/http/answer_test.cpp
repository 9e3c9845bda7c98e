// The request as it goes out and the answer as it comes back, in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "netclient/http/request.hpp"

namespace {

http::Endpoint endpoint(const char* url) {
  auto e = http::Endpoint::parse(url);
  EXPECT_TRUE(e) << e.error();
  return e.value_or(http::Endpoint{});
}

TEST(RequestBytes, FollowTheTemplates) {
  const auto e = endpoint("http://example.test:2567/base/");
  EXPECT_EQ(http::request_bytes(e, "GET", "/api/me", std::string("tok"), ""),
            "GET /base/api/me HTTP/1.1\r\nHost: example.test\r\nAccept: application/json\r\nConnection: close\r\n"
            "User-Agent: zelk-native\r\nAuthorization: Bearer tok\r\n\r\n");
  EXPECT_EQ(http::request_bytes(e, "POST", "/api/worlds", std::nullopt, ""),
            "POST /base/api/worlds HTTP/1.1\r\nHost: example.test\r\nAccept: application/json\r\nConnection: close\r\n"
            "User-Agent: zelk-native\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(http::request_bytes(e, "POST", "/x", std::nullopt, "{\"a\":\"\xc3\xa9\"}"),
            "POST /base/x HTTP/1.1\r\nHost: example.test\r\nAccept: application/json\r\nConnection: close\r\n"
            "User-Agent: zelk-native\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n"
            "{\"a\":\"\xc3\xa9\"}");
}

TEST(RequestBytes, RefuseWhatWouldChangeTheRequest) {
  EXPECT_TRUE(http::check_request("GET", "/matchmake/joinOrCreate/world", std::string("abc.DEF-123_~")));
  EXPECT_TRUE(http::check_request("POST", "/p?a=%20b", std::nullopt));

  const std::tuple<std::string, std::string, std::optional<std::string>, std::string> bad[] = {
      {"GE T", "/", std::nullopt, "bad request method: GE T"},
      {"", "/", std::nullopt, "bad request method: "},
      {"GET\r\n", "/", std::nullopt, "bad request method: GET\\x0d\\x0a"},
      {"GET", "/a b", std::nullopt, "bad request path: /a b"},
      {"GET", "/a\r\nX: y", std::nullopt, "bad request path: /a\\x0d\\x0aX: y"},
      {"GET", "/", std::string("secret\r\nX-Evil: 1"), "bad token"},
      {"GET", "/", std::string("secret token"), "bad token"},
  };
  for (const auto& [method, path, token, error] : bad) {
    SCOPED_TRACE(error);
    auto ok = http::check_request(method, path, token);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), error);
  }
}

struct AnswerCase {
  const char* name;
  std::string bytes;
  std::optional<uint16_t> status;  // none: an error
  std::string expect;              // the reply as JSON text, or the error
};

TEST(ReadAnswer, Table) {
  const AnswerCase cases[] = {
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, "null"},
      {"json", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"token\":\"t\",\"name\":\"Ana\"}", 200,
       R"({"token":"t","name":"Ana"})"},
      {"error status is no error", "HTTP/1.1 401 Unauthorized\r\n\r\n{\"error\":\"no\"}", 401, R"({"error":"no"})"},
      {"not json", "HTTP/1.1 200 OK\r\n\r\n<html></html>", 200, "null"},
      {"json with trailing bytes", "HTTP/1.1 200 OK\r\n\r\n{} x", 200, "null"},
      {"plus sign", "HTTP/1.0 +200 OK\r\n\r\n1", 200, "1"},
      {"bare status", "HTTP/1.1 503\r\n\r\n", 503, "null"},
      {"invalid utf-8 in head", "HTTP/1.1 200 \xff\xfe\r\nX: \xc3\r\n\r\ntrue", 200, "true"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: gzip, Chunked\r\n\r\n5\r\n\"Wiki\r\n6;x=1\r\npedia\"\r\n0\r\n\r\n", 200,
       R"("Wikipedia")"},
      {"chunked word elsewhere", "HTTP/1.1 200 OK\r\nX-Note: chunked\r\n\r\n4\r\nWiki", 200, "null"},
      {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4", std::nullopt, "bad chunk"},
      {"truncated chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi", std::nullopt,
       "truncated chunk"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", std::nullopt,
       "bad chunk size"},
      {"empty", "", std::nullopt, "no HTTP header in the answer"},
      {"no empty line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n{}", std::nullopt, "no HTTP header in the answer"},
      {"bare line feeds", "HTTP/1.1 200 OK\n\n{}", std::nullopt, "no HTTP header in the answer"},
      {"no status", "HTTP/1.1\r\n\r\n{}", std::nullopt, "bad status line"},
      {"word status", "HTTP/1.1 OK 200\r\n\r\n", std::nullopt, "bad status line"},
      {"status too large", "HTTP/1.1 70000 X\r\n\r\n", std::nullopt, "bad status line"},
      {"negative status", "HTTP/1.1 -1 X\r\n\r\n", std::nullopt, "bad status line"},
      {"empty head", "\r\n\r\n", std::nullopt, "bad status line"},
      {"content length ends the body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}{\"more\"", 200, "{}"},
      {"content length twice, agreeing", "HTTP/1.1 200 OK\r\ncontent-length:1\r\nCONTENT-LENGTH:  1 \r\n\r\n7", 200,
       "7"},
      {"content length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n{}", 200, "null"},
      {"chunked wins over a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 200, "{}"},
      {"content lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n{}",
       std::nullopt, "bad Content-Length"},
      {"content length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n{}", std::nullopt,
       "bad Content-Length"},
      {"content length past 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n{}",
       std::nullopt, "bad Content-Length"},
      {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{}", std::nullopt,
       "answer body ended after 2 of 5 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = http::read_answer(c.bytes);
    if (!c.status) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error(), c.expect);
      continue;
    }
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->status, *c.status);
    EXPECT_EQ(json::write(a->reply), c.expect);
  }
}

TEST(Dechunk, Table) {
  const std::pair<std::string, std::string> good[] = {
      {"4\r\nWiki\r\n5;x=1\r\npedia\r\n0\r\n\r\n", "Wikipedia"},
      {"0\r\n", ""},
      {" 4 ; name=value \r\nWiki\r\n0\r\n", "Wiki"},
      {"+A\r\n0123456789\r\n0\r\ntrailer: ignored\r\n\r\n", "0123456789"},
      {"4\r\nWikiXY0\r\n", "Wiki"},  // the two closing bytes are not compared
      {"2\r\n\r\n\r\n0\r\n", "\r\n"},
  };
  for (const auto& [in, out] : good) {
    SCOPED_TRACE(in);
    auto d = http::dechunk(in);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, out);
  }
  const std::pair<std::string, std::string> bad[] = {
      {"", "bad chunk"},
      {"4", "bad chunk"},
      {"4\r\nWiki\r\n", "bad chunk"},  // no last chunk
      {"zz\r\n", "bad chunk size"},
      {"\r\n", "bad chunk size"},
      {";x\r\n", "bad chunk size"},
      {"-4\r\nWiki\r\n", "bad chunk size"},
      {"0x4\r\nWiki\r\n", "bad chunk size"},
      {"10000000000000000\r\n", "bad chunk size"},
      {"4\r\nWi", "truncated chunk"},
      {"4\r\nWiki", "truncated chunk"},
      {"4\r\nWiki\r", "truncated chunk"},
      {"ffffffffffffffff\r\nab\r\n", "truncated chunk"},
      {"fffffffffffffffe\r\n", "truncated chunk"},
  };
  for (const auto& [in, error] : bad) {
    SCOPED_TRACE(in);
    auto d = http::dechunk(in);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), error);
  }
}

// Where a chunked body ends, however its bytes arrive: all at once, byte
// by byte, or in pieces that cut every line and line end.
TEST(ChunkedEnd, EndsAfterTheLastChunkAndItsTrailer) {
  struct Case {
    std::string body;  // the whole body; anything after it is not the body's
    std::string after;
  };
  const Case cases[] = {
      {"4\r\nWiki\r\n5;x=1\r\npedia\r\n0\r\n\r\n", ""},
      {"0\r\n\r\n", ""},
      {"0\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"},  // a server that says more
      {"1A;name=\"v\"\r\n" + std::string(26, 'x') + "\r\n0\r\nX-Sum: 12\r\nX-Other: \r\n\r\n", "junk"},
      {"2\r\n\r\n\r\n0\r\n\r\n", ""},          // data that looks like line ends
      {"3\r\n0\r\n\r\n0\r\n\r\n", ""},        // ... and like a last chunk
      {"4\r\nWikiXY0\r\n\r\n", ""},                 // the two closing bytes are not compared
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string all = c.body + c.after;
    for (const std::size_t step : {all.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
      SCOPED_TRACE(step);
      http::ChunkedEnd scan;
      std::optional<std::size_t> end;
      std::size_t got = 0;
      while (!end && got < all.size()) {
        got = std::min(all.size(), got + step);
        auto r = scan.scan(std::string_view(all).substr(0, got));
        ASSERT_TRUE(r) << r.error();
        end = *r;
        // Never before the body's last byte is in.
        if (got < c.body.size()) {
          EXPECT_FALSE(end) << "at " << got;
        }
      }
      ASSERT_TRUE(end);
      EXPECT_EQ(*end, c.body.size());
      EXPECT_TRUE(http::dechunk(all.substr(0, *end))) << "what the scan takes decodes";
    }
  }
  // Not yet: no last chunk, no empty line after the trailer, data short.
  for (const char* part : {"4\r\nWiki\r\n", "0\r\n", "0\r\nX: 1\r\n", "0\r\n\r", "5\r\nWiki\r\n"}) {
    http::ChunkedEnd scan;
    auto r = scan.scan(part);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r) << part;
  }
  // A huge size only waits (the answer's limit ends it).
  http::ChunkedEnd huge;
  auto r = huge.scan("ffffffffffffffff\r\nab\r\n0\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  for (const char* bad : {"zz\r\n", "\r\n", "4\r\nWiki\r\n-1\r\n", "10000000000000000\r\n"}) {
    http::ChunkedEnd scan;
    auto e = scan.scan(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error(), "bad chunk size");
  }
}

}  // namespace
