// The library's own temporary names, putting several written files in
// place all or nothing, with the folder's calls failing where it hurts, and
// writing one whole file to what a name leads to: a file replaced where it
// lies (not where a sticky folder keeps it), a device or FIFO written into,
// and the process's own descriptors (/dev/fd/N) written through.
#include "common/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

#include "common/shown.hpp"
#include "tests/support/file_nodes.hpp"
#include "tests/support/nobody.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/temp_folder.hpp"

namespace files_test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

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

// A destination whose name is near the longest a folder takes still gets
// a temporary file beside it (its name cut to fit), known as its own, and
// is written whole through it.
TEST(TempNames, ALongNameStillGetsATemporaryThatFits) {
  const test_support::TempDir dir("files");
  for (const std::size_t length : {200u, 212u, 213u, 255u}) {
    const std::string name(length, 'm');
    auto tmp = common::create_temp(dir.path(), name);
    ASSERT_TRUE(tmp) << length << ": " << std::strerror(tmp.error());
    ::close(tmp->fd);
    const std::string made = tmp->path.filename().string();
    EXPECT_LE(made.size(), 255u);
    EXPECT_TRUE(common::is_temp_of(made, name)) << made;
    EXPECT_FALSE(common::is_temp_of(made, "x" + name)) << made;
    ::unlink(tmp->path.c_str());

    const auto dest = common::find_destination(dir.path() / name);
    ASSERT_TRUE(dest);
    auto file = common::WholeFile::open(*dest, 0644);
    ASSERT_TRUE(file) << length << ": " << std::strerror(file.error().error);
    ASSERT_TRUE(common::write_all(file->fd(), "picture"));
    ASSERT_TRUE(file->finish()) << length;
    std::ifstream in(dir.path() / name);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "picture") << length;
  }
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

// The texts of the folder maker and of the writer of files put in place
// together name paths as messages show names: bytes that would act on the
// terminal the text is printed on come quoted.
TEST(FileTexts, NamesInThemAreShownHarmless) {
  const test_support::TempFolder top("files");
  const std::string bad = "x\x1b[2K\rwrote y";
  // Shown once, whole: the folder's own path is quoted with it.
  const auto shown = [](const fs::path& p) { return common::shown_name(p.string()); };
  ASSERT_TRUE(shown(top / bad).ends_with("/x'$'\\033''[2K'$'\\r''wrote y'"));
  std::ofstream(top / bad) << "a file in the way";
  const auto made = common::make_folders(top / bad / "sub");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "can't make folder " + shown(top / bad / "sub") + ": Not a directory");

  fs::create_directory(top / "box");
  fs::create_directory(top / "box" / bad);
  std::ofstream(top / "box" / "staged") << "new";
  const common::Staged staged[] = {{top / "box" / "staged", bad}};
  const auto placed = common::replace_together(top / "box", staged);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), "can't replace " + shown(top / "box" / bad) + ": Is a directory");
}

// Where a whole file written to a name goes: the name's links followed, the
// kind of what they lead to.
TEST(WholeFile, TheDestinationIsWhatTheLinksLeadTo) {
  using Kind = common::Destination::Kind;
  const test_support::TempDir top("files");
  const fs::path d = top.path();
  fs::create_directory(d / "folder");
  fs::create_directory(d / "other");
  std::ofstream(d / "other" / "target") << "theirs";
  std::ofstream(d / "file") << "old";
  fs::create_symlink(d / "other" / "target", d / "link");
  fs::create_symlink("link", d / "relative");                // a link to a link, relative
  fs::create_symlink("other/missing", d / "dangling");       // relative to its own folder
  fs::create_symlink(d / "folder", d / "to_folder");
  fs::create_symlink("loop_b", d / "loop_a");
  fs::create_symlink("loop_a", d / "loop_b");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", d / "to_fifo");
  const struct {
    std::string name;
    Kind kind;
    std::string path;  // relative to the folder; empty: the name itself
    int error = 0;     // the errno instead of a destination
  } cases[] = {
      {"new", Kind::kNothing, ""},
      {"file", Kind::kFile, ""},
      {"link", Kind::kFile, "other/target"},
      {"relative", Kind::kFile, "other/target"},
      {"dangling", Kind::kNothing, "other/missing"},
      {"missing/new", Kind::kNothing, ""},  // making it there fails, not looking
      {"folder", Kind::kFolder, ""},
      {"to_folder", Kind::kFolder, "folder"},
      {"fifo", Kind::kStream, ""},
      {"to_fifo", Kind::kStream, "fifo"},
      {"loop_a", Kind::kNothing, "", ELOOP},
      {"file/x", Kind::kNothing, "", ENOTDIR},
      // A name that ends in a slash names a folder: a file so named is none.
      {"file/", Kind::kNothing, "", ENOTDIR},
      {"link/", Kind::kNothing, "", ENOTDIR},
      {"to_folder/", Kind::kFolder, "folder"},
      {"folder/.", Kind::kFolder, "folder"},
      {"folder/../file", Kind::kFile, "file"},
      {"to_folder/../file", Kind::kFile, "file"},  // ".." of where the link led
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dest = common::find_destination(d / c.name);
    if (c.error != 0) {
      ASSERT_FALSE(dest);
      EXPECT_EQ(dest.error().error, c.error);
      continue;
    }
    ASSERT_TRUE(dest) << std::strerror(dest.error().error);
    EXPECT_EQ(dest->kind, c.kind);
    // Compared as files, not spellings: a relative target keeps its "./".
    const fs::path want = d / (c.path.empty() ? c.name : c.path);
    EXPECT_EQ(fs::weakly_canonical(dest->path), fs::weakly_canonical(want)) << dest->path;
  }
  // A socket takes no file.
  const fs::path sock = d / "sock";
  ASSERT_TRUE(test_support::make_socket(sock));
  const auto dest = common::find_destination(sock);
  ASSERT_TRUE(dest);
  EXPECT_EQ(dest->kind, Kind::kOther);
  EXPECT_EQ(dest->type, static_cast<mode_t>(S_IFSOCK));
}

