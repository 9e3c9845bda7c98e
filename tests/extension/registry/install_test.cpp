// The addon a game project drops in, as an export carries it: the install
// step lays out addons/zelk_native/ with the extension's description (its
// entry, the oldest engine, the library of each platform, what ships beside
// the library) and the library, which needs nothing of the system but the C
// library and OpenSSL 3 (or files the description lists), exports nothing but
// its entry, holds no path of the machine that built it, and loads when its
// folder alone is copied elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/temp_folder.hpp"

namespace install_test {
namespace {

namespace fs = std::filesystem;
using test_support::shell_quote;

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The build installed once into a scratch project for the whole executable.
class Installed {
 public:
  static const Installed& get() {
    static const Installed installed;
    return installed;
  }
  const std::string& error() const { return error_; }
  fs::path project() const { return dir_.path(); }
  fs::path addon() const { return dir_ / "addons/zelk_native"; }
  fs::path library() const { return addon() / "bin/libzelk_native.so"; }

 private:
  Installed() : dir_("project") {
    const auto [out, status] =
        test_support::run(shell_quote(ZELK_CMAKE) + " --install " + shell_quote(ZELK_BUILD_DIR) + " --prefix " +
                          shell_quote(dir_.path().string()));
    if (status != 0) error_ = "cmake --install failed: " + out;
  }
  test_support::TempDir dir_;
  std::string error_;
};

class Install : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(installed.error(), "") << installed.error(); }
  const Installed& installed = Installed::get();
};

// The files the description lists under [dependencies] for Linux x86-64, as
// res:// paths: `linux.x86_64 = { "res://...": "target", ... }`.
std::vector<std::string> linux_dependencies(const std::string& description) {
  std::vector<std::string> files;
  const auto section = description.find("\n[dependencies]");
  if (section == std::string::npos) return files;
  const auto end = description.find("\n[", section + 1);
  const std::string body = description.substr(section, end == std::string::npos ? std::string::npos : end - section);
  std::smatch entry;
  if (!std::regex_search(body, entry, std::regex(R"((^|\n)linux(\.x86_64)?\s*=\s*\{([^}]*)\})"))) return files;
  const std::string inside = entry[3].str();
  const std::regex key(R"re("([^"]*)"\s*:)re");
  for (auto it = std::sregex_iterator(inside.begin(), inside.end(), key); it != std::sregex_iterator(); ++it)
    files.push_back((*it)[1].str());
  return files;
}

// The res:// paths of the entries of [libraries] (comment lines, which
// begin with ';', are not entries).
std::vector<std::string> library_entries(const std::string& description) {
  std::vector<std::string> files;
  const auto section = description.find("\n[libraries]");
  if (section == std::string::npos) return files;
  const auto end = description.find("\n[", section + 1);
  std::istringstream lines(description.substr(section + 1, end == std::string::npos ? std::string::npos : end - section - 1));
  const std::regex entry(R"re(^\s*[A-Za-z0-9_.]+\s*=\s*"([^"]*)")re");
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, m, entry)) files.push_back(m[1].str());
  return files;
}

// The values of one kind of entry of the library's dynamic section, as
// `readelf -d` shows them, e.g. "libc.so.6" of
// "(NEEDED)  Shared library: [libc.so.6]".
std::vector<std::string> dynamic_entries(const fs::path& library, const std::string& kind) {
  const auto [out, status] = test_support::run("LC_ALL=C readelf -d " + shell_quote(library.string()));
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(" + kind + ")") == std::string::npos) continue;
    const auto open = line.find('['), close = line.rfind(']');
    if (open != std::string::npos && close != std::string::npos && close > open)
      names.push_back(line.substr(open + 1, close - open - 1));
  }
  return names;
}

bool is_system_library(const std::string& name) {
  static const std::set<std::string> system = {
      "libc.so.6",  "libm.so.6",     "libpthread.so.0", "libdl.so.2", "librt.so.1", "ld-linux-x86-64.so.2",
      "libssl.so.3", "libcrypto.so.3"};
  return system.contains(name);
}

TEST_F(Install, LaysOutTheAddonFolder) {
  const std::string description = read(installed.addon() / "zelk_native.gdextension");
  EXPECT_NE(description.find("entry_symbol = \"zelk_library_init\""), std::string::npos) << description;
  EXPECT_NE(description.find("compatibility_minimum = \"4.6\""), std::string::npos) << description;
  const std::string linux_line = "linux.x86_64 = \"res://addons/zelk_native/bin/libzelk_native.so\"";
  EXPECT_NE(description.find(linux_line), std::string::npos) << description;
  // The res:// path names the installed library, and no line of [libraries]
  // names a library that this tree does not build (the engine would look
  // for it on that platform and fail to load the addon).
  ASSERT_TRUE(fs::is_regular_file(installed.library()));
  const std::vector<std::string> libraries = library_entries(description);
  ASSERT_FALSE(libraries.empty()) << description;
  for (const std::string& file : libraries) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(file.starts_with("res://addons/zelk_native/"));
    EXPECT_TRUE(fs::is_regular_file(installed.project() / file.substr(6)));
  }
  // Whatever ships beside it is inside the addon's folder, which the export
  // carries, and installed there.
  for (const std::string& file : linux_dependencies(description)) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(file.starts_with("res://addons/zelk_native/"));
    EXPECT_TRUE(fs::is_regular_file(installed.project() / file.substr(6)));
  }
}

