// The addon a game project drops in: the install step lays out
// addons/zelk_native/ with the extension's description (its entry, the
// oldest engine, the library of each platform) and the library with the
// libfmt it was built with beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"

namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Install, LaysOutTheAddonFolder) {
  const test_support::TempDir project("project");
  const auto [out, status] = test_support::run(std::string("'") + ZELK_CMAKE + "' --install '" + ZELK_BUILD_DIR +
                                               "' --prefix '" + project.path().string() + "'");
  ASSERT_EQ(status, 0) << out;
  const std::filesystem::path addon = project / "addons/zelk_native";
  const std::string description = read(addon / "zelk_native.gdextension");
  EXPECT_NE(description.find("entry_symbol = \"zelk_library_init\""), std::string::npos) << description;
  EXPECT_NE(description.find("compatibility_minimum = \"4.6\""), std::string::npos) << description;
  const std::string linux_line = "linux.x86_64 = \"res://addons/zelk_native/bin/libzelk_native.so\"";
  EXPECT_NE(description.find(linux_line), std::string::npos) << description;
  EXPECT_NE(description.find("macos = "), std::string::npos);
  EXPECT_NE(description.find("windows.x86_64 = "), std::string::npos);
  // The res:// path names the installed library.
  ASSERT_TRUE(std::filesystem::is_regular_file(addon / "bin/libzelk_native.so"));
  ASSERT_TRUE(std::filesystem::is_regular_file(addon / "bin/libfmt.so.9"));
  // The library finds its libfmt beside it.
  const auto [ldd, ldd_status] = test_support::run("ldd '" + (addon / "bin/libzelk_native.so").string() + "'");
  ASSERT_EQ(ldd_status, 0) << ldd;
  EXPECT_NE(ldd.find((addon / "bin/libfmt.so.9").string()), std::string::npos) << ldd;
  EXPECT_EQ(ldd.find("not found"), std::string::npos) << ldd;
}

}  // namespace
