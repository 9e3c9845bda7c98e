// zelk-session end to end against the local test room server: what it
// prints for a short session, that no secret is among it, its exit status
// when the sign-in fails or the command line is wrong, and that a failure
// nothing will retry ends it at once.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "common/shown.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/secret.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/test_server.hpp"

namespace {

using test_support::run;
using Clock = std::chrono::steady_clock;

std::string tool() { return test_support::shell_quote(ZELK_SESSION); }

bool has(const std::string& out, std::string_view text) { return out.find(text) != std::string::npos; }

// The tool's output for a failure message, with the test's password and
// token hidden (a failing check must not show them either).
std::string shown(const std::string& out) { return test_support::hidden(out, {"secret", "hunter2", "tok-ana"}); }

#define START_SERVER(name, ...)                                                   \
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed"; \
  test_support::TestServer name(__VA_ARGS__);                                     \
  ASSERT_TRUE(name.ok()) << name.error()

TEST(SessionTool, ASessionOfTwoSecondsWalksAndReports) {
  START_SERVER(server, {});
  const auto [out, status] =
      run("ZELK_PASSWORD=secret " + tool() + " " + server.url() + " ana --seconds 2 --walk run");
  EXPECT_EQ(status, 0) << shown(out);
  for (const char* line : {"connecting: starting", "joined\n", "world 20240611 2\n",
                           "bodies 4: 2 animals, 2 bots", "counts: frames", "player: moves", "round trips: "}) {
    EXPECT_TRUE(has(out, line)) << line << " in\n" << shown(out);
  }
  EXPECT_FALSE(has(out, "secret")) << shown(out);
  EXPECT_FALSE(has(out, "tok-ana")) << shown(out);
}

// With too little memory for its world, the session stays joining and says
// why, each time the rule says a failure is told: the first, second and
// fourth within a couple of seconds, each with its count.
TEST(SessionTool, AWorldThatCannotBeBuiltSaysWhy) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  START_SERVER(server, {.scenario = "showcase"});
  // 30 MB: the network, the sign-in and the room fit; a level 7 world's
  // river model does not (it fits from about 34 MB on, the room needs about
  // 26 MB).
  const auto [out, status] = run("ulimit -v 30720; ZELK_PASSWORD=secret " + tool() + " " + server.url() +
                                 " ana --seconds 2 --walk still");
  EXPECT_EQ(status, 1) << shown(out);
  EXPECT_TRUE(has(out, "  warning: world build: out of memory\n")) << shown(out);
  EXPECT_TRUE(has(out, "  warning: world build: out of memory (failed 2 times in a row)\n")) << shown(out);
  EXPECT_TRUE(has(out, "  warning: world build: out of memory (failed 4 times in a row)\n")) << shown(out);
  EXPECT_FALSE(has(out, "(failed 3 times")) << shown(out);
  EXPECT_TRUE(has(out, "end: joining\n")) << shown(out);
  // The server gave the player a place, but the walker never stood in a
  // world: no walk and no distance from a start it never had.
  EXPECT_TRUE(has(out, "\nplayer: not placed in the world yet\n")) << shown(out);
  EXPECT_FALSE(has(out, "from the start")) << shown(out);
}

TEST(SessionTool, TheAutopilotAndThePasswordOnStandardInput) {
  START_SERVER(server, {});
  const auto [out, status] = run("echo secret | " + tool() + " " + server.url() + " ana --seconds 3 --password-stdin");
  EXPECT_EQ(status, 0) << shown(out);
  EXPECT_TRUE(has(out, "route of ")) << shown(out);
  EXPECT_TRUE(has(out, "settlement at (")) << shown(out);
  EXPECT_FALSE(has(out, "secret")) << shown(out);
}

TEST(SessionTool, AWrongPasswordFailsWithoutShowingIt) {
  START_SERVER(server, {});
  const auto [out, status] = run("ZELK_PASSWORD=hunter2 " + tool() + " " + server.url() + " ana --seconds 1");
  EXPECT_EQ(status, 1) << shown(out);
  EXPECT_TRUE(has(out, "failed: sign-in: HTTP 401 wrong user name or password")) << shown(out);
  EXPECT_FALSE(has(out, "hunter2")) << shown(out);
}

