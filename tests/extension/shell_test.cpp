// zelk-shell end to end: a script of object creation, instance, static and
// failing calls prints one typed JSON line per step.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::pair<std::vector<std::string>, int> run_shell(const std::string& script) {
  const fs::path file = fs::temp_directory_path() / ("zelk_shell_" + std::to_string(::getpid()));
  std::ofstream(file) << script;
  const std::string cmd = std::string("'") + ZELK_SHELL + "' '" + file.string() + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  char buf[4096];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) {
    std::string l(buf);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  int status = pipe ? ::pclose(pipe) : -1;
  fs::remove(file);
  return {lines, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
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

TEST(Shell, BadScriptsFailWithoutCrashing) {
  for (const char* script : {"[", "{}", "[1, {\"call\": 5}]", "[{\"call\": \"x\", \"on\": \"nobody\"}]",
                             "[{\"new\": \"NoSuchClass\"}]",
                             "[{\"call\": \"mac_key_down\", \"class\": \"ZelkApp\", \"args\": "
                             "[{\"type\": \"Object\", \"ref\": \"ghost\"}]}]"}) {
    auto [lines, status] = run_shell(script);
    EXPECT_EQ(status, 1) << script;
    ASSERT_FALSE(lines.empty()) << script;
    EXPECT_NE(lines.back().find("\"ok\":false"), std::string::npos) << script;
  }
}

}  // namespace
