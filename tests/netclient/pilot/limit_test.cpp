// The autopilot's route under a lasting address-space limit: a route that
// one processor plans under the limit comes the same on four and twelve,
// every time, alone and in a session with the test room server. Each run
// is a child process of its own (pilot_limit_child), with the limit set
// before the work starts.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/sanitized.hpp"
#include "tests/support/test_server.hpp"

namespace {

using test_support::kSanitized;

std::string child(const std::string& args) { return test_support::shell_quote(ZELK_LIMIT_CHILD) + " " + args; }

// The showcase world of the test room server: level 7, with rivers.
constexpr const char* kShowcase = "0x80012345 7";

std::string route_without_limit() {
  auto lines = test_support::child_lines(child(std::string("route ") + kShowcase + " 1 0"));
  EXPECT_EQ(lines["legs"], "21");
  return lines["digest"];
}

void expect_route(const std::string& command, const std::string& reference) {
  const test_support::Report r = test_support::run_report(command);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.lines.count("legs") ? r.lines.at("legs") : "", "21") << r.out;
  EXPECT_EQ(r.lines.count("digest") ? r.lines.at("digest") : "", reference) << r.out;
}

// 24 MB: the world and the route of one processor fit with about two
// megabytes to spare; twelve searching at once ran short every time.
TEST(RouteUnderALimit, TheRouteOneProcessorPlansComesTheSameOnTwelve) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
  const std::string reference = route_without_limit();
  ASSERT_EQ(reference.size(), 16u);
  for (const char* processors : {"1", "4", "12", "12", "12"}) {
    SCOPED_TRACE(std::string(processors) + " processors");
    expect_route(child(std::string("route ") + kShowcase + " " + processors + " 24000000"), reference);
  }
}

// A whole session under 38 MB, as zelk-session plans its route once joined:
// on one processor the route came every time, on twelve never.
TEST(RouteUnderALimit, ASessionsRouteOnTwelveProcessorsUnderThirtyEightMegabytes) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  test_support::TestServer server({.scenario = "showcase"});
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string reference = route_without_limit();
  for (const char* processors : {"1", "12", "12", "12"}) {
    SCOPED_TRACE(std::string(processors) + " processors");
    expect_route(child("session '" + server.url() + "' " + processors + " 38000000 20"), reference);
  }
}

}  // namespace