TEST(SessionTool, UsageErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h", "a server address and a user name are needed"},
      {"http://h ana --password x", "use ZELK_PASSWORD or --password-stdin"},
      // Options before the user name are named.
      {"--seconds -1 http://h ana", "--seconds takes a number"},
      {"http://h --walk fly ana", "--walk takes auto, run or still"},
      {"--join '[1]' http://h ana", "--join takes a JSON object"},
      {"--frobnicate http://h ana", "unknown option --frobnicate"},
      {"http://h -x ana", "unknown option -x"},
      // The address and the password are checked before anything starts.
      {"127.0.0.1:2567 ana", "not an http(s) URL: 127.0.0.1:2567"},
      {"http://h:99999 ana", "bad port in http://h:99999"},
      // Port 0 is "any free port" to a listener; no server answers there.
      {"http://127.0.0.1:0 ana", "bad port in http://127.0.0.1:0"},
      {"https://h:000/base ana", "bad port in https://h:000/base"},
      {"'http://[::1]:0' ana", "bad port in http://[::1]:0"},
      {"http://ana:hunter2@127.0.0.1:2567/ ana", "user name or password in URL: http://***@127.0.0.1:2567/"},
      {"hunter2@127.0.0.1 ana", "not an http(s) URL: ***@127.0.0.1"},
      // Addresses that name no server are refused as such, not looked up.
      {"http:// ana", "no host in URL: http://"},
      {"http://:80 ana", "no host in URL: http://:80"},
      {"http:///path ana", "no host in URL: http:///path"},
      {"'http://[::1' ana", "unclosed IPv6 bracket in URL: http://[::1"},
      {"http://a:b:80 ana", "bad host in URL: http://a:b:80"},
      {"'http://h:9?q=1' ana", "query or fragment in URL: http://h:9?***"},
      {"'http://h:9#frag' ana", "query or fragment in URL: http://h:9#***"},
      {"'http://h/?key=hunter2' ana", "query or fragment in URL: http://h/?***"},
      // Empty names, which no server takes.
      {"http://h ''", "the user name is empty"},
      {"http://h ana --room ''", "the room name is empty"},
      {"http://h ana --code ''", "the world code is empty"},
      {"http://h ana --token-file ''", "the token file's path is empty"},
  };
  for (const auto& [args, why] : cases) {
    SCOPED_TRACE(args);
    // A refusal comes before anything starts: not even the first phase.
    const auto [out, status] = run("ZELK_PASSWORD=secret " + tool() + " " + args + " --seconds 60");
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(out.starts_with("zelk-session: ")) << shown(out);
    EXPECT_TRUE(has(out, why)) << shown(out);
    EXPECT_TRUE(has(out, "\nusage: ")) << shown(out);
    EXPECT_FALSE(has(out, "for 60 s, walking")) << shown(out);
    EXPECT_FALSE(has(out, "hunter2")) << shown(out);
  }
}

// The host is checked before anything starts: a name by the host-name
// rule, a plain dotted IPv4 address or a bracketed IPv6 address goes on to
// the connect step (and fails there, at a closed port or an unknown name,
// with status 1); any other shape is a usage error, never a lookup that
// reads "127.1" as 127.0.0.1 or asks a name server about "a..b".
TEST(SessionTool, HostShapes) {
  for (const char* host : {"-bad-.com", "bad-.example", "a..b", ".a", "a.-b", "999.1.1.1", "256.0.0.1", "127.1",
                           "0x7f.0.0.1", "2130706433", "010.0.0.1", "1.2.3.4.", "a.123", "[1:2:3]", "[::1::1]"}) {
    SCOPED_TRACE(host);
    const std::string url = std::string("http://") + host + ":1";
    const auto [out, status] = run("ZELK_PASSWORD=secret " + tool() + " " + test_support::shell_quote(url) + " ana --seconds 60");
    EXPECT_EQ(status, 2) << out;
    EXPECT_TRUE(out.starts_with("zelk-session: bad host in URL: " + url + "\nusage: ")) << out;
    EXPECT_FALSE(has(out, "walking")) << out;
  }
  for (const char* host : {"127.0.0.1", "localhost", "[::1]", "[::ffff:127.0.0.1]", "my_host-2.zelk-test.invalid."}) {
    SCOPED_TRACE(host);
    const std::string url = std::string("http://") + host + ":1";
    const auto [out, status] = run("ZELK_PASSWORD=secret " + tool() + " " + test_support::shell_quote(url) + " ana --seconds 60");
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "zelk-session: " + url + " as ana for 60 s, walking")) << out;
    EXPECT_TRUE(has(out, "end: failed: can't ")) << out;
    EXPECT_FALSE(has(out, "usage: ")) << out;
  }
}

