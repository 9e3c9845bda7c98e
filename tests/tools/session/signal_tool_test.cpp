// zelk-session stopped by SIGINT or SIGTERM, joined or still signing in: it
// leaves the room, prints its report and ends by the signal (a shell sees
// 130 or 143), promptly; and a reader of its output that goes away (a `tee`
// stopped by the same ctrl-C) does not keep it from leaving.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/foreground.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/test_server.hpp"

namespace signal_tool_test_unit {

namespace {

using Clock = std::chrono::steady_clock;

// The tool run through `sh -c "exec ..."`, so that the process is the
// tool's own, with its standard output and error read as they come.
class Running {
 public:
  explicit Running(const std::string& command) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = test_support::start_in_foreground("/bin/sh", {"/bin/sh", "-c", "exec " + command}, fds[1]);
    ::close(fds[1]);
    from_ = fds[0];
  }
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool started() const { return pid_ > 0; }

  // Reads until the output holds `text` or `timeout` passes.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (out_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0 || !read_some(static_cast<int>(left))) return false;
    }
    return true;
  }

  void signal(int sig) const { ::kill(pid_, sig); }

  // Reads to the end of the output and waits for the tool; its wait status.
  int finish() {
    while (read_some(-1)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  const std::string& out() const { return out_; }

 private:
  // Appends what comes within the time (-1: waits for it); false at the
  // end of the output or when nothing came.
  bool read_some(int timeout_ms) {
    pollfd p{from_, POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(from_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int from_ = -1;
  std::string out_;
};

std::string tool() { return test_support::shell_quote(ZELK_SESSION); }

// The leave frames (code 12) the server received.
std::size_t leaves(const test_support::TestServer& server) {
  const auto lines = server.record();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("\"kind\":\"frame\"") != std::string::npos && l.find("\"code\":12}") != std::string::npos;
  }));
}

#define START_SERVER(name, ...)                                                   \
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed"; \
  test_support::TestServer name(__VA_ARGS__);                                     \
  ASSERT_TRUE(name.ok()) << name.error()

struct Stop {
  int sig;
  const char* name;
};
constexpr Stop kStops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};

TEST(SessionToolSignal, AJoinedSessionLeavesAndEndsByTheSignal) {
  START_SERVER(server, {});
  for (const Stop& stop : kStops) {
    SCOPED_TRACE(stop.name);
    const std::size_t before = leaves(server);
    Running t("env ZELK_PASSWORD=secret " + tool() + " " + server.url() + " ana --seconds 600 --walk still");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for(" joined\n", std::chrono::seconds(30))) << t.out();
    const auto t0 = Clock::now();
    t.signal(stop.sig);
    const int status = t.finish();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop.sig) << "wait status " << status << "\n" << t.out();
    EXPECT_NE(t.out().find(std::string("stopped by ") + stop.name), std::string::npos) << t.out();
    EXPECT_NE(t.out().find("end: joined"), std::string::npos) << t.out();
    EXPECT_NE(t.out().find("round trips: "), std::string::npos) << t.out();
    EXPECT_LT(took, 10) << t.out();
    // The room heard the player leave.
    server.wait_record([&](const auto&) { return leaves(server) > before; });
    EXPECT_EQ(leaves(server), before + 1);
  }
}

TEST(SessionToolSignal, ASessionStillSigningInEndsByTheSignalAtOnce) {
  // The sign-in is answered after a minute only.
  START_SERVER(server, {.scenario = R"({"replies": {"POST /api/auth": {"delay_ms": 60000, "status": 200,
                                      "json": {"token": "tok-ana", "name": "Ana"}}}})"});
  for (const Stop& stop : kStops) {
    SCOPED_TRACE(stop.name);
    Running t("env ZELK_PASSWORD=secret " + tool() + " " + server.url() + " ana --seconds 600");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("connecting: signing in\n", std::chrono::seconds(30))) << t.out();
    const auto t0 = Clock::now();
    t.signal(stop.sig);
    const int status = t.finish();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop.sig) << "wait status " << status << "\n" << t.out();
    EXPECT_NE(t.out().find("end: connecting: signing in"), std::string::npos) << t.out();
    EXPECT_LT(took, 10) << t.out();
  }
}

TEST(SessionToolSignal, AReaderThatGoesAwayDoesNotKeepItFromLeaving) {
  START_SERVER(server, {});
  // `head` reads one byte and goes: every later line meets a closed pipe.
  const auto [out, status] = test_support::run("bash -c \"ZELK_PASSWORD=secret " + tool() + " " + server.url() +
                                               " ana --seconds 2 --walk still | head -c 1; exit \\${PIPESTATUS[0]}\"");
  EXPECT_EQ(status, 0) << out;
  server.wait_record([&](const auto&) { return leaves(server) > 0; });
  EXPECT_EQ(leaves(server), 1u);
}

}  // namespace

}  // namespace signal_tool_test_unit
