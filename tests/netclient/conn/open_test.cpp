// A network thread the system refuses ends the connection, not the game: the
// connection's one event is its loss for memory (a thread the system cannot
// give now is a shortage the session comes back from), and letting go of it
// afterwards is safe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "netclient/conn/connection.hpp"
#include "tests/support/starve_threads.hpp"

namespace {

TEST(ConnectionDeathTest, ARefusedNetworkThreadEndsTheConnectionAsALoss) {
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
        const auto* closed = std::get_if<conn::event::Closed>(&*e);
        said = closed && closed->for_memory ? "[lost: " + std::to_string(closed->code) + " " + closed->reason + "]"
                                            : "[another event]";
      }
      if (c.poll()) said += " [more]";
      c.send(conn::Frame{});
    }
    std::fprintf(stderr, "%s\n", said.c_str());
    std::_Exit(0);
  };
  EXPECT_EXIT(report(), testing::ExitedWithCode(0), "^\\[lost: 1006 out of memory\\]\n$");
}

}  // namespace