// A regular file, a new one, or one behind a link is replaced all at once
// from its own folder; a file not finished leaves what was there. The new
// file has the bits of the one it replaces, or those asked for less the
// umask.
TEST(WholeFile, AFileIsReplacedWhereItLiesOrLeftAsItWas) {
  const test_support::TempDir top("files");
  const fs::path d = top.path();
  fs::create_directory(d / "here");
  fs::create_directory(d / "there");
  std::ofstream(d / "here" / "file") << "old";
  std::ofstream(d / "there" / "target") << "theirs";
  // Bits that no umask of the user's gives a new file.
  constexpr mode_t kReplaced = 0604;
  ASSERT_EQ(::chmod((d / "here" / "file").c_str(), kReplaced), 0);
  ASSERT_EQ(::chmod((d / "there" / "target").c_str(), kReplaced), 0);
  fs::create_symlink(d / "there" / "target", d / "here" / "link");
  fs::create_symlink("../there/missing", d / "here" / "dangling");
  const auto names = [](const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  };
  const struct {
    std::string name;
    fs::path written;  // the file that ends up holding the bytes
    mode_t bits;       // its permission bits then
  } cases[] = {
      {"file", d / "here" / "file", kReplaced},
      {"new", d / "here" / "new", 0644},
      {"link", d / "there" / "target", kReplaced},
      {"dangling", d / "there" / "missing", 0644},
  };
  const mode_t mask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto here_before = names(d / "here");
    const auto there_before = names(d / "there");
    const std::string before = top.read((c.written.parent_path().filename() / c.written.filename()).string());
    const auto dest = common::find_destination(d / "here" / c.name);
    ASSERT_TRUE(dest);
    EXPECT_TRUE(common::check_whole_file(*dest));
    {
      // Dropped unfinished: nothing changes, and no temporary is left.
      auto file = common::WholeFile::open(*dest, 0666);
      ASSERT_TRUE(file) << std::strerror(file.error().error);
      EXPECT_TRUE(fs::equivalent(file->temp().parent_path(), c.written.parent_path())) << file->temp();
      ASSERT_TRUE(common::write_all(file->fd(), "partial"));
    }
    EXPECT_EQ(names(d / "here"), here_before);
    EXPECT_EQ(names(d / "there"), there_before);
    EXPECT_EQ(top.read((c.written.parent_path().filename() / c.written.filename()).string()), before);

    auto file = common::WholeFile::open(*dest, 0666);
    ASSERT_TRUE(file);
    ASSERT_TRUE(common::write_all(file->fd(), "new " + c.name));
    // Until finished the destination holds what it held.
    EXPECT_EQ(top.read((c.written.parent_path().filename() / c.written.filename()).string()), before);
    ASSERT_TRUE(file->finish());
    EXPECT_TRUE(file->temp().empty());
    std::ifstream in(c.written);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new " + c.name);
    struct stat st {};
    ASSERT_EQ(::stat(c.written.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.bits) << std::oct << (st.st_mode & 07777);
  }
  ::umask(mask);
  // The links are links still, to the files they led to.
  EXPECT_TRUE(fs::is_symlink(d / "here" / "link"));
  EXPECT_TRUE(fs::is_symlink(d / "here" / "dangling"));
  EXPECT_EQ(names(d / "here"), (std::set<std::string>{"file", "new", "link", "dangling"}));
  EXPECT_EQ(names(d / "there"), (std::set<std::string>{"target", "missing"}));
}