// One mistake, one line that names it, then the usage text. The options
// stand before the user name, where they are named.
TEST(SessionTool, ArgumentMistakesAreNamed) {
  test_support::TempDir dir("session_tool");
  const std::string none = (dir / "none.json").string();
  const std::string unset = "env -u ZELK_PASSWORD ";
  const std::string pw = "ZELK_PASSWORD=secret ";
  const std::string url = " http://127.0.0.1:1 ";
  const std::pair<std::string, std::string> cases[] = {
      // What follows the user name is most often the password: never shown.
      {pw + tool() + url + "ana hunter2",
       "1 unexpected argument after the user name (the password comes from ZELK_PASSWORD or --password-stdin, "
       "never the command line)"},
      {pw + tool() + url + "ana hunter2 three", "2 unexpected arguments after the user name"},
      // Before the user name an unknown option is named, without its value.
      {pw + tool() + url + "--pw=hunter2 ana", "unknown option --pw"},
      {pw + tool() + " --pw=hunter2" + url + "ana", "unknown option --pw"},
      // The option was given: standard input had nothing, or an empty line.
      {unset + tool() + url + "ana --password-stdin </dev/null", "standard input gave no password"},
      {"echo | " + unset + tool() + url + "ana --password-stdin", "standard input gave no password"},
      {unset + tool() + url + "ana --password-stdin --token-file " + test_support::shell_quote(none) + " </dev/null",
       "standard input gave no password, and " + none + " keeps no sign-in of ana on this server"},
      {pw + tool() + url + "--new-world 'not json' ana",
       "--new-world takes a JSON object; this is not JSON: expected value at line 1 column 2"},
      {pw + tool() + url + R"(--join '{"a":' ana)", "--join takes a JSON object; this is not JSON: "},
      {pw + tool() + url + "--new-world=[1] ana", "--new-world takes a JSON object"},
      // An option of the tool where a value belongs is a value left out.
      {pw + tool() + url + "--token-file --seconds 5 ana", "--token-file takes a path, not the option --seconds"},
      {pw + tool() + url + "--seconds --walk run ana",
       "--seconds takes a number from 0 to 86400, not the option --walk"},
      {pw + tool() + url + "--room --help ana", "--room takes a name, not the option --help"},
      {pw + tool() + url + "--walk -h ana", "--walk takes auto, run or still, not the option -h"},
      {pw + tool() + url + "--join --token-file=x ana", "--join takes a JSON object, not the option --token-file"},
      {pw + tool() + url + "--code --password=hunter2 ana", "--code takes a world code, not the option --password"},
      {pw + tool() + " --token-file", "--token-file takes a path"},
      {pw + tool() + url + "--room= ana", "the room name is empty"},
      {pw + tool() + url + "--seconds 1x ana", "--seconds takes a number from 0 to 86400"},
      {pw + tool() + url + "--seconds= ana", "--seconds takes a number from 0 to 86400"},
      {pw + tool() + url + "--help=x ana", "--help takes no value"},
      {pw + tool() + url + "--password-stdin=hunter2 ana", "--password-stdin takes no value"},
      // Neither of two values is taken over the other in silence.
      {pw + tool() + " --walk run" + url + "--walk=still ana", "--walk is given twice"},
      {pw + tool() + " --room a --code c" + url + "--room=b ana", "--room is given twice"},
      // After "--" every word is an argument, an option's name too.
      {pw + tool() + url + "ana -- --walk", "1 unexpected argument after the user name"},
  };
  for (const auto& [command, why] : cases) {
    SCOPED_TRACE(command);
    const auto [out, status] = run(command);
    EXPECT_EQ(status, 2) << shown(out);
    const std::size_t end = out.find('\n');
    ASSERT_NE(end, std::string::npos) << shown(out);
    EXPECT_TRUE(out.substr(0, end).starts_with("zelk-session: " + why)) << shown(out);
    EXPECT_TRUE(out.substr(end + 1).starts_with("usage: ")) << shown(out);
    EXPECT_FALSE(has(out, "hunter2")) << shown(out);
  }
}

