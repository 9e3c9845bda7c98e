// The replay entry that the fuzz targets are built with in the test trees,
// fed to a probe target that prints each input: a replay must run every
// input the fuzzer would start from, as the fuzzer would hand it over, and
// must never pass without having run the target.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"

namespace {

using test_support::run;
using test_support::shell_quote;
using test_support::TempDir;

std::string probe(const std::string& args) { return shell_quote(ZELK_REPLAY_PROBE) + " " + args; }

// The lines of `out` that start with `prefix`, in order.
std::vector<std::string> lines(const std::string& out, std::string_view prefix) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    if (line.starts_with(prefix)) found.push_back(line);
    at = end + 1;
  }
  return found;
}

class Replay : public testing::Test {
 protected:
  Replay() { std::filesystem::create_directories(dir / "seeds" / "sub"); }
  std::string path(std::string_view name) const { return shell_quote((dir / name).string()); }
  TempDir dir{"fuzz_replay"};
};

TEST_F(Replay, FeedsTheFilesNamedAndEveryFileOfAFolderInPathOrder) {
  dir.write("seeds/b", "bravo");
  dir.write("seeds/a", "alpha");
  dir.write("seeds/sub/c", "charlie");
  dir.write("seeds/sub/empty", "");
  dir.write("one", "x");
  const auto [out, status] = run(probe(path("one") + " " + path("seeds")));
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(lines(out, "fed "),
            (std::vector<std::string>{"fed [x]", "fed [alpha]", "fed [bravo]", "fed [charlie]", "fed []"}))
      << out;
  EXPECT_EQ(lines(out, "fuzz_replay_probe: replayed"), std::vector<std::string>{"fuzz_replay_probe: replayed 5 inputs"})
      << out;
}

TEST_F(Replay, CutsAnInputAtMaxLenAsLibFuzzerLoadsIt) {
  dir.write("seeds/a", "alpha");
  dir.write("seeds/b", "bra");
  const auto cases = {std::pair{"-max_len=3", std::vector<std::string>{"fed [alp]", "fed [bra]"}},
                      std::pair{"-max_len=5", std::vector<std::string>{"fed [alpha]", "fed [bra]"}},
                      std::pair{"", std::vector<std::string>{"fed [alpha]", "fed [bra]"}}};
  for (const auto& [flag, fed] : cases) {
    const auto [out, status] = run(probe(std::string(flag) + " " + path("seeds")));
    EXPECT_EQ(status, 0) << flag << "\n" << out;
    EXPECT_EQ(lines(out, "fed "), fed) << flag << "\n" << out;
    // Only an input that was cut says so on its line.
    EXPECT_EQ(out.find("seeds/a (5 bytes, cut to 3)\n") != std::string::npos, std::string_view(flag) == "-max_len=3")
        << flag << "\n" << out;
  }
}

TEST_F(Replay, AFailingInputFailsTheRunAndIsTheLastOneNamed) {
  dir.write("seeds/1", "fine");
  dir.write("seeds/2", "abort");
  dir.write("seeds/3", "never");
  const auto [out, status] = run(probe(path("seeds")));
  EXPECT_NE(status, 0) << out;
  EXPECT_EQ(lines(out, "fed "), (std::vector<std::string>{"fed [fine]", "fed [abort]"})) << out;
  const auto named = lines(out, "fuzz_replay_probe: ");
  ASSERT_FALSE(named.empty()) << out;
  EXPECT_TRUE(named.back().ends_with("seeds/2 (5 bytes)")) << out;
  EXPECT_TRUE(lines(out, "fuzz_replay_probe: replayed").empty()) << out;
}

// A replay that ran nothing would pass whatever the targets do: a seed
// folder emptied, moved or misnamed fails it instead, before anything runs.
TEST_F(Replay, NothingToReplayOrAWrongCommandLineFails) {
  dir.write("one", "x");
  const std::pair<std::string, int> cases[] = {
      {path("seeds"), 1},                        // a folder with no file, even in its subfolders
      {path("one") + " " + path("missing"), 1},  // a path that is not there, after one that is
      {"", 2},
      {"-max_len=abc " + path("one"), 2},
      {"-runs=5 " + path("one"), 2},
  };
  for (const auto& [args, want] : cases) {
    const auto [out, status] = run(probe(args));
    EXPECT_EQ(status, want) << args << "\n" << out;
    EXPECT_TRUE(lines(out, "fed ").empty()) << args << "\n" << out;
    EXPECT_TRUE(lines(out, "fuzz_replay_probe: replayed").empty()) << args << "\n" << out;
  }
}

TEST_F(Replay, AnInputsBufferEndsWhereTheInputDoes) {
#if defined(__SANITIZE_ADDRESS__)
  dir.write("past", "past");
  const auto [out, status] = run(probe(path("past")));
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("heap-buffer-overflow"), std::string::npos) << out;
  EXPECT_EQ(out.find("beyond "), std::string::npos) << out;
#else
  GTEST_SKIP() << "only a sanitizer build sees a read past the input";
#endif
}

}  // namespace
