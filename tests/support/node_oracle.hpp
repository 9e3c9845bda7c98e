// Plumbing for the tests that take Node.js (V8) as the reference for
// JavaScript-exact results: finding node, a scratch directory, running a
// script over some input, and comparing doubles by their bit patterns.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tests/support/run_command.hpp"
#include "tests/support/temp_folder.hpp"

namespace test_support {

namespace detail {

inline bool is_program(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace detail

// The node executable, or an empty string when there is none. ZELK_NODE
// names one explicitly; otherwise the first on PATH, then the usual places.
inline std::string find_node() {
  if (const char* env = std::getenv("ZELK_NODE"); env != nullptr && detail::is_program(env)) return env;
  if (const char* path = std::getenv("PATH")) {
    const std::string_view all(path);
    for (std::size_t start = 0; start <= all.size();) {
      std::size_t end = all.find(':', start);
      if (end == std::string_view::npos) end = all.size();
      const std::string_view dir = all.substr(start, end - start);
      if (!dir.empty()) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / "node";
        if (detail::is_program(candidate)) return candidate.string();
      }
      start = end + 1;
    }
  }
  for (const char* p : {"/usr/bin/node", "/usr/local/bin/node"}) {
    if (detail::is_program(p)) return p;
  }
  return {};
}

// A private directory under the tests' temporary folder (a TempFolder),
// removed with everything in it when the object goes.
class TempDir : public TempFolder {
 public:
  explicit TempDir(std::string_view tag) : TempFolder(tag) {}

  // Writes `bytes` to the file `name` here and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path p = path() / name;
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) ADD_FAILURE() << "cannot write " << p;
    return p;
  }

  // The bytes of the file `name` here; empty when there is no such file.
  std::string read(std::string_view name) const {
    std::ifstream f(path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
};

// `text` as one word for /bin/sh.
inline std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// What a status of run_program means, for a failure message.
inline std::string describe_status(int status) {
  if (status < 0) return "did not end normally";
  std::string text = "exit status " + std::to_string(status);
  if (status == 127) text += " (no such program)";
  if (status == 126) text += " (could not run)";
  if (status > 128) text = "killed by signal " + std::to_string(status - 128);
  return text;
}

struct NodeRun {
  bool ok = false;     // node ran and exited with status 0
  std::string output;  // what the run produced (see the functions below)
  explicit operator bool() const { return ok; }
};

namespace detail {

// Runs `node script args...` (by its argument list) with `dir`'s file
// "stdin" as its standard input, and returns its standard output; its
// standard error is the test's. Any failure to run is a test failure naming
// the command and how it ended; the output is returned all the same.
inline NodeRun run_in(const TempDir& dir, const std::string& script, const std::vector<std::string>& args,
                      std::string_view input) {
  NodeRun run;
  const std::string node = find_node();
  if (node.empty()) {
    ADD_FAILURE() << "node not found (looked at ZELK_NODE, PATH, /usr/bin and /usr/local/bin)";
    return run;
  }
  std::vector<std::string> argv = {node, script};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto [out, status] = run_program(argv, {.input = dir.write("stdin", input), .errors_too = false});
  run.ok = status == 0;
  if (!run.ok) {
    std::string cmd;
    for (const std::string& a : argv) cmd += (cmd.empty() ? "" : " ") + shell_quote(a);
    ADD_FAILURE() << "node failed, " << describe_status(status) << ": " << cmd;
  }
  run.output = out;
  return run;
}

}  // namespace detail

// Runs `node script args...` with `input` on its standard input; the
// output is its standard output. A missing node, or a run that fails or
// exits other than with 0, is a (non-fatal) test failure that names the
// command and its exit status.
inline NodeRun run_node(const std::string& script, const std::vector<std::string>& args, std::string_view input = {}) {
  const TempDir dir("node_run");
  return detail::run_in(dir, script, args, input);
}

// For scripts that take their input and output as files: runs
// `node script args... IN OUT` with IN holding `input`; the output is what
// node wrote to OUT (read even after a failure, which is reported as above).
inline NodeRun run_node_files(const std::string& script, std::vector<std::string> args, std::string_view input) {
  const TempDir dir("node_files");
  args.push_back(dir.write("in", input).string());
  args.push_back((dir / "out").string());
  NodeRun run = detail::run_in(dir, script, args, {});
  run.output = dir.read("out");
  return run;
}

// Equal as JavaScript results: any NaN equals any NaN, everything else bit
// for bit (so 0 and -0 differ).
inline bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// A double's bit pattern as 16 lowercase hex digits, and back (either case;
// none for anything but exactly 16 hex digits).
inline std::string hex_bits(double x) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const uint64_t b = std::bit_cast<uint64_t>(x);
  std::string out(16, '0');
  for (std::size_t i = 0; i < 16; ++i) out[i] = kDigits[(b >> (60 - 4 * i)) & 15];
  return out;
}

namespace detail {

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace detail

inline std::optional<double> parse_hex_bits(std::string_view h) {
  if (h.size() != 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : h) {
    const int d = detail::hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return std::bit_cast<double>(v);
}

// Bytes as lowercase hex, two digits each.
inline std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string to_hex(const std::vector<uint8_t>& bytes) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Hex text (either case) as bytes. Text that is not whole pairs of hex
// digits is a test failure; the bytes before the fault are returned.
inline std::vector<uint8_t> from_hex(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = detail::hex_digit(text[i]);
    const int lo = detail::hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      ADD_FAILURE() << "not hex at " << i << ": " << text.substr(0, 80);
      return out;
    }
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  if (text.size() % 2 != 0) ADD_FAILURE() << "odd number of hex digits: " << text.substr(0, 80);
  return out;
}

// Doubles as their raw bytes in this machine's order (the order the oracle
// scripts read and write with Float64Array), and back; a trailing partial
// double is ignored.
inline std::string pack_doubles(const std::vector<double>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
}

inline std::vector<double> unpack_doubles(std::string_view bytes) {
  std::vector<double> v(bytes.size() / sizeof(double));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
  return v;
}

// For scripts that read and write raw doubles: runs `node script mode IN OUT`
// with IN holding `input` and returns the doubles node wrote to OUT.
inline std::vector<double> run_node_doubles(const std::string& script, const std::string& mode,
                                            const std::vector<double>& input) {
  return unpack_doubles(run_node_files(script, {mode}, pack_doubles(input)).output);
}

// `s` cut at every `sep`: n separators give n + 1 pieces.
inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace test_support