// A password typed after the user name may begin with a dash and so read as
// an option, or a mistake there may lie in the value of an option: the
// usage error names the argument's place, never any of its text, not even
// the name of one of the tool's options (the start of "--walk=hunter2").
// All of it on standard error, with the usage status.
TEST(SessionTool, AMistakeAfterTheUserNameNamesItsPlaceOnly) {
  const std::string url = "http://127.0.0.1:1 ";
  const std::pair<std::string, std::string> cases[] = {
      {url + "ana -hunter2", "unknown option in argument 3"},
      {url + "ana --hunter2=x", "unknown option in argument 3"},
      {url + "ana --hunter2", "unknown option in argument 3"},
      {url + "ana --seconds 5 -hunter2", "unknown option in argument 5"},
      {url + "ana --room=a -hunter2", "unknown option in argument 4"},
      // Options before the user name count among the arguments.
      {url + "--walk=run ana -hunter2", "unknown option in argument 4"},
      {"--seconds 5 -- " + url + "ana -hunter2", "1 unexpected argument after the user name"},
      {url + "ana -- -hunter2", "1 unexpected argument after the user name"},
      // An option of the tool, its value wrong, written after "=" or next.
      {url + "ana --walk=hunter2", "the option in argument 3 takes auto, run or still"},
      {url + "ana --walk hunter2", "the option in argument 3 takes auto, run or still"},
      {url + "ana --seconds=-hunter2", "the option in argument 3 takes a number from 0 to 86400"},
      {url + "ana --new-world=-hunter2",
       "the option in argument 3 takes a JSON object; this is not JSON: invalid number at line 1 column 2"},
      {url + R"(ana '--join={"hunter2":')",
       "the option in argument 3 takes a JSON object; this is not JSON: EOF while parsing a value at line 1 "
       "column 11"},
      {url + "ana --join=[\"hunter2\"]", "the option in argument 3 takes a JSON object"},
      {url + "ana --help=hunter2", "the option in argument 3 takes no value"},
      {url + "ana --password-stdin=hunter2", "the option in argument 3 takes no value"},
      {url + "ana --password=hunter2", "a password on the command line can be read by anyone on the machine"},
      // A value left out: the option where it belongs is named by place too.
      {url + "ana --token-file --room=hunter2", "the option in argument 3 takes a path, not the option in argument 4"},
      {url + "ana --room --walk=hunter2", "the option in argument 3 takes a name, not the option in argument 4"},
      {url + "ana --code", "the option in argument 3 takes a world code"},
      // Given twice, before and after the user name or both after.
      {url + "ana --room a --room=hunter2", "the option in argument 5 is given twice"},
      {"--walk run " + url + "ana --walk=hunter2", "the option in argument 5 is given twice"},
  };
  for (const auto& [args, why] : cases) {
    SCOPED_TRACE(args);
    const std::string command = "ZELK_PASSWORD=secret " + tool() + " " + args;
    const auto [out, status] = run(command);
    EXPECT_EQ(status, 2) << shown(out);
    EXPECT_FALSE(has(out, "hunter2")) << shown(out);
    const std::size_t end = out.find('\n');
    ASSERT_NE(end, std::string::npos) << shown(out);
    EXPECT_TRUE(out.substr(0, end).starts_with("zelk-session: " + why)) << shown(out);
    EXPECT_TRUE(out.substr(end + 1).starts_with("usage: ")) << shown(out);
    EXPECT_EQ(run(command + " 2>/dev/null").first, "") << "standard output";
  }
}

// A value written after "=" is the value, whatever it begins with; written
// as the next argument, one that is no option of the tool is a value too.
TEST(SessionTool, ValuesAfterAnEqualsSign) {
  test_support::TempDir dir("session_tool");
  const auto [out, status] =
      run("cd " + test_support::shell_quote(dir.path().string()) + " && ZELK_PASSWORD=secret " + tool() +
          " http://127.0.0.1:1 ana --seconds=60 --walk=still --token-file=--seconds --room=--help --code --x");
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(has(out, "zelk-session: http://127.0.0.1:1 as ana for 60 s, walking: still\n")) << out;
  EXPECT_TRUE(has(out, "end: failed: can't reach 127.0.0.1:1: Connection refused")) << out;
}

