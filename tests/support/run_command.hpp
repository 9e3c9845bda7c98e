// Runs a child program of a test and gathers what it says: a shell command
// line as a user would type it, for the tests of the command-line tools, or
// a program by its argument list, which no shell ever sees, so that a path
// holding spaces, quotes or other bytes a shell would split or expand (a
// checkout in "/home/me/my games/zelk") reaches the program as it is.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace test_support {

// Runs a shell command line; its standard output and error, and its status
// (-1 when it did not exit normally or could not be run). Every path joined
// into `cmd` must be quoted (shell_quote in node_oracle.hpp); a program
// that needs no shell is better run by run_program.
inline std::pair<std::string, int> run(const std::string& cmd) {
  FILE* pipe = ::popen(("(" + cmd + ") 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pipe ? ::pclose(pipe) : -1;
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// What run_program gives the program besides its arguments.
struct RunOptions {
  // NAME=VALUE entries put over this process's environment.
  std::vector<std::string> env = {};
  // Its standard input.
  std::filesystem::path input = "/dev/null";
  // Its standard error goes with its output; else it is this process's.
  bool errors_too = true;
};

// Runs the program argv[0] (a path, or a name looked up on PATH) with the
// arguments argv[1...] as they are. Its standard output (and error, see
// RunOptions) and its status as a shell would give it: the exit status,
// 128 + the signal's number when a signal ended it, 127 when there is no
// such program and 126 when it cannot be run (a noexec file system, no
// permission), with a line saying why in the output.
inline std::pair<std::string, int> run_program(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  if (argv.empty()) return {"no program to run\n", 127};
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& mine : options.env) replaced = replaced || mine.substr(0, mine.find('=')) == name;
    if (!replaced) env_text.emplace_back(entry);
  }
  env_text.insert(env_text.end(), options.env.begin(), options.env.end());
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (std::string& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {std::string("no pipe: ") + std::strerror(errno) + "\n", 126};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (options.errors_too) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
      } else if (errno != EINTR) {
        break;
      }
    }
  }
  ::close(fds[0]);
  if (rc != 0) return {out + "cannot run " + args[0] + ": " + std::strerror(rc) + "\n", rc == ENOENT ? 127 : 126};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {out, -1};
  }
  if (WIFEXITED(status)) return {out, WEXITSTATUS(status)};
  return {out, WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1};
}

// What a child program of a test reports as "key: value" lines (other lines
// are passed over), with its status and all it wrote.
struct Report {
  std::map<std::string, std::string> lines;
  int status = -1;
  std::string out;
};

// A reported value as a number; -1 for an empty one (not reported).
inline double number(const std::string& text) { return text.empty() ? -1 : std::strtod(text.c_str(), nullptr); }

// The "key: value" lines of what a child program wrote.
inline Report report_of(std::pair<std::string, int> ran) {
  Report r;
  std::tie(r.out, r.status) = std::move(ran);
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (const auto colon = line.find(": "); colon != std::string::npos) {
      r.lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  return r;
}

// Runs a shell command line and reads its "key: value" lines.
inline Report run_report(const std::string& cmd) { return report_of(run(cmd)); }

// Runs a program by its argument list (run_program) and reads its "key:
// value" lines.
inline Report program_report(const std::vector<std::string>& argv) { return report_of(run_program(argv)); }

// Runs a test's child program (a shell command line) that reports "key:
// value" lines and ends with status 0 when it could do its part; its lines.
// Another status fails the calling test, with all the child wrote.
inline std::map<std::string, std::string> child_lines(const std::string& cmd) {
  Report r = run_report(cmd);
  EXPECT_EQ(r.status, 0) << r.out;
  return std::move(r.lines);
}

// The same, for a child program run by its argument list.
inline std::map<std::string, std::string> program_lines(const std::vector<std::string>& argv) {
  Report r = program_report(argv);
  EXPECT_EQ(r.status, 0) << r.out;
  return std::move(r.lines);
}

}  // namespace test_support
