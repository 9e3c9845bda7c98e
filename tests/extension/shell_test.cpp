// zelk-shell end to end: a script of object creation, instance, static and
// failing calls prints one typed JSON line per step, with what the engine
// printed and warned during it; unreadable input, values a type cannot hold
// and bad steps fail with a status and a message that names what was wrong.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "scene/scatter/profiles.hpp"
#include "tests/extension/scatter/veg_files.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::run;
using test_support::shell_quote;

// zelk-shell as one word of a shell command line.
std::string shell_path() { return shell_quote(ZELK_SHELL); }

// Runs the script `script` from a file; the lines of its standard output and
// its status.
std::pair<std::vector<std::string>, int> run_shell(const std::string& script) {
  const test_support::TempDir dir("shell");
  const fs::path file = dir.write("script.json", script);
  const auto [out, status] = test_support::run_program({ZELK_SHELL, file.string()}, {.errors_too = false});
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; at < out.size(); at = nl + 1) {
    nl = std::min(out.find('\n', at), out.size());
    lines.push_back(out.substr(at, nl - at));
  }
  return {lines, status};
}

// Runs `script` with the process's address space limited to `kib` KiB; its
// output (both streams) and status.
std::pair<std::string, int> run_limited(const std::string& script, int kib, const std::string& tag) {
  const test_support::TempDir dir("shell_" + tag);
  const fs::path file = dir.write("script.json", script);
  return run("ulimit -v " + std::to_string(kib) + "; " + shell_path() + " " + shell_quote(file.string()) + " 2>&1");
}

TEST(Shell, RunsAScriptAndPrintsTypedResults) {
  auto [lines, status] = run_shell(R"([
    {"new": "ZelkApp", "as": "app"},
    {"call": "settlement_name", "on": "app", "args": [0, 0]},
    {"call": "settlement_name", "class": "ZelkApp", "args": [1, {"type": "float", "value": 0}],
     "path": "pointer"},
    {"call": "mac_key_down", "class": "ZelkApp", "args": [-1]},
    {"call": "verify_ed25519", "class": "ZelkApp",
     "args": ["00", {"type": "PackedByteArray", "value": [1, 2]}, "00"]},
    {"call": "settlement_name", "class": "ZelkApp", "args": ["x", 0]}
  ])");
  const std::vector<std::string> want = {
      R"({"step":0,"ok":true,"result":{"type":"Object","class":"ZelkApp"}})",
      R"({"step":1,"ok":true,"result":{"type":"String","value":"Hazelley"}})",
      R"({"step":2,"ok":true,"result":{"type":"String","value":"Highfell"}})",
      R"({"step":3,"ok":true,"result":{"type":"int","value":-1}})",
      R"({"step":4,"ok":true,"result":{"type":"bool","value":false}})",
      R"({"step":5,"ok":false,"error":"invalid argument","messages":["ZelkApp.settlement_name: cannot convert argument 1 (seed) from String to int"]})",
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(status, 1);
}