// After "--" a word that begins with a dash is an argument: a user name.
TEST(SessionTool, AUserNameAfterTheOptionsEnd) {
  const auto [out, status] = run("ZELK_PASSWORD=secret " + tool() + " --seconds 60 -- http://127.0.0.1:1 -ana");
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(has(out, "zelk-session: http://127.0.0.1:1 as -ana for 60 s, walking")) << out;
  EXPECT_TRUE(has(out, "end: failed: can't reach 127.0.0.1:1: Connection refused")) << out;
}

// Any case of the scheme is the scheme: the session goes on to connect (and
// fails there, at a closed port, with status 1 rather than 2).
TEST(SessionTool, SchemesInAnyCase) {
  for (const char* url : {"HTTP://127.0.0.1:1", "Http://127.0.0.1:1/base"}) {
    const auto [out, status] = run("ZELK_PASSWORD=secret " + tool() + " " + url + " ana --seconds 60");
    EXPECT_EQ(status, 1) << url;
    EXPECT_TRUE(has(out, "failed: can't reach 127.0.0.1:1: Connection refused")) << url << ": " << out;
  }
}

TEST(SessionTool, HelpNamesEveryOption) {
  const auto [out, status] = run(tool() + " --help");
  EXPECT_EQ(status, 0) << out;
  for (const char* text : {"--seconds N", "(default 10)", "--walk MODE", "--room NAME", "(default world)",
                           "--code CODE", "--new-world JSON", "--join JSON", "--token-file PATH", "--password-stdin",
                           "missing folders\n                     on the way to PATH are made, owner-only (0700)",
                           "ZELK_PASSWORD", "Exit status", "130 or 143", "after \"=\" (--room=NAME)"}) {
    EXPECT_TRUE(has(out, text)) << text << " in\n" << out;
  }
  // Also where the rest of the command line is wrong: help comes first.
  EXPECT_EQ(run(tool() + " --help --frobnicate").second, 0);
}

// Without a password the session can only go on a sign-in kept in the token
// file: without one it is refused before connecting, saying how to give
// the password; with one it plays; when the server no longer takes it, the
// failure says how to give the password.
TEST(SessionTool, NoPasswordNeedsAKeptSignIn) {
  START_SERVER(server, {});
  test_support::TempDir dir("session_tool");
  const std::string unset = "env -u ZELK_PASSWORD ";
  const std::string file = test_support::shell_quote((dir / "tokens.json").string());
  {
    const auto [out, status] = run(unset + tool() + " " + server.url() + " ana --seconds 1");
    EXPECT_EQ(status, 2) << out;
    EXPECT_TRUE(has(out, "no password: set ZELK_PASSWORD or use --password-stdin")) << out;
  }
  {
    const auto [out, status] = run(unset + tool() + " " + server.url() + " ana --token-file " + file);
    EXPECT_EQ(status, 2) << out;
    EXPECT_TRUE(has(out, "keeps no sign-in of ana on this server: set ZELK_PASSWORD or use --password-stdin"))
        << out;
  }
  {
    // An empty line on standard input is no password either.
    const auto [out, status] = run("echo | " + unset + tool() + " " + server.url() + " ana --password-stdin");
    EXPECT_EQ(status, 2) << out;
    EXPECT_TRUE(has(out, "standard input gave no password")) << out;
  }
  // No request reached the server.
  EXPECT_TRUE(server.record().empty());

  dir.write("tokens.json", R"({")" + server.url() + R"(|ana": "tok-ana"})");
  {
    const auto [out, status] = run(unset + tool() + " " + server.url() + " ana --seconds 1 --token-file " + file);
    EXPECT_EQ(status, 0) << shown(out);
    EXPECT_TRUE(has(out, "end: joined")) << shown(out);
  }
  ASSERT_TRUE(server.act(R"({"do": "reject_tokens"})"));
  {
    const auto [out, status] = run(unset + tool() + " " + server.url() + " ana --seconds 60 --token-file " + file);
    EXPECT_EQ(status, 1) << shown(out);
    EXPECT_TRUE(has(out, "failed: sign-in: HTTP 401 wrong user name or password")) << shown(out);
    EXPECT_TRUE(has(out, "the kept sign-in was not accepted and no password was given: set ZELK_PASSWORD or use "
                         "--password-stdin"))
        << shown(out);
  }
  {
    // Asked for on standard input, which had none: the text does not send
    // the user back to the option given.
    const auto [out, status] = run(unset + tool() + " " + server.url() + " ana --seconds 60 --password-stdin " +
                                   "--token-file " + file + " </dev/null");
    EXPECT_EQ(status, 1) << shown(out);
    EXPECT_TRUE(has(out, "zelk-session: the kept sign-in was not accepted and standard input gave no password\n"))
        << shown(out);
  }
}

