// Replays the committed cases that the JavaScript engine answered, so the
// core agreements are checked even where Node is not installed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/sim/js/cases.hpp"

TEST(JsGolden, MatchesTheRecordedJavaScriptAnswers) {
  std::ifstream f(std::string(ZELK_TEST_DIR) + "/golden.txt", std::ios::binary);
  ASSERT_TRUE(f.good()) << "golden.txt missing";
  std::string line;
  size_t cases = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t arrow = line.find(" => ");
    ASSERT_NE(arrow, std::string::npos) << line;
    const std::string input = line.substr(0, arrow);
    const std::string want = line.substr(arrow + 4);
    const std::string op = input.substr(0, input.find(' '));
    const std::string got = js_test::answer(input);
    EXPECT_TRUE(js_test::same(op, got, want)) << input << "\n  ours: " << got << "\n  node: " << want;
    ++cases;
  }
  EXPECT_GT(cases, 0u);
}
