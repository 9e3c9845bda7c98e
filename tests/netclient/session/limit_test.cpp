// Work that fits on one thread under a lasting address-space limit fits on
// several too: the library's threads start on stacks sized for their work,
// give them back when they are joined, and a pool short of memory goes on
// with fewer threads. Each case runs in a child process of its own
// (session_limit_child), with the limit set before the work starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/thread.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "netclient/msgpack.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/test_server.hpp"
#include "tests/support/sanitized.hpp"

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

std::string digest_without_limit() {
  return test_support::program_lines(child({"world", kShowcaseSeed, kShowcaseVersion, "1", "0"}))["digest"];
}

// 40 MB: a level 7 world's build fits on one thread; twelve threads on the
// system's default stacks (8 MiB each) would take more than twice that.
TEST(UnderALimit, AWorldThatFitsOneThreadComesTheSameOnTwelve) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
  const std::string reference = digest_without_limit();
  ASSERT_EQ(reference.size(), 16u);
  for (const char* processors : {"1", "4", "12"}) {
    SCOPED_TRACE(std::string(processors) + " processors");
    auto lines = test_support::program_lines(child({"world", kShowcaseSeed, kShowcaseVersion, processors, "40000000"}));
    EXPECT_EQ(lines["digest"], reference);
  }
}

// A session on four processors under 60 MB joins, with
// the same world as one built without a limit, and no build failed on the
// way.
TEST(UnderALimit, ASessionJoinsUnderSixtyMegabytesOnFourProcessors) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  test_support::TestServer server({.scenario = "showcase"});
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string reference = digest_without_limit();
  const test_support::Report r = test_support::program_report(child({"session", server.url(), "4", "60000000", "20"}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.lines.count("end") ? r.lines.at("end") : "", "joined") << r.out;
  EXPECT_EQ(r.lines.count("world") ? r.lines.at("world") : "", "2147558213 7") << r.out;
  EXPECT_EQ(r.lines.count("digest") ? r.lines.at("digest") : "", reference) << r.out;
  EXPECT_EQ(r.out.find("warning: "), std::string::npos) << r.out;
}

// The smaller stacks still hold the deepest texts the network's threads
// may be sent: a JSON answer at the reader's nesting limit (arrays and
// objects, read, written again and freed) and MessagePack at its own.
TEST(UnderALimit, TheDeepestTextsFitTheNetworkThreadsStacks) {
  constexpr unsigned kDepth = json::Reader::kMaxDepth;
  std::string arrays(kDepth, '[');
  arrays += "1" + std::string(kDepth, ']');
  std::string objects;
  for (unsigned i = 0; i < kDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kDepth, '}');
  std::vector<uint8_t> packed(wire::Unpacker::kMaxDepth - 1, 0x91);  // arrays of one
  packed.push_back(0x01);
  for (const char* name : {"zelk-net", "zelk-boot", "zelk-restart", "zelk-tokens"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> written;
    bool unpacked = false;
    auto t = common::Thread::start(name, [&](std::stop_token) {
      for (const std::string* text : {&arrays, &objects}) {
        const auto v = json::parse(*text);
        written.push_back(v ? json::write(*v) : v.error());
      }
      unpacked = wire::decode(packed).has_value();
    });
    ASSERT_TRUE(t) << t.error();
    t->join();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], arrays);
    EXPECT_EQ(written[1], objects);
    EXPECT_TRUE(unpacked);
  }
  // One level more is refused, not followed.
  EXPECT_FALSE(json::parse("[" + arrays + "]"));
}

}  // namespace
