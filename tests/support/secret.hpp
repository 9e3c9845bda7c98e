// Checks on tokens, passwords and files that hold them, made so that a
// failing check names what differs but never shows a value: test logs are
// output like any other, and secrets stay out of output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <initializer_list>

#include <gtest/gtest.h>

namespace test_support {

// Predicate formatter for EXPECT_SECRET_EQ: equal values pass; otherwise the
// message names the checked expression and what kind of difference it is.
inline testing::AssertionResult secret_eq(const char* got_expr, const char* /*want_expr*/,
                                          const std::optional<std::string>& got,
                                          const std::optional<std::string>& want) {
  if (got == want) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << got_expr;
  if (!got) return failure << " holds nothing where a value was expected";
  if (!want) return failure << " holds a value where none was expected (not shown)";
  return failure << " holds another value than expected (values not shown; lengths " << got->size() << " and "
                 << want->size() << ")";
}

// `text` with every occurrence of the given secrets replaced by "[hidden]",
// for failure messages that show a tool's output.
inline std::string hidden(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view s : secrets) {
    if (s.empty()) continue;
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 8))
      text.replace(at, s.size(), "[hidden]");
  }
  return text;
}

}  // namespace test_support

#define EXPECT_SECRET_EQ(got, want) EXPECT_PRED_FORMAT2(::test_support::secret_eq, got, want)
#define ASSERT_SECRET_EQ(got, want) ASSERT_PRED_FORMAT2(::test_support::secret_eq, got, want)
