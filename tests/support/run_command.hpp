// Runs a command line through the shell as a user would, for the tests of
// the command-line tools.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

namespace test_support {

// Runs a shell command line; its standard output and error, and its status
// (-1 when it did not exit normally or could not be run).
inline std::pair<std::string, int> run(const std::string& cmd) {
  FILE* pipe = ::popen(("(" + cmd + ") 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pipe ? ::pclose(pipe) : -1;
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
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

// Runs a shell command line and reads its "key: value" lines.
inline Report run_report(const std::string& cmd) {
  Report r;
  std::tie(r.out, r.status) = run(cmd);
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (const auto colon = line.find(": "); colon != std::string::npos) {
      r.lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  return r;
}

// Runs a test's child program (a shell command line) that reports "key:
// value" lines and ends with status 0 when it could do its part; its lines.
// Another status fails the calling test, with all the child wrote.
inline std::map<std::string, std::string> child_lines(const std::string& cmd) {
  Report r = run_report(cmd);
  EXPECT_EQ(r.status, 0) << r.out;
  return std::move(r.lines);
}

}  // namespace test_support
