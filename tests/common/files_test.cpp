// The library's own temporary names, and putting several written files in
// place all or nothing, with the folder's calls failing where it hurts.
#include "common/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node_oracle.hpp"

namespace files_test {
namespace {

namespace fs = std::filesystem;

TEST(TempNames, OnlyTheLibrarysOwnShapeIsATemporary) {
  const std::string digits = "0123456789abcdef0123456789abcdef";
  const std::pair<std::string, bool> names[] = {
      {".tokens.json.zelk-" + digits + ".tmp", true},
      {".tokens.json.zelk-" + digits.substr(1) + ".tmp", false},  // 31 digits
      {".tokens.json.zelk-" + digits + "0.tmp", false},           // 33
      {".tokens.json.zelk-0123456789ABCDEF0123456789abcdef.tmp", false},
      {".tokens.json.zelk-0123456789abcdeg0123456789abcdef.tmp", false},
      {".tokens.json.zelk-" + digits + ".tmp~", false},
      {".tokens.json.zelk-" + digits, false},
      {"tokens.json.zelk-" + digits + ".tmp.", false},
      {".other.json.zelk-" + digits + ".tmp", false},
      {".tokens.jsonx.zelk-" + digits + ".tmp", false},
      // Names of earlier versions, which users pick too.
      {".tokens.json.tmp-backup", false},
      {".tokens.json.tmp-a1B2c3", false},
      {".tokens.json.tmp-0123456789ab", false},
      {"tokens.tmp", false},
  };
  for (const auto& [name, ours] : names) EXPECT_EQ(common::is_temp_of(name, "tokens.json"), ours) << name;

  // What create_temp makes is of that shape, new each time, owner-only.
  const test_support::TempDir dir("files");
  std::set<std::string> made;
  for (int i = 0; i < 20; ++i) {
    auto tmp = common::create_temp(dir.path(), "tokens.json");
    ASSERT_TRUE(tmp) << tmp.error();
    ::close(tmp->fd);
    const std::string name = tmp->path.filename().string();
    EXPECT_TRUE(common::is_temp_of(name, "tokens.json")) << name;
    made.insert(name);
    struct stat st {};
    ASSERT_EQ(::lstat(tmp->path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(made.size(), 20u);
}

// Every entry of a folder as "name=contents" ("name|fifo", "name->target",
// "name/" for a folder); the library's temporaries of "a" and "b" as
// "<kept a>" and "<kept b>" with their contents.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    for (const char* of : {"a", "b"}) {
      if (common::is_temp_of(name, of)) name = std::string("<kept ") + of + ">";
    }
    const auto st = fs::symlink_status(e.path());
    if (fs::is_symlink(st)) {
      out.push_back(name + "->" + fs::read_symlink(e.path()).filename().string());
    } else if (fs::is_fifo(st)) {
      out.push_back(name + "|fifo");
    } else if (fs::is_directory(st)) {
      out.push_back(name + "/");
    } else {
      std::ifstream f(e.path(), std::ios::binary);
      out.push_back(name + "=" + std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
    }
  }
  std::ranges::sort(out);
  return out;
}

// A rename that fails with EIO when `fails(from name, to name)` says so.
std::function<int(const char*, const char*)> failing_rename(
    std::function<bool(const std::string&, const std::string&)> fails) {
  return [fails = std::move(fails)](const char* from, const char* to) {
    if (fails(fs::path(from).filename().string(), fs::path(to).filename().string())) {
      errno = EIO;
      return -1;
    }
    return ::rename(from, to);
  };
}

bool kept(const std::string& name) { return common::is_temp_of(name, "a") || common::is_temp_of(name, "b"); }

// The staged files "sa" and "sb" go to "a" and "b" of a folder that held
// the `before` files; what the folder holds after, and the error.
TEST(ReplaceTogether, AllOrNothing) {
  const auto to_b = [](const std::string& from, const std::string& to) { return from == "sb" && to == "b"; };
  const auto no_links = [](const char*, const char*) {
    errno = EPERM;  // as on file systems without hard links
    return -1;
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before;
    common::FileOps ops;
    std::string error;  // "{dir}" for the folder; empty: success
    std::vector<std::string> after;
  };
  const auto earlier = [](std::vector<std::string> names) {
    return [names = std::move(names)](const fs::path& d) {
      for (const std::string& n : names) std::ofstream(d / n) << "old " << n;
    };
  };
  const Case cases[] = {
      {"both replaced", earlier({"a", "b"}), {}, "", {"a=new a", "b=new b"}},
      {"both new", earlier({}), {}, "", {"a=new a", "b=new b"}},
      {"without hard links, both replaced", earlier({"a", "b"}), {.link = no_links}, "", {"a=new a", "b=new b"}},
      {"the second rename fails: the first is undone", earlier({"a", "b"}), {.rename = failing_rename(to_b)},
       "can't replace {dir}/b: Input/output error", {"a=old a", "b=old b", "sb=new b"}},
      {"... and the first was not there before", earlier({"b"}), {.rename = failing_rename(to_b)},
       "can't replace {dir}/b: Input/output error", {"b=old b", "sb=new b"}},
      {"... and the second was not there before", earlier({"a"}), {.rename = failing_rename(to_b)},
       "can't replace {dir}/b: Input/output error", {"a=old a", "sb=new b"}},
      {"... without hard links (the first was moved aside)", earlier({"a", "b"}),
       {.link = no_links, .rename = failing_rename(to_b)}, "can't replace {dir}/b: Input/output error",
       {"a=old a", "b=old b", "sb=new b"}},
      {"the first rename fails: nothing changes", earlier({"a", "b"}),
       {.rename = failing_rename([](const std::string& from, const std::string&) { return from == "sa"; })},
       "can't replace {dir}/a: Input/output error", {"a=old a", "b=old b", "sa=new a", "sb=new b"}},
      {"moving aside fails: nothing changes", earlier({"a", "b"}),
       {.link = no_links, .rename = failing_rename([](const std::string&, const std::string& to) { return kept(to); })},
       "can't replace {dir}/a: Input/output error", {"a=old a", "b=old b", "sa=new a", "sb=new b"}},
      {"undoing fails too: the earlier file stays kept", earlier({"a", "b"}),
       {.rename = failing_rename([](const std::string& from, const std::string& to) {
          return (from == "sb" && to == "b") || (kept(from) && to == "a");
        })},
       "can't replace {dir}/b: Input/output error; {dir}/a not restored: Input/output error (the earlier file is ",
       {"<kept a>=old a", "a=new a", "b=old b", "sb=new b"}},
      {"a folder in the way: nothing renamed",
       [](const fs::path& d) {
         std::ofstream(d / "a") << "old a";
         fs::create_directory(d / "b");
       },
       {}, "can't replace {dir}/b: Is a directory", {"a=old a", "b/", "sa=new a", "sb=new b"}},
      {"a FIFO in the way: nothing renamed",
       [](const fs::path& d) {
         std::ofstream(d / "a") << "old a";
         ::mkfifo((d / "b").c_str(), 0600);
       },
       {}, "can't replace {dir}/b: not a regular file", {"a=old a", "b|fifo", "sa=new a", "sb=new b"}},
      {"a link is replaced, never followed",
       [](const fs::path& d) {
         std::ofstream(d / "target") << "theirs";
         fs::create_symlink(d / "target", d / "a");
       },
       {}, "", {"a=new a", "b=new b", "target=theirs"}},
      {"... and put back when the save fails",
       [](const fs::path& d) {
         std::ofstream(d / "target") << "theirs";
         fs::create_symlink(d / "target", d / "a");
       },
       {.rename = failing_rename(to_b)}, "can't replace {dir}/b: Input/output error",
       {"a->target", "sb=new b", "target=theirs"}},
  };
  const test_support::TempDir top("files");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = top / std::to_string(n++);
    fs::create_directory(dir);
    c.before(dir);
    std::ofstream(dir / "sa") << "new a";
    std::ofstream(dir / "sb") << "new b";
    const common::Staged staged[] = {{dir / "sa", "a"}, {dir / "sb", "b"}};
    auto placed = common::replace_together(dir, staged, c.ops);
    if (c.error.empty()) {
      EXPECT_TRUE(placed) << placed.error();
    } else {
      std::string want = c.error;
      for (std::size_t at; (at = want.find("{dir}")) != std::string::npos;) want.replace(at, 5, dir.string());
      ASSERT_FALSE(placed);
      EXPECT_TRUE(placed.error().starts_with(want)) << placed.error();
      if (!want.ends_with("is ")) {
        EXPECT_EQ(placed.error(), want);
      }
    }
    EXPECT_EQ(listing(dir), c.after);
  }
}

}  // namespace
}  // namespace files_test
