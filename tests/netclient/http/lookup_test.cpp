// The name lookup of `Stream::connect`: names and addresses still resolve;
// a lookup that a DNS server never answers (the resolver would wait
// timeout × attempts, 15 s here) ends promptly on a stop or at the
// connect's deadline; lookups given up hold up no later one, and leave a
// bounded number of threads behind; and a library closed while one of its
// lookups still runs stays loaded for it.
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
#include <vector>

#include <gtest/gtest.h>

#include "netclient/http/endpoint.hpp"
#include "netclient/http/lookup.hpp"
#include "netclient/http/stream.hpp"
#include "tests/netclient/http/peer_support.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/refuse_threads.hpp"
#include "tests/support/run_command.hpp"

namespace {

using namespace std::chrono_literals;

// Runs http_lookup_child in a mode (the first of `args`); its "key: value"
// lines.
std::map<std::string, std::string> child(std::vector<std::string> args) {
  args.insert(args.begin(), ZELK_LOOKUP_CHILD);
  return test_support::program_lines(args);
}

using test_support::number;

// A lookup that DNS never answers, stopped 100 ms in: the connect returns
// with the stop's outcome well within the resolver's own 15 s. Then a name
// from the hosts file still resolves while the abandoned lookup runs on.
TEST(Lookup, AStopEndsALookupThatGetsNoAnswer) {
  auto r = child({"stop"});
  if (r.contains("skip")) GTEST_SKIP() << "no namespaces here: " << r["skip"];
  EXPECT_EQ(r["error"], "can't resolve zelk-test.invalid: Operation canceled");
  const double after_stop = number(r["after_stop_ms"]);
  EXPECT_GE(after_stop, 0);
  EXPECT_LT(after_stop, 2000) << "ms from the stop request to the return";
  EXPECT_EQ(r["localhost"], "connected");
  std::printf("from the stop request to the return: %.1f ms\n", after_stop);
}

// A lookup thread the system refuses is said as every refused thread of the
// library is, and an address still needs no thread; once threads come
// again, the name resolves.
TEST(Lookup, ARefusedLookupThreadIsSaidAsSuch) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  {
    const test_support::RefuseThreads refused(0, "zelk-lookup");
    const auto named = http::look_up("localhost", "80", deadline);
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error(), "failed to spawn thread: Resource temporarily unavailable");
    EXPECT_TRUE(http::look_up("127.0.0.1", "80", deadline));
  }
  EXPECT_TRUE(http::look_up("localhost", "80", deadline));
}

// The connect's timeout bounds the lookup as it bounds the connection.
TEST(Lookup, TheDeadlineEndsALookupThatGetsNoAnswer) {
  auto r = child({"deadline"});
  if (r.contains("skip")) GTEST_SKIP() << "no namespaces here: " << r["skip"];
  EXPECT_EQ(r["error"], "can't resolve zelk-test.invalid: timed out");
  const double took = number(r["took_ms"]);
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 3000) << "ms from the start to the return";
}

// A lookup's thread is joined once it has answered: after a lookup from a
// thread named like the library's network thread, no thread is left, neither
// one that could pass for the network thread nor the lookup's.
TEST(Lookup, AnAnsweredLookupLeavesNoThreadBehind) {
  auto r = child({"names"});
  EXPECT_EQ(r["localhost"], "connected");
  EXPECT_EQ(r["threads"].find("zelk-"), std::string::npos) << "threads left after the lookup: " << r["threads"];
}

// 40 lookups given up (20 at a deadline, of one name, as a script starting
// again and again against one server; 20 by a stop, of 20 names), each while
// the resolver waits on: a name from the hosts file then resolves at once,
// not after the 10 s of its deadline, as it would if the lookups given up
// held a queue that it waits in.
TEST(Lookup, LookupsGivenUpHoldUpNoLaterOne) {
  auto r = child({"abandoned", "40"});
  if (r.contains("skip")) GTEST_SKIP() << "no namespaces here: " << r["skip"];
  EXPECT_EQ(r["abandoned_errors"], "timed out | Operation canceled");
  EXPECT_EQ(r["lookup_threads"], "21") << "the 20 of one name share one lookup, the other 20 have one each";
  EXPECT_EQ(r["localhost"], "connected");
  const double took = number(r["localhost_ms"]);
  EXPECT_GE(took, 0);
  EXPECT_LT(took, 2000) << "ms for localhost after 40 lookups given up";
  std::printf("localhost after 40 lookups given up: %.1f ms\n", took);
}