// A file put in the place of an existing one keeps what its owner set up:
// its permission bits (never set-user or set-group ones) and, for the
// superuser, its owner. One this user may not write is refused by the check
// and by opening alike, as opening it for writing would be, and kept.
TEST(WholeFile, AReplacedFileKeepsItsOwnersSetUp) {
  const test_support::NobodysFolder top("files");  // nobody checks here too
  const fs::path d = top.path();
  const mode_t mask = ::umask(022);  // a new file would be 0644
  const struct {
    const char* name;
    mode_t before;
    mode_t after;
  } cases[] = {{"shared", 0664, 0664}, {"private", 0600, 0600}, {"group", 0640, 0640}, {"setuid", 04755, 0755}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = d / c.name;
    std::ofstream(path) << "old";
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    const bool give_away = ::geteuid() == 0;
    if (give_away) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    const auto dest = common::find_destination(path);
    ASSERT_TRUE(dest);
    auto file = common::WholeFile::open(*dest, 0666);
    ASSERT_TRUE(file) << std::strerror(file.error().error);
    ASSERT_TRUE(common::write_all(file->fd(), "new"));
    ASSERT_TRUE(file->finish());
    EXPECT_EQ(top.read(c.name), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << (st.st_mode & 07777);
    if (give_away) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
  }
  ::umask(mask);

  // Read-only, in a folder anyone may write: the superuser may write it
  // anyway, so the refusal is checked as nobody then.
  fs::permissions(d, fs::perms::all);
  const fs::path kept = d / "kept";
  std::ofstream(kept) << "theirs";
  ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!test_support::become_nobody()) ::_exit(10);
    const auto dest = common::find_destination(kept);
    if (!dest || dest->kind != common::Destination::Kind::kFile) ::_exit(11);
    const auto can = common::check_whole_file(*dest);
    if (can || can.error() != EACCES) ::_exit(12);
    const auto file = common::WholeFile::open(*dest, 0666);
    if (file || file.error().error != EACCES) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: can't become nobody, 11: not seen as a file, 12: check, 13: open";
  EXPECT_EQ(top.read("kept"), "theirs");
  const auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.insert(e.path().filename().string());
    return out;
  };
  EXPECT_EQ(names(), (std::set<std::string>{"shared", "private", "group", "setuid", "kept"}));
}

// What takes no file is refused by the check and by opening alike, and the
// check never opens a FIFO (that would wait for a reader).
TEST(WholeFile, WhatTakesNoFileIsRefused) {
  using Kind = common::Destination::Kind;
  const test_support::TempDir top("files");
  const fs::path d = top.path();
  fs::create_directory(d / "folder");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  const struct {
    common::Destination dest;
    int error;  // 0: can be written
  } cases[] = {
      {{d / "folder", Kind::kFolder, S_IFDIR}, EISDIR},
      {{d / "sock", Kind::kOther, S_IFSOCK}, ENXIO},
      {{d / "missing" / "x", Kind::kNothing, 0}, ENOENT},
      {*common::find_destination(d / "fifo"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest.path.string());
    const auto can = common::check_whole_file(c.dest);
    EXPECT_EQ(can ? 0 : can.error(), c.error);
    if (c.error == 0) continue;
    const auto file = common::WholeFile::open(c.dest, 0666);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().error, c.error);
    EXPECT_FALSE(file.error().changed);
  }
}

// A stream replaced since it was looked up (by a regular file, which would
// keep the rest of its old bytes; by a link to another FIFO; by a folder)
// or removed is not written into, nor anything else made there: the error
// says that the place changed, and what stands there now.
TEST(WholeFile, AStreamReplacedSinceItWasLookedUpIsNotWrittenInto) {
  const test_support::TempFolder top("files");
  const fs::path d = top.path();
  ASSERT_EQ(::mkfifo((d / "other").c_str(), 0600), 0);
  // A reader of the other, so that a writer wrongly led there does not wait.
  test_support::FifoReader reader(d / "other");
  const struct {
    const char* what;
    std::function<void(const fs::path&)> replace;
    mode_t now;
  } cases[] = {
      {"a regular file", [](const fs::path& p) { std::ofstream(p) << "a regular file's bytes"; }, S_IFREG},
      {"a link to another FIFO", [](const fs::path& p) { fs::create_symlink("other", p); }, S_IFLNK},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, S_IFDIR},
      {"nothing", [](const fs::path&) {}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path fifo = d / ("fifo" + std::to_string(n++));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto dest = common::find_destination(fifo);
    ASSERT_TRUE(dest);
    ASSERT_TRUE(common::check_whole_file(*dest));
    fs::remove(fifo);
    c.replace(fifo);
    const auto file = common::WholeFile::open(*dest, 0666);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().changed);
    EXPECT_EQ(file.error().now, c.now);
    const auto st = fs::symlink_status(fifo);
    EXPECT_EQ(fs::exists(st), c.now != 0);
    if (fs::is_regular_file(st)) {
      std::ifstream in(fifo);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a regular file's bytes");
    }
  }
  EXPECT_EQ(reader.done(), "");
}