TEST(InstallDescription, TheDependencyListIsReadAsTheEngineWritesIt) {
  // The reader of [dependencies] that the install tests use, on the forms
  // the description may take.
  struct Case {
    const char* text;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"[libraries]\nlinux.x86_64 = \"res://a.so\"\n", {}},
      {"[dependencies]\n\nlinux.x86_64 = {}\n", {}},
      {"[dependencies]\nlinux.x86_64 = {\n  \"res://addons/z/bin/libx.so.1\": \"\",\n  \"res://addons/z/bin/liby.so\" : "
       "\"sub\"\n}\n[other]\nlinux.x86_64 = {\"res://not.so\": \"\"}\n",
       {"res://addons/z/bin/libx.so.1", "res://addons/z/bin/liby.so"}},
      {"[dependencies]\nwindows.x86_64 = {\"res://w.dll\": \"\"}\nlinux = {\"res://l.so\": \"\"}\n", {"res://l.so"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(linux_dependencies(std::string("\n") + c.text), c.files);
  }
}

TEST_F(Install, TheLibraryNeedsOnlyTheCLibraryAndOpenSsl) {
#if !ZELK_STATIC_RUNTIME
  GTEST_SKIP() << "the sanitizer builds link the shared C++ runtime, which their own runtimes expect";
#endif
  const std::vector<std::string> listed = linux_dependencies(read(installed.addon() / "zelk_native.gdextension"));
  std::set<std::string> shipped;
  for (const std::string& file : listed) shipped.insert(fs::path(file).filename().string());
  const std::vector<std::string> needed = dynamic_entries(installed.library(), "NEEDED");
  EXPECT_TRUE(std::ranges::find(needed, "libc.so.6") != needed.end()) << "readelf found no needed library";
  for (const std::string& name : needed)
    EXPECT_TRUE(is_system_library(name) || shipped.contains(name))
        << name << " is neither the system's C library or OpenSSL 3 nor listed under [dependencies]";
  // A search path may only lead beside the library, where the export puts
  // what the description lists.
  for (const char* kind : {"RPATH", "RUNPATH"})
    for (const std::string& paths : dynamic_entries(installed.library(), kind)) {
      std::istringstream each(paths);
      for (std::string path; std::getline(each, path, ':');)
        EXPECT_TRUE(path.starts_with("$ORIGIN")) << kind << " " << path;
    }
}

TEST_F(Install, TheReadmeNamesTheOldestGlibcTheLibraryTakes) {
#if !ZELK_STATIC_RUNTIME
  GTEST_SKIP() << "the sanitizer builds link the shared C++ runtime, which takes other C library versions";
#endif
  const auto [symbols, status] = test_support::run("LC_ALL=C objdump -T " + shell_quote(installed.library().string()));
  ASSERT_EQ(status, 0) << symbols;
  std::pair<int, int> newest{0, 0};
  const std::regex version(R"(GLIBC_(\d+)\.(\d+))");
  for (auto it = std::sregex_iterator(symbols.begin(), symbols.end(), version); it != std::sregex_iterator(); ++it)
    newest = std::max(newest, {std::stoi((*it)[1].str()), std::stoi((*it)[2].str())});
  ASSERT_NE(newest.first, 0) << symbols;
  std::string readme = read(fs::path(ZELK_SOURCE_DIR) / "README.md");
  std::ranges::replace(readme, '\n', ' ');
  const std::string want = "glibc " + std::to_string(newest.first) + "." + std::to_string(newest.second) + " or later";
  EXPECT_NE(readme.find(want), std::string::npos) << "README.md does not say \"" << want << "\"";
}

TEST_F(Install, TheLibraryExportsOnlyTheEntry) {
  // Every defined dynamic symbol, whatever its kind: functions, data, and
  // the unique symbols a linked-in C++ runtime tends to leave visible.
  const auto [out, status] =
      test_support::run("LC_ALL=C nm -D --defined-only " + shell_quote(installed.library().string()));
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> symbols;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    if (kind == "A") continue;  // a version node, not a symbol
    symbols.push_back(name);
  }
  EXPECT_EQ(symbols, std::vector<std::string>{"zelk_library_init"}) << out;
}

TEST_F(Install, HoldsNoPathOfTheBuildMachine) {
#if !ZELK_FILE_PREFIX_MAPPED
  GTEST_SKIP() << "built without -ffile-prefix-map: source locations keep the build machine's paths";
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own records of sources keep whole paths; those builds are never shipped";
#endif
  const std::string bytes = read(installed.library());
  ASSERT_FALSE(bytes.empty());
  for (const std::string& dir : {std::string(ZELK_SOURCE_DIR), std::string(ZELK_BUILD_DIR)}) {
    SCOPED_TRACE(dir);
    const auto at = bytes.find(dir);
    EXPECT_EQ(at, std::string::npos) << "found in: "
                                     << bytes.substr(at == std::string::npos ? 0 : at, at == std::string::npos ? 0 : 120);
  }
}

TEST_F(Install, TheAddonFolderCopiedAloneLoads) {
  // As an export copies it: the addon's folder, nothing from the build.
  const test_support::TempDir other("exported");
  // A library is loaded as a program is run: not from a noexec file system.
  if (const std::string why = test_support::cannot_run_programs_in(other.path()); !why.empty()) FAIL() << why;
  const fs::path copy = other / "addons/zelk_native";
  fs::create_directories(copy.parent_path());
  fs::copy(installed.addon(), copy, fs::copy_options::recursive);
  const fs::path library = copy / "bin/libzelk_native.so";

  const auto [ldd, ldd_status] = test_support::run("ldd " + shell_quote(library.string()));
  ASSERT_EQ(ldd_status, 0) << ldd;
  EXPECT_EQ(ldd.find("not found"), std::string::npos) << ldd;

  // Loaded into the test host in a process of its own (this one may hold the
  // build's library already), as the engine loads it, and used.
  const auto [out, status] = test_support::run(shell_quote(ZELK_LOAD_ADDON) + " " + shell_quote(library.string()));
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("loaded and used"), std::string::npos) << out;
}

}  // namespace
}  // namespace install_test
