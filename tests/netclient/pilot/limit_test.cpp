// The autopilot's route under a lasting address-space limit: a route that
// one processor plans under the limit comes the same on four and twelve,
// every time, alone and in a session with the test room server. Each run
// is a child process of its own (session_limit_child), with the limit set
// before the work starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_command.hpp"
#include "tests/support/sanitized.hpp"
#include "tests/support/test_server.hpp"

namespace {

using test_support::kSanitized;

// session_limit_child with `args`.
std::vector<std::string> child(std::vector<std::string> args) {
  args.insert(args.begin(), ZELK_LIMIT_CHILD);
  return args;
}

// The showcase world of the test room server: level 7, with rivers.
constexpr const char* kShowcaseSeed = "0x80012345";
constexpr const char* kShowcaseVersion = "7";

std::string route_without_limit() {
  auto lines = test_support::program_lines(child({"route", kShowcaseSeed, kShowcaseVersion, "1", "0"}));
  EXPECT_EQ(lines["legs"], "21");
  return lines["route"];
}

void expect_route(const std::vector<std::string>& command, const std::string& reference) {
  const test_support::Report r = test_support::program_report(command);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.lines.count("legs") ? r.lines.at("legs") : "", "21") << r.out;
  EXPECT_EQ(r.lines.count("route") ? r.lines.at("route") : "", reference) << r.out;
}

// 24 MB: the world and the route of one processor fit with about two
// megabytes to spare; twelve searching at once ran short every time.
TEST(RouteUnderALimit, TheRouteOneProcessorPlansComesTheSameOnTwelve) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
  const std::string reference = route_without_limit();
  ASSERT_EQ(reference.size(), 16u);
  for (const char* processors : {"1", "4", "12", "12", "12"}) {
    SCOPED_TRACE(std::string(processors) + " processors");
    expect_route(child({"route", kShowcaseSeed, kShowcaseVersion, processors, "24000000"}), reference);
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
    expect_route(child({"session", server.url(), processors, "38000000", "20", "route"}), reference);
  }
}

}  // namespace