// A name that held nothing when it was looked up and that another process
// takes while the file is written (a file, a folder or a link made there,
// as another user may in /tmp) is not replaced, and neither is a file
// whose place became a folder: the error says so and names what is there.
// A file replaced by another file meanwhile is replaced as ever.
TEST(WholeFile, APlaceTakenWhileTheFileIsWrittenIsLeftToWhatTookIt) {
  const struct {
    const char* what;
    bool existed;  // a file was there when it was looked up
    std::function<void(const fs::path&)> take;
    mode_t now;  // 0: put in place
  } cases[] = {
      {"a new name made a file", false, [](const fs::path& p) { std::ofstream(p) << "theirs"; }, S_IFREG},
      {"a new name made a folder", false, [](const fs::path& p) { fs::create_directory(p); }, S_IFDIR},
      {"a new name made a link", false, [](const fs::path& p) { fs::create_symlink("elsewhere", p); }, S_IFLNK},
      {"a file made a folder", true,
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       S_IFDIR},
      {"a file replaced by another", true,
       [](const fs::path& p) {
         fs::remove(p);
         std::ofstream(p) << "theirs";
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::TempFolder top("files");
    const fs::path name = top / "map.png";
    if (c.existed) std::ofstream(name) << "old";
    const auto dest = common::find_destination(name);
    ASSERT_TRUE(dest);
    ASSERT_TRUE(common::check_whole_file(*dest));
    {
      auto file = common::WholeFile::open(*dest, 0666);
      ASSERT_TRUE(file) << std::strerror(file.error().error);
      ASSERT_TRUE(common::write_all(file->fd(), "new"));
      c.take(name);
      const auto done = file->finish();
      if (c.now == 0) {
        EXPECT_TRUE(done);
      } else {
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.error().changed);
        EXPECT_EQ(done.error().now, c.now);
      }
    }
    const auto st = fs::symlink_status(name);
    if (c.now == 0) {
      EXPECT_EQ(slurp(name), "new");
    } else if (c.now == S_IFREG) {
      EXPECT_EQ(slurp(name), "theirs");
    } else {
      EXPECT_EQ(c.now == S_IFDIR, fs::is_directory(st));
      EXPECT_EQ(c.now == S_IFLNK, fs::is_symlink(st));
    }
    // Nothing left beside it.
    EXPECT_EQ(names_in(top.path()), std::set<std::string>{"map.png"});
  }
}

// Sets a seam for the calls that put a new file in place while it lives.
class PutFault {
 public:
  explicit PutFault(common::PutFault fault) : was_(common::set_put_fault(std::move(fault))) {}
  ~PutFault() { common::set_put_fault(std::move(was_)); }
  PutFault(const PutFault&) = delete;
  PutFault& operator=(const PutFault&) = delete;

 private:
  common::PutFault was_;
};

// Makes `name` a file of the user nobody's, as another user may in /tmp
// (this user's, where the test is not the superuser): in a child, at once.
void plant(const fs::path& name) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && !test_support::become_nobody()) ::_exit(10);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::_exit(fd >= 0 && common::write_all(fd, "nobody's") ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "10: can't become nobody, 11: can't make the file";
}

// Where the file system's rename takes no flags (EINVAL or ENOSYS, as on
// NFS and some FUSE file systems), a new name is still never renamed over:
// the file is linked at the name, which fails where the name is taken at
// that moment, then its temporary name removed. A file planted by another
// user in a folder with the sticky bit that the superuser writes, just
// after the rename refused its flag (where a look before a plain rename
// used to leave a window), is kept, and the error says the place was taken
// as the flag's own refusal does. Where no hard link can be made either,
// nothing is put in place and the error says why; any other failure of the
// link is told as itself. A file that replaces one is renamed as ever.
TEST(WholeFile, ANewNameIsNeverRenamedOverWhereTheRenameTakesNoFlags) {
  using common::PutCall;
  constexpr int kMade = 0;  // the seam lets the call be made
  const struct {
    const char* what;
    bool existed;   // a file was there when it was looked up
    int rename;     // the seam's answer to the rename with RENAME_NOREPLACE
    int link;       // to the link; -1: it is not asked
    bool planted;   // a file is planted before the link
    int error;      // finish's errno; 0: put in place
    bool changed;   // the place taken
    bool unguarded;
  } cases[] = {
      {"no flags: linked in place", false, EINVAL, kMade, false, 0, false, false},
      {"no renameat2: linked in place", false, ENOSYS, kMade, false, 0, false, false},
      {"no flags, a file planted before the link", false, EINVAL, kMade, true, EEXIST, true, false},
      {"the flag's own refusal", false, kMade, -1, true, EEXIST, true, false},
      {"no flags, no hard links", false, EINVAL, EPERM, false, EPERM, false, true},
      {"no flags, links not supported", false, EINVAL, EOPNOTSUPP, false, EOPNOTSUPP, false, true},
      {"no flags, a link that fails otherwise", false, EINVAL, ENOSPC, false, ENOSPC, false, false},
      {"another failure of the rename", false, EIO, -1, false, EIO, false, false},
      {"a file replaced", true, EINVAL, -1, false, 0, false, false},
  };
  const test_support::NobodysFolder top("files");
  const fs::path sticky = top / "sticky";
  fs::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path name = sticky / "map.png";
    if (c.existed) std::ofstream(name) << "old";
    std::vector<PutCall> asked;
    const PutFault seam([&](PutCall call) {
      asked.push_back(call);
      if (call == PutCall::kRenameNoReplace) {
        // The flag's own refusal: a file there before the rename.
        if (c.planted && c.rename == kMade) plant(name);
        return c.rename;
      }
      if (c.planted) plant(name);
      return c.link;
    });
    const auto dest = common::find_destination(name);
    ASSERT_TRUE(dest);
    {
      auto file = common::WholeFile::open(*dest, 0644);
      ASSERT_TRUE(file) << std::strerror(file.error().error);
      ASSERT_TRUE(common::write_all(file->fd(), "new"));
      const auto done = file->finish();
      if (c.error == 0) {
        EXPECT_TRUE(done) << std::strerror(done.error().error);
      } else {
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().error, c.error) << std::strerror(done.error().error);
        EXPECT_EQ(done.error().changed, c.changed);
        EXPECT_EQ(done.error().now, c.changed ? S_IFREG : 0);
        EXPECT_EQ(done.error().unguarded, c.unguarded);
      }
    }
    // A file that replaces one never asks the seam: a plain rename is
    // what it needs.
    std::vector<PutCall> calls;
    if (!c.existed) calls.push_back(PutCall::kRenameNoReplace);
    if (c.link != -1) calls.push_back(PutCall::kLink);
    EXPECT_EQ(asked, calls);
    struct stat st {};
    if (c.error == 0) {
      EXPECT_EQ(slurp(name), "new");
    } else if (c.planted) {
      EXPECT_EQ(slurp(name), "nobody's");
      ASSERT_EQ(::lstat(name.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? 65534u : ::geteuid());
    } else {
      EXPECT_NE(::lstat(name.c_str(), &st), 0) << "something was put in place";
    }
    // The temporary name gone, whichever way it went.
    EXPECT_EQ(names_in(sticky), c.error == 0 || c.planted ? std::set<std::string>{"map.png"} : std::set<std::string>{});
    fs::remove(name);
  }
}

