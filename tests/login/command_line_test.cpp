// The command line and the address syntax that the helper accepts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "login/command_line.hpp"

namespace {

TEST(CommandLine, TakesExactlyOneAddressWhoseSchemeBeginsWithHttp) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    bool ok;
  };
  const Case cases[] = {
      {{"https://id.example/sign-in?next=%2Fhome#top"}, true},
      {{"http://192.168.1.20:2567/login"}, true},  // servers on a local network
      {{"httpx://whatever"}, true},                // any scheme with that prefix
      {{"http:relative"}, true},
      {{}, false},
      {{"https://a.example", "https://b.example"}, false},
      {{"ftp://files.example/x"}, false},
      {{"not a url"}, false},
      {{"id.example/sign-in"}, false},  // no scheme
      {{"://id.example"}, false},
      {{""}, false},
      {{"HTTPS://id.example"}, false},  // the scheme keeps its case
      {{"file:///etc/passwd"}, false},
      {{"javascript:alert(1)"}, false},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"zelk-login"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto got = login::check_command_line(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    if (c.ok) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.args[0]);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "usage: zelk-login <sign-in page url>");
    }
  }
  // No argv at all (a program started with an empty argument list).
  EXPECT_FALSE(login::check_command_line(0, nullptr));
}

TEST(CommandLine, AddressSyntax) {
  struct Case {
    std::string text;
    std::optional<std::string> scheme;
  };
  const Case cases[] = {
      {"zelkauth://done?code=abc&state=1", "zelkauth"},
      {"a+b-c.d:x", "a+b-c.d"},
      {"https://[::1]:8443/p;q=1?x=(y)*,!$'~_#frag", "https"},
      {"https://x/%41%6a", "https"},
      {"https:", "https"},
      {"1http://x", std::nullopt},   // a scheme begins with a letter
      {"ht_tp://x", std::nullopt},
      {"https://x/%4", std::nullopt},  // cut escape
      {"https://x/%zz", std::nullopt},
      {"https://x/a#b#c", std::nullopt},
      {"https://x/a b", std::nullopt},
      {"https://x/\tb", std::nullopt},
      {"https://x/\n", std::nullopt},
      {std::string("https://x/\0b", 12), std::nullopt},
      {"https://x/\xc3\xa9", std::nullopt},  // non-ASCII bytes
      {"https://x/<script>", std::nullopt},
      {"https://x/\"q\"", std::nullopt},
      {"https://x/{a}|b\\c^d`", std::nullopt},
      {"no-colon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = login::url_scheme(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.scheme) << c.text;
  }
}

}  // namespace
