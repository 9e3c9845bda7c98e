// The map tool's progress display: silent for short work, a line per tenth
// reached (one for a jump over several), a bar on a terminal, and a step of
// unknown size told when it goes on and when it ends.
#include "tools/worldmap/progress.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace progress_test_unit {
namespace {

using namespace std::chrono_literals;
using worldmap::Progress;

// What a Progress writes, read through a pipe while it runs.
class Shown {
 public:
  Shown() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    out_ = ::fdopen(fds[1], "w");
  }
  ~Shown() {
    if (out_ != nullptr) std::fclose(out_);
    ::close(read_);
  }
  Progress::Options options(std::chrono::milliseconds quiet_for, bool terminal = false) const {
    return {.out = out_, .terminal = terminal, .quiet_for = quiet_for, .tick = 2ms};
  }
  // Reads until `text` has been shown, for at most 10 s; all shown so far.
  std::string wait_for(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (all_.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) read_some(10);
    return all_;
  }
  // Everything, once the writer is done.
  std::string rest() {
    std::fclose(out_);
    out_ = nullptr;
    while (read_some(1000)) {
    }
    return all_;
  }

 private:
  bool read_some(int ms) {
    pollfd p{read_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(read_, buf, sizeof buf);
    if (n <= 0) return false;
    all_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int read_ = -1;
  std::FILE* out_ = nullptr;
  std::string all_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    out.push_back(text.substr(at, nl - at));
  }
  return out;
}

TEST(Progress, WorkThatEndsWithinTheQuietTimeShowsNothing) {
  Shown shown;
  const auto started = std::chrono::steady_clock::now();
  {
    Progress p("sampling", 100, shown.options(1h));
    p.advance(100);
  }
  // Its end does not wait out the quiet time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(shown.rest(), "");
}

TEST(Progress, ALineForEachTenthReachedAndOneForAJump) {
  Shown shown;
  {
    Progress p("sampling 64 x 64", 100, shown.options(0ms));
    p.advance(15);
    shown.wait_for("10 %");
    p.advance(20);  // 35: from 10 % to 30 %, over 20 %
    shown.wait_for("30 %");
    p.advance(65);  // to the end, over the tenths between
  }
  const std::vector<std::string> lines = lines_of(shown.rest());
  const std::regex line(R"(sampling 64 x 64: (\d+) % after \d+(\.\d)? s)");
  std::vector<int> tenths;
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    tenths.push_back(std::stoi(m[1]));
  }
  // The line before the work began is there when the display got in first.
  if (!tenths.empty() && tenths.front() == 0) tenths.erase(tenths.begin());
  EXPECT_EQ(tenths, (std::vector<int>{10, 30, 100}));
}

TEST(Progress, ABarOnATerminalAndAStepOfUnknownSize) {
  const struct {
    uint64_t total;
    bool terminal;
    const char* last;  // the end as shown, after the last carriage return
  } cases[] = {
      {40, true, R"(writing m\.png: \[#{30}\] 100 % after \d+ s\x1b\[K\n)"},
      {0, true, R"(base image: done after \d+\.\d s\x1b\[K\n)"},
      {0, false, R"(base image: going on \.\.\.\nbase image: done after \d+\.\d s\n)"},
  };
  for (const auto& c : cases) {
    Shown shown;
    const std::string label = c.total != 0 ? "writing m.png" : "base image";
    {
      Progress p(label, c.total, shown.options(0ms, c.terminal));
      shown.wait_for(label);
      p.advance(c.total);
    }
    const std::string all = shown.rest();
    const std::string last = c.terminal ? all.substr(all.rfind('\r') + 1) : all;
    EXPECT_TRUE(std::regex_match(last, std::regex(c.last))) << testing::PrintToString(all);
    // A terminal's line is redrawn in place, never scrolled until the end.
    if (c.terminal) {
      EXPECT_EQ(all.find('\n'), all.size() - 1) << testing::PrintToString(all);
    }
  }
}

// A step held up before its work (a FIFO with no reader yet) says what it
// waits for rather than a progress that does not move: once, on a line of
// its own, or redrawn in place of the bar on a terminal; then its progress
// goes on as ever.
TEST(Progress, AWaitIsShownInPlaceOfTheProgress) {
  const struct {
    bool terminal;
    const char* shown;  // the whole of it; the display may get in before the wait
  } cases[] = {
      {false,
       R"((writing f: 0 % after \d+ s\n)?writing f: waiting for a reader of the FIFO \.\.\.\n)"
       R"((writing f: 0 % after \d+ s\n)?writing f: 100 % after \d+\.\d s\n)"},
      {true,
       R"((\rwriting f: \[\.{30}\]   0 % after \d+ s\x1b\[K)*)"
       R"((\rwriting f: waiting for a reader of the FIFO, \d+ s\x1b\[K)+)"
       R"((\rwriting f: \[\.{30}\]   0 % after \d+ s\x1b\[K)*\rwriting f: \[#{30}\] 100 % after \d+ s\x1b\[K\n)"},
  };
  for (const auto& c : cases) {
    Shown shown;
    {
      Progress p("writing f", 10, shown.options(50ms, c.terminal));
      p.waiting_for("a reader of the FIFO");
      shown.wait_for("FIFO");
      // Many ticks of the display while it waits.
      std::this_thread::sleep_for(40ms);
      p.waiting_for(nullptr);
      p.advance(10);
    }
    const std::string all = shown.rest();
    EXPECT_TRUE(std::regex_match(all, std::regex(c.shown))) << testing::PrintToString(all);
  }
}

}  // namespace
}  // namespace progress_test_unit