// A FIFO is written into in place, once a reader has it open; the node
// stays a FIFO, and nothing else is made beside it.
TEST(WholeFile, AFifoIsWrittenIntoInPlace) {
  const test_support::TempDir top("files");
  const fs::path fifo = top / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("fifo", top / "link");
  test_support::FifoReader reader(fifo);
  const auto dest = common::find_destination(top / "link");
  ASSERT_TRUE(dest);
  auto file = common::WholeFile::open(*dest, 0666);
  ASSERT_TRUE(file) << std::strerror(file.error().error);
  EXPECT_TRUE(file->temp().empty());
  ASSERT_TRUE(common::write_all(file->fd(), "through the pipe"));
  EXPECT_TRUE(file->finish());
  EXPECT_EQ(reader.done(), "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_TRUE(fs::is_symlink(top / "link"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(top.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"fifo", "link"}));
}

// A character device is written into in place (a private one, made as
// /dev/null and /dev/full are: 1,3 and 1,7), and stays a device; a write it
// refuses is an error, the node unchanged.
TEST(WholeFile, ACharacterDeviceIsWrittenIntoInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs the superuser";
  const test_support::TempDir top("files");
  const fs::path null = top / "null";
  const fs::path full = top / "full";
  ASSERT_TRUE(test_support::make_device(null, test_support::Device::Null)) << std::strerror(errno);
  ASSERT_TRUE(test_support::make_device(full, test_support::Device::Full)) << std::strerror(errno);
  if (const int fd = ::open(null.c_str(), O_WRONLY); fd < 0) {
    GTEST_SKIP() << "devices cannot be opened in " << top.path() << " (" << std::strerror(errno) << ")";
  } else {
    ::close(fd);
  }
  const auto dest = common::find_destination(null);
  ASSERT_TRUE(dest);
  EXPECT_EQ(dest->kind, common::Destination::Kind::kStream);
  EXPECT_TRUE(common::check_whole_file(*dest));
  auto file = common::WholeFile::open(*dest, 0666);
  ASSERT_TRUE(file) << std::strerror(file.error().error);
  EXPECT_TRUE(common::write_all(file->fd(), "gone"));
  EXPECT_TRUE(file->finish());

  auto to_full = common::WholeFile::open(*common::find_destination(full), 0666);
  ASSERT_TRUE(to_full);
  EXPECT_FALSE(common::write_all(to_full->fd(), "no room"));
  EXPECT_EQ(errno, ENOSPC);

  for (const fs::path& p : {null, full}) EXPECT_TRUE(fs::is_character_file(fs::symlink_status(p))) << p;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(top.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"null", "full"}));
}

// What a pipe's read end holds now, without waiting for more.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::fcntl(fd, F_SETFL, flags);
  return out;
}