// A step that runs out of the memory the process may have fails saying so,
// and the next one runs:
//   - a result whose line does not fit (a height grid of 2049 x 2049 as JSON
//     text in 120 MB: the grid itself, 17 MB, fits; its text and JSON tree
//     do not) fails with "out of memory", where the shell used to end with
//     the C++ runtime's "terminate called";
//   - a call whose engine array the machine has no room for (a terrain patch
//     of 1025 x 1025 in 100 MB): the engine answers the resize with its out
//     of memory error and the call fails saying so, where the shell used to
//     abort as the refusal unwound through the library.
TEST(Shell, AStepThatRunsOutOfMemoryFailsAndTheScriptGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  struct Case {
    const char* tag;
    const char* call;  // step 2
    int kib;
    std::vector<std::string> said;  // in the output
  };
  const Case cases[] = {
      {"memory", R"({"call": "height_grid", "on": "w", "args": [0.0, 0.0, 4.0, 2049]})", 122880,
       {"\n" R"({"step":2,"ok":false,"error":"out of memory","messages":[]})" "\n"}},
      {"patch", R"({"call": "terrain_patch", "on": "w", "args": [0.0, 0.0, 8.0, 1025]})", 102400,
       {R"({"step":2,"ok":false,"error":"call failed","messages":[)",
        "ZelkWorld.terrain_patch: out of memory making a Packed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    auto [out, status] = run_limited(std::string(R"([
    {"new": "ZelkWorld", "as": "w"},
    {"call": "generate", "on": "w", "args": [1, 1]},
    )") + c.call + R"(,
    {"call": "settlement_name", "class": "ZelkApp", "args": [1, 0]}
  ])",
                                     c.kib, c.tag);
    EXPECT_EQ(status, 1) << out.substr(0, 2000);
    for (const std::string& said : c.said) EXPECT_NE(out.find(said), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find(R"({"step":3,"ok":true,"result":{"type":"String","value":"Highfell"}})"), std::string::npos)
        << out.substr(0, 2000);
    EXPECT_EQ(out.find("terminate"), std::string::npos) << out.substr(0, 2000);
  }
}

TEST(Shell, InputsItCannotReadEndWithStatusTwoAndAMessage) {
  const test_support::TempDir folder("shell_inputs");
  const fs::path dir = folder.path();
  const std::string missing = (dir / "missing.json").string();
  const std::string broken = (dir / "broken.json").string();
  std::ofstream(broken) << "[1,]";
  // 70 MB of zero bytes (a sparse file): one line, and too large a script.
  const std::string huge = (dir / "huge.json").string();
  std::ofstream(huge).close();
  fs::resize_file(huge, 70'000'000);
  struct Case {
    std::string command;
    std::string message;
  };
  const std::vector<Case> cases = {
      {shell_path() + " " + shell_quote(dir.string()),
       "zelk-shell: cannot read " + dir.string() + ": Is a directory\n"},
      {shell_path() + " " + shell_quote(missing),
       "zelk-shell: cannot read " + missing + ": No such file or directory\n"},
      // Endless input: one line without end, and endless short lines. The
      // size is told first: the endless line too is over 64 MiB.
      {shell_path() + " - < /dev/zero", "zelk-shell: standard input is larger than 64 MiB\n"},
      {"yes | " + shell_path() + " -", "zelk-shell: standard input is larger than 64 MiB\n"},
      // A script over 64 MiB in one line is too large, not a long line: a
      // file by its size, a stream read on past its long line.
      {shell_path() + " " + shell_quote(huge), "zelk-shell: " + huge + " is larger than 64 MiB\n"},
      {shell_path() + " - < " + shell_quote(huge), "zelk-shell: standard input is larger than 64 MiB\n"},
      {"head -c 70000000 /dev/zero | " + shell_path() + " -", "zelk-shell: standard input is larger than 64 MiB\n"},
      {"head -c 17000000 /dev/zero | " + shell_path() + " -",
       "zelk-shell: line 1 of standard input is longer than 16 MiB\n"},
      {shell_path() + " a.json b.json", "zelk-shell: too many arguments\n"},
      {shell_path() + " --bogus", "zelk-shell: unknown option --bogus\n"},
      {shell_path() + " a.json --bogus", "zelk-shell: unknown option --bogus\n"},
      {shell_path() + " --list NoSuchClass", "zelk-shell: no class named NoSuchClass\n"},
      // Read, but no script: not JSON, or not a list of steps.
      {"echo '[' | " + shell_path() + " -", "zelk-shell: standard input is not JSON: "},
      {"echo '{}' | " + shell_path(), "zelk-shell: standard input is not an array of steps\n"},
      {shell_path() + " " + shell_quote(broken), "zelk-shell: " + broken + " is not JSON: "},
  };
  for (const auto& c : cases) {
    // Standard error alone: the message belongs there, not on standard
    // output.
    auto [err, status] = run("(" + c.command + ") 2>&1 >/dev/null");
    EXPECT_EQ(status, 2) << c.command;
    EXPECT_TRUE(err.starts_with(c.message)) << c.command << "\n" << err;
  }
}

TEST(Shell, ValuesATypeCannotHoldAreRefusedByName) {
  // Each script is one step; its error names the argument and the value.
  struct Case {
    std::string step;
    std::string error;
  };
  const std::string call = R"("call": "mac_key_down", "class": "ZelkApp", "args": )";
  const std::vector<Case> cases = {
      {call + R"([{"type": "bool", "value": "yes"}])", R"(argument 0: a bool is true or false, not \"yes\")"},
      {call + R"([{"type": "bool", "value": 1}])", "argument 0: a bool is true or false, not 1"},
      {call + R"([{"type": "int", "value": 9223372036854775808}])",
       "argument 0: 9223372036854775808 is beyond the int range (-2^63 to 2^63 - 1)"},
      {call + "[18446744073709551615]", "argument 0: 18446744073709551615 is beyond the int range (-2^63 to 2^63 - 1)"},
      {call + R"([{"type": "int", "value": 1.5}])", "argument 0: expected an integer, not 1.5"},
      {call + R"([{"type": "PackedByteArray", "value": [1, 256]}])",
       "argument 0: element 1: 256 is not a byte (0 to 255)"},
      {call + R"([{"type": "PackedByteArray", "value": [-1]}])", "argument 0: element 0: -1 is not a byte (0 to 255)"},
      {call + R"([{"type": "PackedInt32Array", "value": [2147483648]}])",
       "argument 0: element 0: 2147483648 is not a 32-bit int (-2147483648 to 2147483647)"},
      {call + R"([{"type": "Vector2i", "value": [0, -2147483649]}])",
       "argument 0: -2147483649 is not a 32-bit int (-2147483648 to 2147483647)"},
      {call + R"([{"type": "Vector3", "value": [1, "x", 3]}])", R"(argument 0: expected a number, not \"x\")"},
      {call + R"([{"type": "Quaternion", "value": []}])", R"(argument 0: unknown type \"Quaternion\")"},
      {call + R"([{"type": "RID", "value": 1}])", R"(argument 0: unknown type \"RID\")"},
      {call + R"([{"type": "Object", "ref": "ghost"}])", R"(argument 0: no object named \"ghost\")"},
      {call + "3", R"(\"args\" is an array, not 3)"},
      {R"("call": "phase", "on": 5)", "no object named 5"},
      {R"("call": "phase", "class": "NoSuchClass")", R"(unknown class \"NoSuchClass\")"},
      {R"("call": "phase")", R"(a call has \"on\" (an object) or \"class\" (a static method))"},
      {R"("call": 5)", R"(\"call\" is a method name, not 5)"},
      {R"("new": 5)", "unknown class 5"},
      // "as" on a call keeps an object the call answers, and only that.
      {R"("call": "settlement_name", "class": "ZelkApp", "args": [1, 0], "as": 5)", R"(\"as\" is a name text, not 5)"},
      {R"("call": "settlement_name", "class": "ZelkApp", "args": [1, 0], "as": "n")",
       "the call answered String, no object to keep as n"},
      {R"("call": "settlement_name", "class": "ZelkApp", "args": [1, 0], "path": "fast")",
       R"(\"path\" is \"variant\" or \"pointer\", not \"fast\")"},
  };
  for (const auto& c : cases) {
    auto [lines, status] = run_shell("[{" + c.step + "}]");
    EXPECT_EQ(status, 1) << c.step;
    ASSERT_EQ(lines.size(), 1u) << c.step;
    EXPECT_EQ(lines[0], R"({"step":0,"ok":false,"error":")" + c.error + R"(","messages":[]})") << c.step;
  }
}

TEST(Shell, HelpAndListTellWhatCanBeCalled) {
  auto [help, help_status] = run(shell_path() + " --help");
  EXPECT_EQ(help_status, 0);
  EXPECT_TRUE(help.starts_with("usage: zelk-shell")) << help;
  EXPECT_NE(help.find(R"({"new": "ZelkApp", "as": "app"})"), std::string::npos);
  // A script cannot carry an RID (refused as an unknown type), and the help
  // names the methods that need one.
  EXPECT_NE(help.find("ZelkCrowd.add_bucket and ZelkCrowd.people_add_bucket"), std::string::npos) << help;
  // What the engine printed, and where the "res://" files come from.
  EXPECT_NE(help.find(R"("printed": ["PRINT: scatter: the trees' bark)"), std::string::npos) << help;
  EXPECT_NE(help.find("served from the\ncurrent folder"), std::string::npos) << help;
  EXPECT_NE(help.find("res://models/world/veg.json and res://models/world/veg.bin"), std::string::npos) << help;
  auto [list, list_status] = run(shell_path() + " --list");
  EXPECT_EQ(list_status, 0);
  EXPECT_NE(list.find("ZelkApp (extends RefCounted)\n"), std::string::npos) << list;
  EXPECT_NE(list.find("  settlement_name(seed: int, n: int) -> String  static\n"), std::string::npos) << list;
  EXPECT_NE(
      list.find("  verify_ed25519(public_key_hex: String, message: PackedByteArray, signature_hex: String) -> bool"),
      std::string::npos);
  auto [one, one_status] = run(shell_path() + " --list ZelkApp");
  EXPECT_EQ(one_status, 0);
  EXPECT_EQ(one.find("ZelkApp"), 0u);
}

TEST(Shell, BadScriptsFailWithoutCrashing) {
  for (const char* script : {"[1, {\"call\": 5}]", "[{\"call\": \"x\", \"on\": \"nobody\"}]",
                             "[{\"new\": \"NoSuchClass\"}]",
                             "[{\"call\": \"mac_key_down\", \"class\": \"ZelkApp\", \"args\": "
                             "[{\"type\": \"Object\", \"ref\": \"ghost\"}]}]"}) {
    auto [lines, status] = run_shell(script);
    EXPECT_EQ(status, 1) << script;
    ASSERT_FALSE(lines.empty()) << script;
    EXPECT_NE(lines.back().find("\"ok\":false"), std::string::npos) << script;
  }
}

// What the engine prints and warns during a step comes with that step, in
// "printed", marked by kind; its error lines stay in "messages". The trunk
// model files, served from the folder zelk-shell runs in, make the first
// update say one line: the good line through the engine's print, or a
// warning. Nothing else prints, and only once per process.
TEST(Shell, AStepCarriesWhatTheEnginePrintedAndWarnedDuringIt) {
  const std::string script = R"([
    {"new": "ZelkWorld", "as": "world"},
    {"call": "generate", "on": "world", "args": [12512001, 1]},
    {"new": "ZelkScatter", "as": "s"},
    {"call": "setup", "on": "s", "args": [{"type": "Object", "ref": "world"}]},
    {"call": "update", "on": "s", "args": [1310.0, 3614.0]},
    {"call": "update", "on": "s", "args": [1310.0, 3614.0]},
    {"call": "settlement_name", "class": "ZelkApp", "args": ["x", 0]}
  ])";
  const std::string nil = R"({"step":4,"ok":true,"result":{"type":"Nil","value":null},)";
  std::string all_keys;
  for (std::size_t i = 0; i < scene::scatter::kProfileCount; ++i)
    all_keys += (i ? ", " : "") + scene::scatter::model_key(i);
  const std::string without = " ms; models without a trunk (their trees stop the player at a fixed circle only): ";
  struct Case {
    const char* what;
    float height;  // of the model files' triangles; 0: no files
    std::string step4;
    std::string index = "";  // when set, veg.json's text in place of the good one
  };
  const Case cases[] = {
      {"every model with bark", 2,
       nil + R"("printed":["PRINT: scatter: the trees' bark for the walker, 20 models in T ms"]})"},
      {"every model only thin cards", 0.05f,
       nil + R"("printed":["WARNING: scatter: the trees' bark for the walker, 0 of 20 models in T)" + without +
           "bark only thin cards: " + all_keys + R"("]})"},
      {"no files", 0,
       nil + R"("messages":["FileAccess.get_file_as_string: cannot open file from path 'res://models/world/veg.json'",)"
             R"("FileAccess.get_file_as_bytes: cannot open file from path 'res://models/world/veg.bin'"],)"
             R"("printed":["WARNING: scatter: no trees' bark for the walker in res://models/world/veg.json and )"
             R"(veg.bin: trees stop the player at a fixed circle only"]})"},
      // Beside a good veg.bin, an index that is there but cannot be read
      // says why, not that the files are missing.
      {"an index with a count beyond a double", 2,
       nil + R"("printed":["WARNING: scatter: no trees' bark for the walker: res://models/world/veg.json is not )"
             R"(JSON (number out of range at line 1 column 42); trees stop the player at a fixed circle only"]})",
       R"({"models":[{"key":"pine|0|0","count":1e400,"offset":0}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::TempDir dir("shell_res");
    if (c.height > 0) scatter_test::write_veg_files(dir, std::string::npos, c.height);
    if (!c.index.empty()) dir.write("models/world/veg.json", c.index);
    dir.write("script.json", script);
    // Standard output alone: nothing may reach the streams past the steps.
    auto [out, status] =
        run("cd " + shell_quote(dir.path().string()) + " && " + shell_path() + " script.json 2>/dev/null");
    EXPECT_EQ(status, 1) << out;
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(std::regex_replace(out.substr(at, nl - at), std::regex(R"(in [0-9]+\.[0-9] ms)"), "in T ms"));
    ASSERT_EQ(lines.size(), 7u) << out;
    EXPECT_EQ(lines[4], c.step4);
    for (std::size_t i : {0, 1, 2, 3, 5}) EXPECT_EQ(lines[i].find("printed"), std::string::npos) << lines[i];
    // A failed step keeps its shape: an error line, nothing printed.
    EXPECT_EQ(lines[6], R"({"step":6,"ok":false,"error":"invalid argument","messages":["ZelkApp.settlement_name: )"
                        R"(cannot convert argument 1 (seed) from String to int"]})");
  }
}

// An editor's byte order mark at the start of a script is passed over, once;
// anywhere else it is not JSON.
TEST(Shell, OneLeadingByteOrderMarkIsPassedOver) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string steps = R"([{"call": "settlement_name", "class": "ZelkApp", "args": [1, 0]}])";
  auto [lines, status] = run_shell(bom + steps);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, std::vector<std::string>{R"({"step":0,"ok":true,"result":{"type":"String","value":"Highfell"}})"});
  for (const std::string& script : {bom + bom + steps, " " + bom + steps, bom}) {
    const test_support::TempDir dir("shell_bom");
    const std::string file = dir.write("s.json", script).string();
    auto [err, refused] = run(shell_path() + " " + shell_quote(file) + " 2>&1 >/dev/null");
    EXPECT_EQ(refused, 2) << err;
    EXPECT_TRUE(err.starts_with("zelk-shell: " + file + " is not JSON: ")) << err;
  }
}

}  // namespace
