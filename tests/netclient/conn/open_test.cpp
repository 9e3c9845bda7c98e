// A network thread the system refuses ends the connection, not the game: the
// connection's one event is Failed, naming the cause with the system's text,
// and letting go of it afterwards is safe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "netclient/conn/connection.hpp"
#include "tests/support/starve_threads.hpp"

namespace {

TEST(ConnectionDeathTest, ARefusedNetworkThreadFailsTheConnection) {
  if (!test_support::kCanStarveThreads) GTEST_SKIP() << "not under the sanitizers";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto report = [] {
    if (!test_support::starve_threads()) std::_Exit(3);
    conn::Config config;
    config.url = "http://127.0.0.1:9";
    std::string said = "[no event]";
    {
      auto c = conn::Connection::open(config);
      if (auto e = c.poll()) {
        const auto* failed = std::get_if<conn::event::Failed>(&*e);
        said = failed ? "[failed: " + failed->text + "]" : "[another event]";
      }
      if (c.poll()) said += " [more]";
      c.send(conn::Frame{});
    }
    std::fprintf(stderr, "%s\n", said.c_str());
    std::_Exit(0);
  };
  EXPECT_EXIT(report(), testing::ExitedWithCode(0), "^\\[failed: spawn the network thread: [A-Za-z][^]]+\\]\n$");
}

}  // namespace