// A name of this process's own descriptor (/dev/fd/N, /proc/self/fd/N, the
// thread's, a link of the user's to one) is that descriptor: written into
// in place through a duplicate, never looked up by the link's text
// ("pipe:[N]") nor renamed over, and refused when not open for writing
// ("Is a directory" when open on a folder, as the shell tells it).
TEST(WholeFile, ThisProcesssOwnDescriptorIsWrittenThroughADuplicate) {
  using Kind = common::Destination::Kind;
  const test_support::TempDir top("files");
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int reader = pipe_fds[0];
  const int writer = pipe_fds[1];
  const std::string w = std::to_string(writer);
  fs::create_symlink("/proc/self/fd/" + w, top / "mine");
  const fs::path names[] = {"/dev/fd/" + w, "/proc/self/fd/" + w, "/proc/" + std::to_string(::getpid()) + "/fd/" + w,
                            "/proc/thread-self/fd/" + w, top / "mine"};
  for (const fs::path& name : names) {
    SCOPED_TRACE(name.string());
    const auto dest = common::find_destination(name);
    ASSERT_TRUE(dest) << std::strerror(dest.error().error);
    EXPECT_EQ(dest->kind, Kind::kStream);
    EXPECT_EQ(dest->descriptor, writer);
    EXPECT_EQ(dest->type, static_cast<mode_t>(S_IFIFO));
    EXPECT_TRUE(common::check_whole_file(*dest));
    auto file = common::WholeFile::open(*dest, 0666);
    ASSERT_TRUE(file) << std::strerror(file.error().error);
    EXPECT_NE(file->fd(), writer);
    EXPECT_TRUE(file->temp().empty());
    ASSERT_TRUE(common::write_all(file->fd(), name.string()));
    EXPECT_TRUE(file->finish());
    EXPECT_EQ(drain(reader), name.string());
    // The descriptor itself stays open, as the shell set it up.
    EXPECT_EQ(::fcntl(writer, F_GETFD), FD_CLOEXEC);
  }
  // Its read end takes nothing, told before any work; so does a number
  // that is no open descriptor.
  const auto read_end = common::find_destination("/dev/fd/" + std::to_string(reader));
  ASSERT_TRUE(read_end);
  EXPECT_EQ(read_end->descriptor, reader);
  const auto can = common::check_whole_file(*read_end);
  EXPECT_EQ(can ? 0 : can.error(), EBADF);
  const auto opened = common::WholeFile::open(*read_end, 0666);
  EXPECT_EQ(opened ? 0 : opened.error().error, EBADF);
  const int closed = ::dup(writer);
  ASSERT_GE(closed, 0);
  ::close(closed);
  const auto none = common::find_destination("/dev/fd/" + std::to_string(closed));
  EXPECT_EQ(none ? 0 : none.error().error, EBADF);
  for (const int flags : {O_RDONLY | O_DIRECTORY, O_PATH | O_DIRECTORY}) {
    const int folder = ::open(top.path().c_str(), flags | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const auto dest = common::find_destination("/proc/self/fd/" + std::to_string(folder));
    ASSERT_TRUE(dest);
    EXPECT_EQ(dest->descriptor, folder);
    const auto check = common::check_whole_file(*dest);
    EXPECT_EQ(check ? 0 : check.error(), EISDIR);
    const auto file = common::WholeFile::open(*dest, 0666);
    EXPECT_EQ(file ? 0 : file.error().error, EISDIR);
    ::close(folder);
  }
  ::close(reader);
  ::close(writer);

  // A file opened for appending, as `>>` opens it: what it held stays and
  // the new bytes follow, in the same file (no rename), the folder as it was.
  const fs::path log = top / "log";
  std::ofstream(log) << "old\n";
  struct stat before {};
  ASSERT_EQ(::stat(log.c_str(), &before), 0);
  const int appending = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appending, 0);
  {
    const auto dest = common::find_destination("/dev/fd/" + std::to_string(appending));
    ASSERT_TRUE(dest);
    EXPECT_EQ(dest->kind, Kind::kStream);
    EXPECT_EQ(dest->type, static_cast<mode_t>(S_IFREG));
    auto file = common::WholeFile::open(*dest, 0666);
    ASSERT_TRUE(file) << std::strerror(file.error().error);
    ASSERT_TRUE(common::write_all(file->fd(), "new"));
    EXPECT_TRUE(file->finish());
  }
  ::close(appending);
  EXPECT_EQ(top.read("log"), "old\nnew");
  struct stat after {};
  ASSERT_EQ(::stat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  std::set<std::string> listed;
  for (const auto& e : fs::directory_iterator(top.path())) listed.insert(e.path().filename().string());
  EXPECT_EQ(listed, (std::set<std::string>{"log", "mine"}));
}

// Another process's descriptors, as /proc/PID/fd/N names them: a file that
// has a name leads there (replaced where it lies, as ever); a pipe is
// written into through the link; a socket, and a file whose name is gone
// ("/x (deleted)" is no name to make a file at), take no file. None is
// taken for this process's own descriptor of the same number.
TEST(WholeFile, AnotherProcesssDescriptorIsWhatItIsOpenOn) {
  using Kind = common::Destination::Kind;
  const test_support::TempDir top("files");
  std::ofstream(top / "named") << "theirs";
  std::ofstream(top / "deleted") << "gone";
  const int named = ::open((top / "named").c_str(), O_WRONLY | O_CLOEXEC);
  const int deleted = ::open((top / "deleted").c_str(), O_WRONLY | O_CLOEXEC);
  int pipe_fds[2];
  int sockets[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  ASSERT_GE(named, 0);
  ASSERT_GE(deleted, 0);
  fs::remove(top / "deleted");
  // A child holding them all, waiting to be ended.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto theirs = [&](int fd) { return fs::path("/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd)); };
  const struct {
    int fd;
    Kind kind;
    mode_t type;
    fs::path path;  // where the destination is
  } cases[] = {
      {named, Kind::kFile, S_IFREG, top / "named"},
      {pipe_fds[1], Kind::kStream, S_IFIFO, theirs(pipe_fds[1])},
      {sockets[0], Kind::kOther, S_IFSOCK, theirs(sockets[0])},
      {deleted, Kind::kOther, S_IFREG, theirs(deleted)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(theirs(c.fd).string());
    const auto dest = common::find_destination(theirs(c.fd));
    ASSERT_TRUE(dest) << std::strerror(dest.error().error);
    EXPECT_EQ(dest->kind, c.kind);
    EXPECT_EQ(dest->type, c.type);
    EXPECT_EQ(dest->descriptor, -1);
    if (c.kind == Kind::kFile) {
      // By the link's text, spelled as the system spells the file.
      EXPECT_TRUE(fs::equivalent(dest->path, c.path)) << dest->path;
    } else {
      EXPECT_EQ(dest->path, c.path);
    }
  }
  // Written into through the child's link: the same pipe.
  {
    auto file = common::WholeFile::open(*common::find_destination(theirs(pipe_fds[1])), 0666);
    ASSERT_TRUE(file) << std::strerror(file.error().error);
    ASSERT_TRUE(common::write_all(file->fd(), "through their end"));
    EXPECT_TRUE(file->finish());
  }
  EXPECT_EQ(drain(pipe_fds[0]), "through their end");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  for (const int fd : {named, deleted, pipe_fds[0], pipe_fds[1], sockets[0], sockets[1]}) ::close(fd);
}

// In a folder with the sticky bit (as /tmp), only a file's owner, the
// folder's owner or a process that may act as any owner (CAP_FOWNER)
// replaces a file, whatever its permission bits say. The check and opening
// refuse where the rename would be refused, rather than after the whole
// file was written; as the user nobody, against the system's own answer.
TEST(WholeFile, AnotherUsersFileInAStickyFolderIsRefusedAsTheRenameWouldBe) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of two users need the superuser to make";
  const test_support::NobodysFolder top("files");  // nobody checks here too
  const fs::path d = top.path();
  fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                         fs::perms::others_exec);
  const auto folder = [&](const std::string& name, uid_t owner) {
    fs::create_directory(d / name);
    EXPECT_EQ(::chown((d / name).c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod((d / name).c_str(), 01777), 0);
  };
  const auto file = [&](const std::string& name, uid_t owner) {
    std::ofstream(d / name) << "kept";
    EXPECT_EQ(::chown((d / name).c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod((d / name).c_str(), 0666), 0);
  };
  folder("sticky", 0);
  folder("nobodys", 65534);
  file("sticky/roots", 0);
  file("sticky/nobodys", 65534);
  file("nobodys/roots", 0);
  const struct {
    const char* name;
    int error;  // the check's and the rename's; 0: replaced
  } cases[] = {
      {"sticky/roots", EPERM},
      {"sticky/nobodys", 0},  // the file is this user's
      {"nobodys/roots", 0},   // the folder is
      {"sticky/new", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = d / c.name;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!test_support::become_nobody()) ::_exit(10);
      const auto dest = common::find_destination(path);
      if (!dest) ::_exit(11);
      const auto can = common::check_whole_file(*dest);
      if ((can ? 0 : can.error()) != c.error) ::_exit(12);
      auto opened = common::WholeFile::open(*dest, 0666);
      if ((opened ? 0 : opened.error().error) != c.error) ::_exit(13);
      // The system's own answer: a file renamed over it.
      auto temp = common::create_temp(path.parent_path(), "probe");
      if (!temp) ::_exit(14);
      ::close(temp->fd);
      const int renamed = ::rename(temp->path.c_str(), path.c_str()) == 0 ? 0 : errno;
      ::unlink(temp->path.c_str());
      ::_exit(renamed == c.error ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: can't become nobody, 11: not found, 12: check, 13: open, 14: no temporary, 15: the rename disagrees";
  }
  EXPECT_EQ(top.read("sticky/roots"), "kept");
}

// A link in a folder with the sticky bit that others may write (as /tmp)
// is followed only when it is this user's or the folder owner's, as the
// system's guard for such folders has it, whether that guard is on or not:
// else anyone could point a link there at a file only this user may write.
// Every link on the way counts, a folder's too; the link refused is named.
TEST(WholeFile, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of another user need the superuser to make";
  const test_support::TempDir top("files");
  const fs::path d = top.path();
  const auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
    fs::create_directory(d / name);
    EXPECT_EQ(::chmod((d / name).c_str(), mode), 0);
    EXPECT_EQ(::chown((d / name).c_str(), owner, owner), 0);
  };
  const auto link = [&](const std::string& target, const std::string& name, uid_t owner) {
    fs::create_symlink(target, d / name);
    EXPECT_EQ(::lchown((d / name).c_str(), owner, owner), 0);
  };
  folder("sticky", 01777, 0);     // as /tmp
  folder("nobodys", 01777, 65534);  // shared, but nobody's own
  folder("closed", 01755, 0);     // sticky, but no one else writes there
  folder("open", 0777, 0);        // anyone writes, no sticky bit
  folder("private", 0700, 0);
  std::ofstream(d / "secret") << "root's";
  ASSERT_EQ(::chmod((d / "secret").c_str(), 0600), 0);
  std::ofstream(d / "private" / "key") << "root's";
  link("../secret", "sticky/theirs", 65534);
  link("../secret", "sticky/mine", 0);
  link("../secret", "nobodys/theirs", 65534);
  link("../secret", "closed/theirs", 65534);
  link("../secret", "open/theirs", 65534);
  link("theirs", "sticky/to_theirs", 0);           // a chain: root's, then nobody's
  link("sticky/theirs", "start", 0);               // from a folder no one shares
  link("../open/theirs", "sticky/to_open", 0);     // root's, then nobody's outside
  link("../private", "sticky/dir", 65534);         // a folder on the way
  const struct {
    std::string name;
    std::string refused;  // the link named; empty: followed to the secret
  } cases[] = {
      {"sticky/theirs", "sticky/theirs"},
      {"sticky/mine", ""},
      {"nobodys/theirs", ""},  // the folder's owner's link
      {"closed/theirs", ""},
      {"open/theirs", ""},
      {"sticky/to_theirs", "sticky/theirs"},
      {"start", "sticky/theirs"},
      {"sticky/to_open", ""},
      {"sticky/dir/key", "sticky/dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dest = common::find_destination(d / c.name);
    if (c.refused.empty()) {
      ASSERT_TRUE(dest) << std::strerror(dest.error().error);
      EXPECT_EQ(dest->kind, common::Destination::Kind::kFile);
      EXPECT_TRUE(fs::equivalent(dest->path, d / "secret")) << dest->path;
      continue;
    }
    ASSERT_FALSE(dest) << dest->path;
    EXPECT_EQ(dest.error().error, EACCES);
    // Compared by spelling: following that link to compare files is what
    // the system's guard, where it is on, refuses too.
    EXPECT_EQ(dest.error().link, d / c.refused);
  }
  EXPECT_EQ(top.read("secret"), "root's");
  EXPECT_EQ(top.read("private/key"), "root's");
}

// What is checked is what is written: the folder a file lands in is held
// from the moment its name is looked up. Renaming that folder away and
// putting a link to another in its place, or re-pointing the link that led
// there, before the file is opened or before it is finished, sends the
// file nowhere else; a file given up leaves nothing in either folder.
TEST(WholeFile, TheFileLandsInTheFolderThatWasLookedUp) {
  enum class Swap { kFolderBeforeOpen, kFolderBeforeFinish, kLinkBeforeOpen, kLinkBeforeFinish };
  const struct {
    const char* what;
    Swap swap;
    const char* name;  // in "here"
    bool finished;
  } cases[] = {
      {"folder swapped before opening, new file", Swap::kFolderBeforeOpen, "new.png", true},
      {"folder swapped before opening, file replaced", Swap::kFolderBeforeOpen, "old.png", true},
      {"folder swapped before finishing, new file", Swap::kFolderBeforeFinish, "new.png", true},
      {"folder swapped before finishing, file replaced", Swap::kFolderBeforeFinish, "old.png", true},
      {"folder swapped, then given up", Swap::kFolderBeforeFinish, "old.png", false},
      {"link re-pointed before opening", Swap::kLinkBeforeOpen, "old.png", true},
      {"link re-pointed before finishing", Swap::kLinkBeforeFinish, "new.png", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::TempDir top("files");
    const fs::path d = top.path();
    fs::create_directory(d / "here");
    fs::create_directory(d / "elsewhere");
    std::ofstream(d / "here" / "old.png") << "old";
    std::ofstream(d / "elsewhere" / "old.png") << "theirs";
    fs::create_symlink(fs::path("here") / c.name, d / "link.png");
    const bool by_link = c.swap == Swap::kLinkBeforeOpen || c.swap == Swap::kLinkBeforeFinish;
    const auto dest = common::find_destination(by_link ? d / "link.png" : d / "here" / c.name);
    ASSERT_TRUE(dest);
    ASSERT_TRUE(common::check_whole_file(*dest));
    const auto swap = [&] {
      if (by_link) {
        fs::remove(d / "link.png");
        fs::create_symlink(fs::path("elsewhere") / c.name, d / "link.png");
      } else {
        fs::rename(d / "here", d / "checked");
        fs::create_directory_symlink("elsewhere", d / "here");
      }
    };
    if (c.swap == Swap::kFolderBeforeOpen || c.swap == Swap::kLinkBeforeOpen) swap();
    {
      auto file = common::WholeFile::open(*dest, 0644);
      ASSERT_TRUE(file) << std::strerror(file.error().error);
      if (c.swap == Swap::kFolderBeforeFinish || c.swap == Swap::kLinkBeforeFinish) swap();
      ASSERT_TRUE(common::write_all(file->fd(), "new"));
      if (c.finished) {
        ASSERT_TRUE(file->finish());
      }
    }
    const fs::path checked = d / (by_link ? "here" : "checked");
    std::set<std::string> want = {"old.png"};
    if (c.finished) want.insert(c.name);
    EXPECT_EQ(names_in(checked), want);
    EXPECT_EQ(top.read((checked / c.name).lexically_relative(d).string()),
              c.finished ? "new" : std::string(c.name) == "old.png" ? "old" : "");
    EXPECT_EQ(names_in(d / "elsewhere"), std::set<std::string>{"old.png"});
    EXPECT_EQ(top.read("elsewhere/old.png"), "theirs");
  }
}

}  // namespace
}  // namespace files_test