// A token file in folders that are not there yet: they are made, owner-only
// whatever the umask lets others have, as --help says, and the sign-in is
// kept there for the next time.
TEST(SessionTool, AKeptSignInMakesItsMissingFoldersOwnerOnly) {
  START_SERVER(server, {});
  test_support::TempDir dir("session_tool");
  const std::string file = test_support::shell_quote((dir / "a/b/tokens.json").string());
  const auto [out, status] = run("umask 022 && ZELK_PASSWORD=secret " + tool() + " " + server.url() +
                                 " ana --seconds 1 --walk still --token-file " + file);
  EXPECT_EQ(status, 0) << shown(out);
  for (const char* folder : {"a", "a/b"}) {
    EXPECT_EQ(std::filesystem::status(dir / folder).permissions(), std::filesystem::perms::owner_all) << folder;
  }
  EXPECT_TRUE(has(dir.read("a/b/tokens.json"), "|ana\"")) << "nothing kept";
}

// Whether `text` holds a byte that a terminal may obey, but the line ends:
// C0 controls, DEL and C1 controls (U+0080-U+009F in UTF-8).
bool holds_a_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
  }
  return false;
}

// Names in its lines (an option, the address, the user name, the token
// file's path in a refusal and in a warning) reach the terminal harmless:
// a byte that would act on it is shown quoted, as the GNU tools show it.
TEST(SessionTool, NamesInItsLinesReachTheTerminalHarmless) {
  const test_support::TempFolder dir("session_tool");
  const std::string esc = "$(printf '\\033[2K\\r')";  // ESC [2K CR, as the shell makes it
  const std::string unset = "env -u ZELK_PASSWORD ";
  const std::string quoted_dir = test_support::shell_quote(dir.path().string());
  std::filesystem::create_directory(dir / "tok\x1b[2K\r");
  const std::string folder = common::shown_name((dir / "tok\x1b[2K\r").string());
  const std::string none = common::shown_name((dir / "none\x1b[2K\r").string());
  const struct {
    std::string args;
    int status;
    std::string line;  // a line of what it prints
  } cases[] = {
      {"ZELK_PASSWORD=secret " + tool() + " --x" + esc + " http://127.0.0.1:1 ana", 2,
       "zelk-session: unknown option '--x'$'\\033''[2K'$'\\r'\n"},
      {"ZELK_PASSWORD=secret " + tool() + " \"http://127.0.0.1:1/a$(printf '\\302\\233')\" \"an" + esc +
           "\" --seconds 60",
       1, "zelk-session: 'http://127.0.0.1:1/a'$'\\302\\233' as 'an'$'\\033''[2K'$'\\r' for 60 s, walking: auto\n"},
      // An address refused by its shape, with a C1 control where it is
      // quoted as given.
      {"ZELK_PASSWORD=secret " + tool() + " \"http://127.0.0.1:1/a$(printf '\\302\\233')?q\" ana", 2,
       "zelk-session: query or fragment in URL: http://127.0.0.1:1/a\\xc2\\x9b?***\n"},
      {"ZELK_PASSWORD=secret " + tool() + " \"http://127.0.0.1:1$(printf '\\302\\233')\" ana", 2,
       "zelk-session: bad port in http://127.0.0.1:1\\xc2\\x9b\n"},
      {unset + tool() + " http://127.0.0.1:1 ana --token-file " + quoted_dir + "/\"none" + esc + "\"", 2,
       "zelk-session: no password, and " + none + " keeps no sign-in of ana on this server: set ZELK_PASSWORD or "
       "use --password-stdin\n"},
      {unset + tool() + " http://127.0.0.1:1 ana --token-file " + quoted_dir + "/\"tok" + esc + "\"", 2,
       "zelk-session: no password, and the kept sign-in was not read (token file " + folder +
           " is a folder, not a regular file): set ZELK_PASSWORD or use --password-stdin\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto [out, status] = run(c.args);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_TRUE(has(out, c.line)) << out;
    EXPECT_FALSE(holds_a_control(out)) << out;
  }

  // A warning of the session: the sign-in not kept, for a file stands where
  // the token file's folder would be made.
  START_SERVER(server, {});
  std::ofstream(dir / "in\x1b[2K\rway") << "a file";
  const auto [out, status] = run("ZELK_PASSWORD=secret " + tool() + " " + server.url() +
                                 " ana --seconds 1 --walk still --token-file " + quoted_dir + "/\"in" + esc +
                                 "way\"/tokens.json");
  EXPECT_EQ(status, 0) << shown(out);
  EXPECT_TRUE(has(out, "warning: sign-in not kept: can't make folder " +
                           common::shown_name((dir / "in\x1b[2K\rway").string()) + ": "))
      << shown(out);
  EXPECT_FALSE(holds_a_control(out)) << shown(out);
}

// What a server says reaches the terminal harmless too: the reason it
// closes the room with and the error of a refused sign-in are printed in
// the phase lines with each byte that would act on a terminal as \xNN, the
// rest as it is, where the bytes as sent used to clear the screen.
TEST(SessionTool, AServersWordsReachTheTerminalHarmless) {
  // ESC [2J, CR, U+009B (CSI to some terminals) and DEL, as JSON spells them
  // for the test server; then as the session prints them.
  const std::string words = R"(1\u001b[2J\r2\u009b3\u007f4 \u00e9)";
  const std::string printed = "1\\x1b[2J\\x0d2\\xc2\\x9b3\\x7f4 \xc3\xa9";
  const struct {
    const char* what;
    std::string scenario;
    std::string phase;
  } cases[] = {
      {"a close reason",
       R"({"room": {"script": [{"after_ms": 300, "do": "close", "code": 4000, "reason": "C)" + words + R"("}]}})",
       "closed 4000 C" + printed},
      {"a refused sign-in",
       R"({"replies": {"POST /api/auth": {"status": 401, "json": {"error": "A)" + words + R"("}}}})",
       "failed: sign-in: HTTP 401 A" + printed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    START_SERVER(server, {.scenario = c.scenario});
    const auto [out, status] =
        run("ZELK_PASSWORD=secret " + tool() + " " + server.url() + " ana --seconds 30 --walk still");
    EXPECT_EQ(status, 1) << shown(out);
    EXPECT_TRUE(has(out, "  " + c.phase + "\n")) << shown(out);
    EXPECT_TRUE(has(out, "  end: " + c.phase + "\n")) << shown(out);
    EXPECT_FALSE(holds_a_control(out)) << shown(out);
  }
}

// Nothing tries these again before the first join: the session ends as
// soon as they happen, whatever its time, with status 1.
TEST(SessionTool, AFinalFailureEndsAtOnce) {
  START_SERVER(server, {});
  struct Case {
    std::string password, url, args, text;
  };
  const Case cases[] = {
      {"hunter2", server.url(), "", "failed: sign-in: HTTP 401 wrong user name or password"},
      {"secret", "http://127.0.0.1:1", "", "failed: can't reach 127.0.0.1:1: Connection refused"},
      {"secret", "http://nosuch.invalid", "", "failed: can't resolve nosuch.invalid: "},
      {"secret", server.url(), "--code NOPE", "failed: world code: HTTP 404"},
      {"secret", server.url(), R"(--join '{"world": 999}')", "failed: matchmaking: HTTP 404 no such world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t0 = Clock::now();
    const auto [out, status] =
        run("ZELK_PASSWORD=" + c.password + " " + tool() + " " + c.url + " ana --seconds 600 " + c.args);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(status, 1) << shown(out);
    EXPECT_TRUE(has(out, c.text)) << shown(out);
    EXPECT_TRUE(has(out, "end: " + c.text)) << shown(out);
    EXPECT_TRUE(has(out, "counts: ")) << shown(out);
    EXPECT_FALSE(has(out, "hunter2")) << shown(out);
    // Far below the 600 s the session was given (a name server that does
    // not answer may take its own time over the unknown host).
    EXPECT_LT(took, 60) << shown(out);
  }
}

}  // namespace
