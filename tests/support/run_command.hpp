// Runs a command line through the shell as a user would, for the tests of
// the command-line tools.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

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

}  // namespace test_support
