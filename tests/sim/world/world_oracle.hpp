// What the world's Node comparisons share on top of tests/support: asking a
// reference script under oracle/ one line per request, and the doubles of
// its answers, which travel as 16 hex digits of their bit pattern.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/node_oracle.hpp"

namespace worldtest {

using test_support::same_bits;

inline std::string hex(double v) { return test_support::hex_bits(v); }

// A double from its 16 hex digits; anything else is a test failure (and NaN).
inline double unhex(std::string_view s) {
  if (const auto v = test_support::parse_hex_bits(s)) return *v;
  ADD_FAILURE() << "not the 16 hex digits of a double: \"" << s << "\"";
  return std::nan("");
}

// The words of a line, split at runs of white space.
inline std::vector<std::string> words(std::string_view line) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::vector<std::string> out;
  for (std::size_t at = line.find_first_not_of(kSpace); at != std::string_view::npos;) {
    const std::size_t end = std::min(line.find_first_of(kSpace, at), line.size());
    out.emplace_back(line.substr(at, end - at));
    at = line.find_first_not_of(kSpace, end);
  }
  return out;
}

// Runs oracle/`script` over `requests`, one line each, and returns its
// answer lines. A failed run answers nothing; a failed run or an answer
// count other than the request count is a test failure.
inline std::vector<std::string> ask_node(std::string_view script, const std::vector<std::string>& requests) {
  std::string input;
  for (const std::string& r : requests) input += r + '\n';
  const test_support::NodeRun run =
      test_support::run_node(std::string(ZELK_TEST_DIR) + "/oracle/" + std::string(script), {}, input);
  std::vector<std::string> lines;
  if (run) {
    const std::vector<std::string_view> pieces = test_support::split(run.output, '\n');
    // Text that ends with a newline leaves an empty last piece: no line.
    const std::size_t n = pieces.back().empty() ? pieces.size() - 1 : pieces.size();
    lines.assign(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(lines.size(), requests.size()) << "answers of " << script;
  return lines;
}

}  // namespace worldtest
