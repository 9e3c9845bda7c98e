// Names as the tools show them in messages: unchanged when harmless, else
// quoted so that no byte of them reaches a terminal as a control, and so
// that a shell reads the shown form back as the very name.
#include "common/shown.hpp"

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/temp_folder.hpp"

namespace shown_test {
namespace {

// Whether `text` holds a byte a terminal may obey: C0, DEL, or a byte of
// 0x80 and above that is not part of a well-formed character (C1 controls
// and stray bytes). The shown form holds plain ASCII around the harmless
// characters of the name.
bool holds_a_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) < 0xA0) return true;
  }
  return false;
}

TEST(ShownName, HarmlessNamesAreAsTheyAreAndOthersQuotedAsTheGnuToolsQuoteThem) {
  const struct {
    const char* what;
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain", "world.png", "world.png"},
      {"a path", "/tmp/maps/world-base.png", "/tmp/maps/world-base.png"},
      {"spaces", "my maps/a b.png", "my maps/a b.png"},
      {"a quote alone needs no quoting", "it's.png", "it's.png"},
      {"shell's own characters", "$(rm -rf x);`y`|&<>*?[]\\\"", "$(rm -rf x);`y`|&<>*?[]\\\""},
      {"empty", "", ""},
      {"accents", "\xc3\xa9t\xc3\xa9.png", "\xc3\xa9t\xc3\xa9.png"},  // été
      {"CJK", "\xe5\x9c\xb0\xe5\x9b\xbe.png", "\xe5\x9c\xb0\xe5\x9b\xbe.png"},  // 地图
      {"four bytes", "\xf0\x9f\x97\xba", "\xf0\x9f\x97\xba"},  // U+1F5FA
      {"the first character past the C1 controls", "\xc2\xa0", "\xc2\xa0"},  // U+00A0
      {"a line erased and a carriage return", "a\x1b[2K\rb", "'a'$'\\033''[2K'$'\\r''b'"},
      {"ESC", "\x1b", "''$'\\033'"},
      {"CR", "x\r", "'x'$'\\r'"},
      {"LF", "\nx", "''$'\\n''x'"},
      {"tab", "a\tb", "'a'$'\\t''b'"},
      {"DEL", "a\x7f", "'a'$'\\177'"},
      {"NUL", std::string("a\0b", 3), "'a'$'\\000''b'"},
      {"a run of them", "a\x01\x02\x1f" "b", "'a'$'\\001\\002\\037''b'"},
      {"a C1 control (CSI)", "a\xc2\x9b" "2K", "'a'$'\\302\\233''2K'"},
      {"the first C1 control", "\xc2\x80", "''$'\\302\\200'"},
      {"a stray continuation byte", "a\x80" "b", "'a'$'\\200''b'"},
      {"Latin-1, not UTF-8", "caf\xe9", "'caf'$'\\351'"},
      {"a sequence cut short", "\xe5\x9c.png", "''$'\\345\\234''.png'"},
      {"an overlong slash", "\xc0\xaf", "''$'\\300\\257'"},
      {"a surrogate", "\xed\xa0\x80", "''$'\\355\\240\\200'"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "''$'\\364\\220\\200\\200'"},
      {"valid characters among harmful ones", "\xc3\xa9\x1b\xe5\x9c\xb0", "'\xc3\xa9'$'\\033''\xe5\x9c\xb0'"},
      {"a quote in a name that needs quoting", "it's\x1b", "'it'\\''s'$'\\033'"},
      {"a quote right after a harmful byte", "\x1b'x", "''$'\\033'\\''x'"},
      {"a fake line of the tool's", "x\rzelk-worldmap: wrote x.png\n",
       "'x'$'\\r''zelk-worldmap: wrote x.png'$'\\n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = common::shown_name(c.name);
    EXPECT_EQ(got, c.shown);
    EXPECT_FALSE(holds_a_control(got));
  }
}

// Inside an error's text (an address, a request line), the same bytes are
// written \xNN and nothing is quoted.
TEST(EscapedText, HarmfulBytesAreWrittenInHexAndTheRestAsItIs) {
  const struct {
    const char* what;
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain", "http://host:81/path", "http://host:81/path"},
      {"quotes and accents", "it's \xc3\xa9t\xc3\xa9", "it's \xc3\xa9t\xc3\xa9"},
      {"CR LF", "host\r\nX-Evil: 1", "host\\x0d\\x0aX-Evil: 1"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"a C1 control (CSI)", "a\xc2\x9b" "2K", "a\\xc2\\x9b2K"},
      {"Latin-1, not UTF-8", "caf\xe9", "caf\\xe9"},
      {"a sequence cut short", "\xe5\x9c.", "\\xe5\\x9c."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = common::escaped_text(c.text);
    EXPECT_EQ(got, c.escaped);
    EXPECT_FALSE(holds_a_control(got));
  }
}

// A quoted form is a shell word that spells the name: bash reads each back
// as the name itself, for names of every kind of byte (but NUL, which no
// shell word holds).
TEST(ShownName, AShellReadsAQuotedFormBackAsTheName) {
  std::vector<std::string> names = {"\x1b'",       "'\x1b",    "'\x1b'",   "a\x1b[2K\rb", "\xc2\x9b", "caf\xe9",
                                    "\xe5\x9c\xb0\x01", "$'x'\x1b", "\\033\t", "\n",         "\n\n",     "a b\x7f"};
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    std::string name(1 + random() % 12, ' ');
    // Bytes around the harmful ones, with quotes and backslashes often.
    for (char& c : name) {
      const unsigned pick = random() % 8;
      c = pick == 0 ? '\'' : pick == 1 ? '\\' : static_cast<char>(1 + random() % 255);
    }
    names.push_back(name);
  }
  const test_support::TempFolder dir("shown");
  std::string script;
  // A harmless name is shown as it is, no shell word: nothing to read back.
  std::erase_if(names, [](const std::string& name) { return common::shown_name(name) == name; });
  for (const std::string& name : names) {
    const std::string shown = common::shown_name(name);
    ASSERT_FALSE(holds_a_control(shown)) << shown;
    script += "printf '%s\\0' " + shown + "\n";
  }
  const auto path = dir / "names.sh";
  std::ofstream(path, std::ios::binary) << script;
  const auto [out, status] = test_support::run("bash " + test_support::shell_quote(path.string()));
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> read;
  for (std::size_t from = 0; from < out.size();) {
    const std::size_t end = out.find('\0', from);
    if (end == std::string::npos) break;
    read.push_back(out.substr(from, end - from));
    from = end + 1;
  }
  ASSERT_EQ(read.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read[i], names[i]) << common::shown_name(names[i]);
}

}  // namespace
}  // namespace shown_test