// 1,000 lookups of one name given up, at a deadline and by a stop: one
// lookup thread runs for all of them, and the memory stays as it was.
TEST(Lookup, LookupsGivenUpAgainAndAgainStayBounded) {
  auto r = child({"bounded", "1000"});
  if (r.contains("skip")) GTEST_SKIP() << "no namespaces here: " << r["skip"];
  EXPECT_EQ(r["abandoned_errors"], "timed out | Operation canceled");
  EXPECT_EQ(r["lookup_threads"], "1");
  const double before = number(r["threads_before"]);
  const double after = number(r["threads_after"]);
  EXPECT_GE(before, 0);
  EXPECT_LE(after, before + 1) << "threads of the process besides the main one";
  const double rss_growth_kb = number(r["rss_after_kb"]) - number(r["rss_before_kb"]);
  EXPECT_LT(rss_growth_kb, 16 * 1024) << "KiB of resident memory gained";
  EXPECT_EQ(r["localhost"], "connected");
  std::printf("after 1,000 lookups given up: %.0f threads (%.0f before), resident memory %+.0f KiB\n", after,
              before, rss_growth_kb);
}

// A name asked again while a lookup of it given up earlier still runs waits
// for that lookup; when the resolver gives up on it, the later caller asks
// again (the resolver waits 1 s here) rather than taking a failure older
// than its question: 1.5 s, not 0.5 s.
TEST(Lookup, AFailureOlderThanTheQuestionIsAskedAgain) {
  auto r = child({"late-failure"});
  if (r.contains("skip")) GTEST_SKIP() << "no namespaces here: " << r["skip"];
  EXPECT_EQ(r["first"], "timed out");
  EXPECT_EQ(r["again"], "Temporary failure in name resolution");
  EXPECT_GE(number(r["again_ms"]), 900) << "ms: a resolver's whole wait, asked after the second question";
}

// As many names as lookups may run at once, each given up: one more name is
// refused at once with its own text (not after its 10 s), while a name whose
// lookup runs may still wait for it.
TEST(Lookup, DistinctNamesBeyondTheBoundAreRefused) {
  auto r = child({"cap"});
  if (r.contains("skip")) GTEST_SKIP() << "no namespaces here: " << r["skip"];
  EXPECT_EQ(r["abandoned_errors"], "timed out");
  EXPECT_EQ(r["lookup_threads"], std::to_string(http::kMaxLookups));
  EXPECT_EQ(r["one_more"], "too many name lookups waiting for an answer");
  const double took = number(r["one_more_ms"]);
  EXPECT_GE(took, 0);
  EXPECT_LT(took, 2000) << "ms to refuse one name more";
  EXPECT_EQ(r["first_again"], "timed out");
  std::printf("%zu lookups running: resident memory %+.0f KiB\n", http::kMaxLookups, number(r["rss_growth_kb"]));
}

// A library closed (as the engine closes the game's library at exit) while
// a lookup it gave up still waits for its DNS server stays loaded: the
// lookup's thread returns into its code a second later, and the process
// lives on. Without that the thread faults in the unmapped code.
TEST(Lookup, ClosingTheLibraryWhileALookupRunsKeepsItLoaded) {
  auto r = child({"unload-stuck", ZELK_LOOKUP_MODULE});
  if (r.contains("skip")) GTEST_SKIP() << "no namespaces here: " << r["skip"];
  EXPECT_EQ(r["error"], "can't resolve zelk-test.invalid: timed out");
  EXPECT_EQ(r["running"], "1");
  EXPECT_EQ(r["mapped"], "yes");
  EXPECT_EQ(r["lookup_threads"], "0") << "the resolver gives up after a second";
  EXPECT_EQ(r["survived"], "yes");
}

// With no lookup running, the library is unloaded when closed, as before.
TEST(Lookup, ClosingTheLibraryAfterItsLookupsEndedUnloadsIt) {
  auto r = child({"unload-done", ZELK_LOOKUP_MODULE});
  EXPECT_TRUE(r["error"].starts_with("can't reach localhost:9: ")) << r["error"];
  EXPECT_EQ(r["running"], "0");
  EXPECT_EQ(r["mapped"], "no");
  EXPECT_EQ(r["survived"], "yes");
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
