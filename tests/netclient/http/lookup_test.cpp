// The name lookup of `Stream::connect`: names and addresses still resolve,
// and a lookup that a DNS server never answers (the resolver would wait
// timeout × attempts, 15 s here) ends promptly on a stop or at the
// connect's deadline.
//
// The server that never answers is real: http_lookup_child takes network
// and mount namespaces of its own (and a user namespace when not root),
// brings up its loopback, binds a UDP socket on 127.0.0.1:53 that never
// reads, and mounts a resolv.conf naming it over the system's. Those tests
// are skipped where the system refuses namespaces.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "netclient/http/endpoint.hpp"
#include "netclient/http/stream.hpp"
#include "tests/netclient/http/peer_support.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/run_command.hpp"

namespace {

using namespace std::chrono_literals;

// Runs http_lookup_child in `mode`; its "key: value" lines.
std::map<std::string, std::string> child(const std::string& mode) {
  const auto [out, status] = test_support::run(std::string(ZELK_LOOKUP_CHILD) + " " + mode);
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (const auto colon = line.find(": "); colon != std::string::npos) {
      lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  return lines;
}

// ThreadSanitizer's builds look names up in place, as blocking as
// getaddrinfo is: its runtime cannot follow glibc's lookup threads.
#if defined(__SANITIZE_THREAD__)
constexpr bool kLookupsBlock = true;
#elif defined(__has_feature)
constexpr bool kLookupsBlock = __has_feature(thread_sanitizer);
#else
constexpr bool kLookupsBlock = false;
#endif
#define SKIP_WHERE_LOOKUPS_BLOCK() \
  if (kLookupsBlock) GTEST_SKIP() << "ThreadSanitizer's builds look names up in place"

double number(const std::string& text) { return text.empty() ? -1 : std::strtod(text.c_str(), nullptr); }

// A lookup that DNS never answers, stopped 100 ms in: the connect returns
// with the stop's outcome well within the resolver's own 15 s. Then a name
// from the hosts file still resolves while glibc is still busy with the
// abandoned one.
TEST(Lookup, AStopEndsALookupThatGetsNoAnswer) {
  SKIP_WHERE_LOOKUPS_BLOCK();
  auto r = child("stop");
  if (r.contains("skip")) GTEST_SKIP() << "no namespaces here: " << r["skip"];
  EXPECT_EQ(r["error"], "can't resolve zelk-test.invalid: Operation canceled");
  const double after_stop = number(r["after_stop_ms"]);
  EXPECT_GE(after_stop, 0);
  EXPECT_LT(after_stop, 2000) << "ms from the stop request to the return";
  EXPECT_EQ(r["localhost"], "connected");
  std::printf("from the stop request to the return: %.1f ms\n", after_stop);
}

// The connect's timeout bounds the lookup as it bounds the connection.
TEST(Lookup, TheDeadlineEndsALookupThatGetsNoAnswer) {
  SKIP_WHERE_LOOKUPS_BLOCK();
  auto r = child("deadline");
  if (r.contains("skip")) GTEST_SKIP() << "no namespaces here: " << r["skip"];
  EXPECT_EQ(r["error"], "can't resolve zelk-test.invalid: timed out");
  const double took = number(r["took_ms"]);
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 3000) << "ms from the start to the return";
}

// The thread glibc starts for a lookup idles on after it: it must not pass
// for the network thread that started it, which the library's end has
// joined.
TEST(Lookup, GlibcsLookupThreadIsNotNamedLikeTheCaller) {
  SKIP_WHERE_LOOKUPS_BLOCK();
  auto r = child("names");
  EXPECT_EQ(r["localhost"], "connected");
  EXPECT_EQ(r["threads"].find("zelk-net"), std::string::npos) << r["threads"];
}

// A name from the hosts file and numeric addresses, with and without a stop
// token.
TEST(Lookup, NamesAndAddressesResolve) {
  const auto listener = test_support::listen_loopback();
  ASSERT_GE(listener.fd, 0);
  const std::string port = std::to_string(listener.port);
  std::stop_source never;
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    for (const bool stoppable : {false, true}) {
      SCOPED_TRACE(host + (stoppable ? " with a stop token" : ""));
      auto s = http::Stream::connect(peer::endpoint("http://" + host + ":" + port), 10s,
                                     stoppable ? never.get_token() : std::stop_token());
      ASSERT_TRUE(s) << s.error();
      EXPECT_GE(s->tcp(), 0);
    }
  }
  ::close(listener.fd);
}

// An IPv6 literal resolves; its brackets are not part of the address.
TEST(Lookup, Ipv6LiteralsResolve) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  auto s = http::Stream::connect(peer::endpoint("http://[::1]:" + std::to_string(ntohs(a.sin6_port))), 10s,
                                 std::stop_source().get_token());
  EXPECT_TRUE(s) << s.error();
  ::close(fd);
}

}  // namespace
