// Runs Node.js scripts of tests/peer for the tests that use it as a
// reference. Node is located at run time; tests skip when it is missing.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testnode {

inline std::optional<std::string> find_node() {
  for (const char* p : {"/usr/bin/node", "/usr/local/bin/node"}) {
    if (std::filesystem::exists(p)) return std::string(p);
  }
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      const auto candidate = std::filesystem::path(dir) / "node";
      if (!dir.empty() && std::filesystem::exists(candidate)) return candidate.string();
    }
  }
  return std::nullopt;
}

inline std::string peer_script(const char* name) { return std::string(ZELK_SOURCE_DIR) + "/tests/peer/" + name; }

// Runs `node script args...` and returns its standard output, or none when
// it could not run or exited with an error.
inline std::optional<std::string> run(const std::string& node, const std::string& script, const std::string& args) {
  const std::string cmd = "'" + node + "' '" + script + "' " + args;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

inline std::vector<uint8_t> unhex(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(nib(text[i]) * 16 + nib(text[i + 1])));
  return out;
}

inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      break;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace testnode
