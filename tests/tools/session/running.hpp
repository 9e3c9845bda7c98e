// The zelk-session program as its tool tests run it: started through
// `sh -c "exec ..."`, its output read as it comes, signalled, and the leave
// frames the test room server received from it.
#pragma once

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

#include "tests/support/foreground.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/test_server.hpp"

namespace session_tool {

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

inline std::string tool() { return test_support::shell_quote(ZELK_SESSION); }

// The leave frames (code 12) the server received.
inline std::size_t leaves(const test_support::TestServer& server) {
  const auto lines = server.record();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("\"kind\":\"frame\"") != std::string::npos && l.find("\"code\":12}") != std::string::npos;
  }));
}

}  // namespace session_tool
