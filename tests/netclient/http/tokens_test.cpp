#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "common/thread.hpp"
#include "netclient/http/tokens.hpp"
#include "tests/support/held_lock.hpp"
#include "tests/support/nobody.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/secret.hpp"

namespace {

namespace fs = std::filesystem;

// The names in a folder, sorted.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Tokens, KeyDropsEveryTrailingSlash) {
  EXPECT_EQ(tokens::key("http://h:2567", "ana"), "http://h:2567|ana");
  EXPECT_EQ(tokens::key("http://h:2567/", "ana"), "http://h:2567|ana");
  EXPECT_EQ(tokens::key("https://h/base//", "ana"), "https://h/base|ana");
  EXPECT_EQ(tokens::key("", ""), "|");
}

TEST(Tokens, SaveAndLoadByServerAndUser) {
  const test_support::TempDir dir("tokens");
  const fs::path file = dir / "tokens.json";
  EXPECT_SECRET_EQ(tokens::load(file, "http://h", "ana"), std::nullopt);  // no file yet

  ASSERT_TRUE(tokens::save(file, "http://h/", "ana", std::string("t1")));
  EXPECT_SECRET_EQ(tokens::load(file, "http://h", "ana"), "t1");  // with or without the slash
  EXPECT_SECRET_EQ(tokens::load(file, "http://h//", "ana"), "t1");
  EXPECT_SECRET_EQ(tokens::load(file, "http://h", "bob"), std::nullopt);

  ASSERT_TRUE(tokens::save(file, "http://h", "bob", std::string("t2")));
  ASSERT_TRUE(tokens::save(file, "http://h", "ana", std::string("t3")));  // keeps its place
  EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"http://h|ana":"t3","http://h|bob":"t2"})");
  // The file and its (empty) lock file, no temporary.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{".tokens.json.lock", "tokens.json"}));
  EXPECT_EQ(tokens::lock_path(file), dir / ".tokens.json.lock");
  EXPECT_EQ(dir.read(".tokens.json.lock"), "");
  EXPECT_EQ(mode_of(dir / ".tokens.json.lock"), 0600);
}

TEST(Tokens, RemovingMovesTheLastMemberIntoThePlace) {
  const test_support::TempDir dir("tokens");
  const fs::path file = dir / "tokens.json";
  for (const char* user : {"a", "b", "c"}) ASSERT_TRUE(tokens::save(file, "s", user, std::string("t")));
  ASSERT_TRUE(tokens::save(file, "s", "a", std::nullopt));
  EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"s|c":"t","s|b":"t"})");
  ASSERT_TRUE(tokens::save(file, "s", "nobody", std::nullopt));
  EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"s|c":"t","s|b":"t"})");
}

TEST(Tokens, OnlyNonEmptyTextsAreTokensButOtherMembersAreKept) {
  const test_support::TempDir dir("tokens");
  const fs::path file = dir.write("tokens.json", R"({"s|a":"","s|b":5,"s|c":{"x":[1]},"s|d":"tok"})");
  EXPECT_SECRET_EQ(tokens::load(file, "s", "a"), std::nullopt);
  EXPECT_SECRET_EQ(tokens::load(file, "s", "b"), std::nullopt);
  EXPECT_SECRET_EQ(tokens::load(file, "s", "c"), std::nullopt);
  EXPECT_SECRET_EQ(tokens::load(file, "s", "d"), "tok");
  EXPECT_EQ(tokens::read(file).size(), 4u);
  ASSERT_TRUE(tokens::save(file, "s", "e", std::string("new")));
  EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"s|a":"","s|b":5,"s|c":{"x":[1]},"s|d":"tok","s|e":"new"})");
}

TEST(Tokens, MalformedFilesCountAsEmptyButAreNeverReplaced) {
  const test_support::TempDir dir("tokens");
  const char* const texts[] = {"not json", "[\"s|a\",\"x\"]", "\"s|a\"", "{\"s|a\":\"x\"", "{\"s|a\":\"x\"} {}"};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const char* const text = texts[i];
    SCOPED_TRACE("malformed file " + std::to_string(i));  // the texts hold tokens: not shown
    const fs::path file = dir.write("tokens.json", text);
    EXPECT_TRUE(tokens::read(file).empty());
    EXPECT_SECRET_EQ(tokens::load(file, "s", "a"), std::nullopt);
    auto found = tokens::find(file, "s", "a");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "token file " + file.string() + " does not hold a JSON object");
    auto saved = tokens::save(file, "s", "b", std::string("t"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "token file " + file.string() + " does not hold a JSON object; left as it is");
    EXPECT_SECRET_EQ(dir.read("tokens.json"), text);
  }
  // An empty (or blank) file holds nothing to lose: it is written.
  for (const char* text : {"", " \n"}) {
    const fs::path file = dir.write("tokens.json", text);
    ASSERT_TRUE(tokens::save(file, "s", "b", std::string("t")));
    EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"s|b":"t"})");
  }
  // A folder where the file should be is unreadable too.
  fs::create_directory(dir / "folder.json");
  EXPECT_TRUE(tokens::read(dir / "folder.json").empty());
  // So is a file beyond the size limit, which is not replaced either.
  const std::string big = "{\"s|a\":\"t\",\"pad\":\"" + std::string(tokens::kMaxFileBytes, 'x') + "\"}";
  const fs::path big_file = dir.write("big.json", big);
  EXPECT_SECRET_EQ(tokens::load(big_file, "s", "a"), std::nullopt);
  auto saved = tokens::save(big_file, "s", "b", std::string("t"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), fmt::format("token file {} is larger than {} bytes; left as it is", big_file.string(),
                                       tokens::kMaxFileBytes));
  EXPECT_EQ(fs::file_size(big_file), big.size());
}

TEST(Tokens, FilesAreOwnerOnlyFromTheirCreation) {
  const test_support::TempDir dir("tokens");
  // However loose the process's file-creation mask.
  const mode_t old_mask = ::umask(0);
  const fs::path file = dir / "new" / "deeper" / "tokens.json";
  auto saved = tokens::save(file, "s", "a", std::string("t"));
  ::umask(old_mask);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(mode_of(dir / "new"), 0700);
  EXPECT_EQ(mode_of(dir / "new" / "deeper"), 0700);

  // When the rename fails, no temporary file is left behind.
  const fs::path blocked = dir / "blocked.json";
  fs::create_directories(blocked / "inside");
  auto failed = tokens::save(blocked, "s", "a", std::string("secret-token"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "token file " + blocked.string() + " is a folder, not a regular file; left as it is");
  EXPECT_EQ(failed.error().find("secret-token"), std::string::npos);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"blocked.json", "new"}));
}

TEST(Tokens, AFileNamedTmpHasItsOwnTemporary) {
  const test_support::TempDir dir("tokens");
  ASSERT_TRUE(tokens::save(dir / "tokens.tmp", "s", "a", std::string("t")));
  EXPECT_SECRET_EQ(dir.read("tokens.tmp"), R"({"s|a":"t"})");
  EXPECT_FALSE(fs::exists(dir / "tokens.tmp.tmp"));
}

TEST(Tokens, APathWithoutFolderSavesInTheWorkingFolder) {
  const test_support::TempDir dir("tokens");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  auto saved = tokens::save("kept.json", "s", "a", std::string("t"));
  const auto loaded = tokens::load("kept.json", "s", "a");
  fs::current_path(old);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_SECRET_EQ(loaded, "t");
  EXPECT_SECRET_EQ(dir.read("kept.json"), R"({"s|a":"t"})");
  // Nothing but the file itself and its lock file.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{".kept.json.lock", "kept.json"}));
}

TEST(Tokens, FailuresNameThePathNeverTheToken) {
  const test_support::TempDir dir("tokens");
  dir.write("plain", "x");
  auto failed = tokens::save(dir / "plain" / "tokens.json", "s", "a", std::string("secret-token"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("can't make folder " + (dir / "plain").string())) << failed.error();
  EXPECT_EQ(failed.error().find("secret-token"), std::string::npos);
}

}  // namespace

namespace faults {

// Runs `body` in a child process (for limits and a user of its own) and
// returns what it returned; a child that dies or hangs gives a text saying
// so. The child ends within 10 s whatever happens.
std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(10);
    const std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return fmt::format("the child died (status {})", status);
  return out;
}

// Makes a file look two minutes old.
void backdate(const fs::path& p) {
  const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), old, 0);
}

std::string save_text(const fs::path& file) {
  auto saved = tokens::save(file, "s", "a", std::string("a-new-token-long-enough-to-pass-a-small-size-limit"));
  return saved ? "saved" : saved.error();
}

}  // namespace faults

// What a save does to the file system and what it says, for each thing
// that may stand at (or beside) the token file. Every case runs in a child
// process: none of them may block or kill the player's program.
TEST(Tokens, FaultyDestinationsAreLeftAsTheyAreWithAClearError) {
  const test_support::NobodysFolder top("tokens");  // one case saves as nobody
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> setup;
    std::function<std::string(const fs::path& file)> run = faults::save_text;
    std::string error;  // "{file}" stands for the token file's path
    // Every entry of the folder afterwards with its contents ("->" for a
    // link's target, "|fifo" for a FIFO); "{token}" for a written file.
    std::vector<std::string> after;
  };
  const std::string token_file = R"({"s|a":"a-new-token-long-enough-to-pass-a-small-size-limit"})";
  const std::vector<Case> cases = {
      {"a text file given by mistake",
       [](const fs::path& d) { std::ofstream(d / "tokens.json") << "my notes\n"; },
       faults::save_text,
       "token file {file} does not hold a JSON object; left as it is",
       {"tokens.json=my notes\n"}},
      {"a symbolic link to another file",
       [](const fs::path& d) {
         std::ofstream(d / "target.json") << R"({"x|y":"keep"})";
         fs::create_symlink(d / "target.json", d / "tokens.json");
       },
       faults::save_text,
       "token file {file} is a symbolic link, not a regular file; left as it is",
       {"target.json={\"x|y\":\"keep\"}", "tokens.json->target.json"}},
      {"a FIFO", [](const fs::path& d) { ::mkfifo((d / "tokens.json").c_str(), 0600); }, faults::save_text,
       "token file {file} is a FIFO, not a regular file; left as it is", {"tokens.json|fifo"}},
      {"reading through a FIFO does not wait either",
       [](const fs::path& d) { ::mkfifo((d / "tokens.json").c_str(), 0600); },
       [](const fs::path& file) {
         auto found = tokens::find(file, "s", "a");
         return found ? std::string("found") : found.error();
       },
       "token file {file} is a FIFO, not a regular file", {"tokens.json|fifo"}},
      {"files named like temporary files by the player, however old",
       [](const fs::path& d) {
         for (const char* name : {"tokens.tmp", ".tokens.json.tmp-mine", ".tokens.json.tmp-backup",
                                  ".tokens.json.tmp-a1B2c3", ".tokens.json.tmp-0123456789ab",
                                  ".tokens.json.zelk-0123456789ABCDEF0123456789ABCDEF.tmp"}) {
           std::ofstream(d / name) << "mine";
           faults::backdate(d / name);
         }
       },
       faults::save_text, "saved",
       {".tokens.json.lock=", ".tokens.json.tmp-0123456789ab=mine", ".tokens.json.tmp-a1B2c3=mine",
        ".tokens.json.tmp-backup=mine", ".tokens.json.tmp-mine=mine",
        ".tokens.json.zelk-0123456789ABCDEF0123456789ABCDEF.tmp=mine", "tokens.json={token}", "tokens.tmp=mine"}},
      {"a temporary file left by a crash, and one of a save in progress",
       [](const fs::path& d) {
         std::ofstream(d / ".tokens.json.zelk-0123456789abcdef0123456789abcdef.tmp") << "old secret";
         faults::backdate(d / ".tokens.json.zelk-0123456789abcdef0123456789abcdef.tmp");
         std::ofstream(d / ".tokens.json.zelk-fedcba9876543210fedcba9876543210.tmp") << "in progress";
       },
       faults::save_text, "saved",
       {".tokens.json.lock=", ".tokens.json.zelk-fedcba9876543210fedcba9876543210.tmp=in progress",
        "tokens.json={token}"}},
      {"a link where the lock file goes",
       [](const fs::path& d) {
         std::ofstream(d / "tokens.json") << R"({"x|y":"keep"})";
         std::ofstream(d / "target") << "theirs";
         fs::create_symlink(d / "target", d / ".tokens.json.lock");
       },
       faults::save_text, "lock file {lock} is a symbolic link, not a regular file",
       {".tokens.json.lock->target", "target=theirs", "tokens.json={\"x|y\":\"keep\"}"}},
      {"a FIFO where the lock file goes",
       [](const fs::path& d) { ::mkfifo((d / ".tokens.json.lock").c_str(), 0600); }, faults::save_text,
       "lock file {lock} is a FIFO, not a regular file", {".tokens.json.lock|fifo"}},
      {"a folder that cannot be written",
       [](const fs::path& d) {
         std::ofstream(d / "tokens.json") << R"({"x|y":"keep"})";
         fs::permissions(d / "tokens.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
         fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
       },
       [](const fs::path& file) {
         // Root writes anywhere: the save runs as nobody then.
         if (!test_support::become_nobody()) return std::string("can't become nobody");
         return faults::save_text(file);
       },
       "can't write {file}: Permission denied", {"tokens.json={\"x|y\":\"keep\"}"}},
      {"a file-size limit",
       [](const fs::path& d) { std::ofstream(d / "tokens.json") << "{}"; },
       [](const fs::path& file) {
         ::signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{16, 16};
         ::setrlimit(RLIMIT_FSIZE, &limit);
         return faults::save_text(file);
       },
       "can't write {file}: File too large", {".tokens.json.lock=", "tokens.json={}"}},
  };
  fs::permissions(top.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = top / std::to_string(n++);
    fs::create_directory(dir);
    c.setup(dir);
    const fs::path file = dir / "tokens.json";
    std::string want = c.error;
    if (const auto at = want.find("{file}"); at != std::string::npos) want.replace(at, 6, file.string());
    if (const auto at = want.find("{lock}"); at != std::string::npos) want.replace(at, 6, tokens::lock_path(file).string());
    EXPECT_EQ(faults::in_child([&] { return c.run(file); }), want);
    fs::permissions(dir, fs::perms::owner_all);
    std::vector<std::string> after;
    for (const std::string& name : entries(dir)) {
      const fs::path p = dir / name;
      const auto st = fs::symlink_status(p);
      if (fs::is_symlink(st)) {
        after.push_back(name + "->" + fs::read_symlink(p).filename().string());
      } else if (fs::is_fifo(st)) {
        after.push_back(name + "|fifo");
      } else {
        std::ifstream f(p, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        after.push_back(name + "=" + (text == token_file ? std::string("{token}") : text));
      }
    }
    EXPECT_EQ(after, c.after);
  }
}

namespace {

// Two processes of the player (two game windows signing in at once) save
// into one file: every save succeeds and every member is kept.
TEST(Tokens, SavesFromTwoProcessesAtOnceKeepEveryMember) {
  const test_support::TempDir dir("tokens");
  const fs::path file = dir / "tokens.json";
  ASSERT_TRUE(tokens::save(file, "s", "first", std::string("t")));
  constexpr int kSaves = 300;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(120);
      ::close(gate[1]);
      char go = 0;
      (void)!::read(gate[0], &go, 1);  // both start together
      int failed = 0;
      for (int i = 0; i < kSaves; ++i) {
        failed += !tokens::save(file, "s", fmt::format("p{}-{}", p, i), fmt::format("t{}-{}", p, i));
      }
      ::_exit(std::min(failed, 100));
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // the end of the pipe: both read it at once
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "saves that failed";
  }
  const json::Object kept = tokens::read(file);
  EXPECT_EQ(kept.size(), 1u + 2 * kSaves);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kSaves; ++i) {
      EXPECT_SECRET_EQ(tokens::load(file, "s", fmt::format("p{}-{}", p, i)), fmt::format("t{}-{}", p, i));
    }
  }
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{".tokens.json.lock", "tokens.json"}));
}

// A save waits while another holds the lock, and gives up after its wait
// with the file as it was.
TEST(Tokens, ASaveWaitsForTheLockBoundedly) {
  using namespace std::chrono_literals;
  const test_support::TempDir dir("tokens");
  const fs::path file = dir / "tokens.json";
  ASSERT_TRUE(tokens::save(file, "s", "a", std::string("t1")));
  const std::string before = dir.read("tokens.json");

  // Another open of the lock file stands for another process.
  const int other = ::open(tokens::lock_path(file).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  auto refused = tokens::save(file, "s", "b", std::string("secret-token"), 200ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "can't lock " + tokens::lock_path(file).string() + ": held by another save for over 200 ms");
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 10s);
  EXPECT_SECRET_EQ(dir.read("tokens.json"), before);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{".tokens.json.lock", "tokens.json"}));

  // Let go while a save waits: it goes on and keeps both members.
  std::jthread release([other] {
    std::this_thread::sleep_for(100ms);
    ::close(other);
  });
  auto saved = tokens::save(file, "s", "b", std::string("t2"), 30s);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"s|a":"t1","s|b":"t2"})");
}

// What a token file looks like in a folder: its bytes and the folder's names.
struct Snapshot {
  std::string bytes;
  std::vector<std::string> names;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const test_support::TempDir& dir) { return {dir.read("tokens.json"), entries(dir.path())}; }

// Tokens and keys beyond the bound are refused before anything is read,
// locked or made; at the bound they are kept.
TEST(Tokens, TokensAndKeysBeyondTheBoundAreNotKept) {
  const std::size_t n = tokens::kMaxKeptBytes;
  EXPECT_EQ(n, 16384u);
  const std::string server_at_bound = "http://" + std::string(n - 7 - 4, 'x');  // the key "{server}|ana": n bytes
  struct Case {
    const char* name;
    std::string server;
    std::size_t token_bytes;
    std::string error;  // empty: kept
  };
  const std::vector<Case> cases = {
      {"a token at the bound", "http://h", n, ""},
      {"a token one byte longer", "http://h", n + 1, "the token is longer than 16384 bytes"},
      {"a token of 5 MiB", "http://h", std::size_t{5} << 20, "the token is longer than 16384 bytes"},
      {"a key at the bound", server_at_bound, 8, ""},
      {"a key one byte longer", server_at_bound + "x", 8,
       "the server address and user name are longer than 16384 bytes"},
      {"trailing slashes do not count", server_at_bound + "///", 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::TempDir dir("tokens");
    const fs::path file = dir.write("tokens.json", R"({"http://other|ana":"tok-other"})");
    const Snapshot before = snapshot(dir);
    const std::string token(c.token_bytes, 't');
    const auto keepable = tokens::check_keepable(c.server, "ana", token);
    EXPECT_EQ(keepable ? std::string() : keepable.error(), c.error);
    auto saved = tokens::save(file, c.server, "ana", token);
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_SECRET_EQ(tokens::load(file, c.server, "ana"), token);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.error);
      EXPECT_EQ(snapshot(dir), before);  // not even the lock file
    }
    // The other server's sign-in is kept either way.
    EXPECT_SECRET_EQ(tokens::load(file, "http://other", "ana"), "tok-other");
  }
}

// A file at the reader's limit takes no new member, but keeps every member
// it has, which may still change or go.
TEST(Tokens, NoSaveWritesAFileTheReaderRefuses) {
  const test_support::TempDir dir("tokens");
  const fs::path file = dir / "tokens.json";
  // Members of 16 KiB tokens, then a padding member that leaves room for
  // exactly the 14 bytes of ,"s|new":"tok".
  std::string text = "{";
  int users = 0;
  while (text.size() + 2 * tokens::kMaxKeptBytes < tokens::kMaxFileBytes) {
    text += fmt::format("\"s|u{}\":\"{}\",", users++, std::string(tokens::kMaxKeptBytes, 'k'));
  }
  const std::string head = text + "\"pad\":\"";
  text = head + std::string(tokens::kMaxFileBytes - 14 - head.size() - 2, 'p') + "\"}";
  ASSERT_EQ(text.size(), tokens::kMaxFileBytes - 14);
  dir.write("tokens.json", text);

  const std::string refused = fmt::format("token file {} would be larger than 4194304 bytes; left as it is", file.string());
  auto saved = tokens::save(file, "s", "new", std::string("toke"));  // one byte too many
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), refused);
  EXPECT_SECRET_EQ(dir.read("tokens.json"), text);

  ASSERT_TRUE(tokens::save(file, "s", "new", std::string("tok")));  // exactly the limit
  EXPECT_EQ(fs::file_size(file), tokens::kMaxFileBytes);
  EXPECT_SECRET_EQ(tokens::load(file, "s", "new"), "tok");
  EXPECT_FALSE(tokens::save(file, "s", "u0", std::string(tokens::kMaxKeptBytes, 'K') + "x"));
  ASSERT_TRUE(tokens::save(file, "s", "u0", std::string(tokens::kMaxKeptBytes, 'K')));  // the same length
  ASSERT_TRUE(tokens::save(file, "s", "u1", std::nullopt));
  ASSERT_TRUE(tokens::save(file, "s", "another", std::string("t")));  // room again

  const auto kept = tokens::read_file(file);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->size(), static_cast<std::size_t>(users) + 2);
  EXPECT_SECRET_EQ(tokens::load(file, "s", "u0"), std::string(tokens::kMaxKeptBytes, 'K'));
  EXPECT_SECRET_EQ(tokens::load(file, "s", fmt::format("u{}", users - 1)), std::string(tokens::kMaxKeptBytes, 'k'));
}

// A stop ends the wait for a lock held elsewhere, the file untouched; a save
// that finds the lock free goes through even when asked to stop.
TEST(Tokens, AStopEndsTheWaitForTheLock) {
  using namespace std::chrono_literals;
  const test_support::TempDir dir("tokens");
  const fs::path file = dir / "tokens.json";
  ASSERT_TRUE(tokens::save(file, "s", "a", std::string("t1")));
  const std::string stopped = "can't lock " + tokens::lock_path(file).string() + ": stopped while another save held it";
  {
    test_support::HeldLock other(file);
    std::stop_source stop;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(50ms);
      stop.request_stop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto saved = tokens::save(file, "s", "b", std::string("t2"), 30s, stop.get_token());
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), stopped);
    EXPECT_LT(took, 5s);
    EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"s|a":"t1"})");
  }
  std::stop_source stop;
  stop.request_stop();
  ASSERT_TRUE(tokens::save(file, "s", "b", std::string("t2"), 30s, stop.get_token()));
  EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"s|a":"t1","s|b":"t2"})");
}

// The errors a keeper reports, from its thread.
class Reports {
 public:
  tokens::Keeper::Failed sink() {
    return [this](const std::string& error) {
      std::lock_guard lock(mutex_);
      errors_.push_back(error);
    };
  }
  std::vector<std::string> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit) const {
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (errors().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> errors_;
};

// Waits (polling) until `done` holds, at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A keeper takes a token at once and waits for the lock on its own thread;
// it keeps the token once the lock is let go. Ended while the save waits,
// by its owner or by the library's end, it gives up at once and says why;
// a token handed to a keeper that has ended is saved only where the lock
// is free.
TEST(Tokens, AKeeperWaitsOnItsOwnAndEndsWhenAsked) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  const test_support::TempDir dir("tokens");
  const fs::path file = dir / "tokens.json";
  const std::string stopped = "can't lock " + tokens::lock_path(file).string() + ": stopped while another save held it";
  std::optional<test_support::HeldLock> other(std::in_place, file);

  {
    Reports reports;
    auto keeper = std::make_optional<tokens::Keeper>(reports.sink());
    const auto t0 = Clock::now();
    ASSERT_TRUE(keeper->handoff().keep(file, "s", "a", "t1"));
    EXPECT_LT(Clock::now() - t0, 1s);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(file));
    const auto t1 = Clock::now();
    keeper.reset();  // the owner ends it
    EXPECT_LT(Clock::now() - t1, 2s);
    EXPECT_EQ(reports.errors(), std::vector<std::string>{stopped});
  }
  {
    // The library's end stops the keeper's thread; a handoff kept beyond it
    // saves where it is used, giving up at once while the lock is held.
    Reports reports;
    tokens::Keeper keeper(reports.sink());
    const tokens::Handoff handoff = keeper.handoff();
    ASSERT_TRUE(handoff.keep(file, "s", "a", "t1"));
    std::this_thread::sleep_for(50ms);
    const auto t0 = Clock::now();
    common::end_threads();
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_EQ(reports.errors(), std::vector<std::string>{stopped});
    const auto again = handoff.keep(file, "s", "a", "t2");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), stopped);
    EXPECT_FALSE(fs::exists(file));
    other.reset();
    ASSERT_TRUE(handoff.keep(file, "s", "a", "t3"));
    EXPECT_SECRET_EQ(tokens::load(file, "s", "a"), "t3");
    EXPECT_EQ(reports.errors().size(), 1u) << "answered where it was handed over";
    other.emplace(file);
  }
  {
    // Refused at once, where it is handed over.
    Reports reports;
    tokens::Keeper keeper(reports.sink());
    const auto refused = keeper.handoff().keep(file, "s", "b", std::string(tokens::kMaxKeptBytes + 1, 't'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the token is longer than 16384 bytes");
    EXPECT_TRUE(reports.errors().empty());
  }
  Reports reports;
  tokens::Keeper keeper(reports.sink());
  ASSERT_TRUE(keeper.handoff().keep(file, "s", "a", "t4"));
  std::this_thread::sleep_for(50ms);
  other.reset();
  EXPECT_TRUE(eventually([&] { return tokens::load(file, "s", "a") == "t4"; }));
  EXPECT_TRUE(reports.errors().empty());
}

// A lock held for many waits: the keeper tries again until it is let go,
// says so once, and writes the newest token of each user, also of a user
// whose token came while another's waited.
TEST(Tokens, AKeeperTriesAgainUntilTheLockIsLetGoAndTellsItOnce) {
  using namespace std::chrono_literals;
  const test_support::TempDir dir("tokens");
  const fs::path file = dir / "tokens.json";
  ASSERT_TRUE(tokens::save(file, "s", "other", std::string("kept")));
  std::optional<test_support::HeldLock> other(std::in_place, file);
  Reports reports;
  tokens::Keeper keeper(reports.sink(), 100ms);
  const tokens::Handoff handoff = keeper.handoff();

  ASSERT_TRUE(handoff.keep(file, "s", "a", "a1"));
  ASSERT_TRUE(reports.wait_for(1, 5s));
  ASSERT_TRUE(handoff.keep(file, "s/", "b", "b1"));
  ASSERT_TRUE(handoff.keep(file, "s", "a", "a2"));  // in a1's place
  std::this_thread::sleep_for(450ms);                // four more waits run out
  ASSERT_TRUE(handoff.keep(file, "s", "b", "b2"));   // the same key as "s/"
  EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"s|other":"kept"})");

  other.reset();
  EXPECT_TRUE(
      eventually([&] { return tokens::load(file, "s", "a") == "a2" && tokens::load(file, "s", "b") == "b2"; }));
  EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"s|other":"kept","s|a":"a2","s|b":"b2"})");
  // One for each user whose wait ran out first (b's came after a's had).
  const std::string held = "can't lock " + tokens::lock_path(file).string() +
                           ": held by another save for over 100 ms; trying again";
  EXPECT_EQ(reports.errors(), (std::vector<std::string>{held, held}));
}

// A token handed over while an older one of the same user waits for the
// lock is the one written: the older never reaches the file.
TEST(Tokens, ANewerTokenTakesTheWaitingOnesPlace) {
  using namespace std::chrono_literals;
  const test_support::TempDir dir("tokens");
  const fs::path file = dir / "tokens.json";
  std::optional<test_support::HeldLock> other(std::in_place, file);
  Reports reports;
  tokens::Keeper keeper(reports.sink());
  ASSERT_TRUE(keeper.handoff().keep(file, "s", "a", "t1"));
  std::this_thread::sleep_for(50ms);  // its save waits for the lock
  ASSERT_TRUE(keeper.handoff().keep(file, "s", "a", "t2"));
  other.reset();
  ASSERT_TRUE(eventually([&] { return fs::exists(file); }));
  EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"s|a":"t2"})");
  EXPECT_TRUE(reports.errors().empty());
}

// A lock held long enough that the save tries it only a few times a second:
// the keeper still ends at once when asked (not after its pause), and once
// the lock is let go the token is written within a fraction of a second
// (not at the end of the save's 5 s wait).
TEST(Tokens, ALockHeldLongDelaysNeitherTheEndNorTheWriteAfterIt) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const test_support::TempDir dir("tokens");
  const fs::path file = dir / "tokens.json";
  std::optional<test_support::HeldLock> other(std::in_place, file);
  // Long enough for the pauses between tries to have grown to their longest.
  constexpr auto kHeld = 700ms;
  {
    // Ended one after another, 60 ms apart: whatever the pauses are, one of
    // the ends comes early in a pause.
    std::array<Reports, 4> reports;
    std::array<std::optional<tokens::Keeper>, 4> keepers;
    for (std::size_t i = 0; i < keepers.size(); ++i) {
      keepers[i].emplace(reports[i].sink());
      ASSERT_TRUE(keepers[i]->handoff().keep(file, "s", "a", "t1"));
    }
    std::this_thread::sleep_for(kHeld);
    Clock::duration longest{};
    for (auto& keeper : keepers) {
      const auto t0 = Clock::now();
      keeper.reset();
      longest = std::max(longest, Clock::now() - t0);
      std::this_thread::sleep_for(60ms);
    }
    std::printf("keepers waiting for a lock held long ended in %.2f ms at most\n", ms(longest));
    EXPECT_LT(longest, 100ms) << "a stop waited for the pause to end";
    for (const Reports& r : reports) {
      EXPECT_EQ(r.errors(), std::vector<std::string>{"can't lock " + tokens::lock_path(file).string() +
                                                     ": stopped while another save held it"});
    }
    EXPECT_FALSE(fs::exists(file));
  }
  Reports reports;
  tokens::Keeper keeper(reports.sink());
  ASSERT_TRUE(keeper.handoff().keep(file, "s", "a", "t2"));
  std::this_thread::sleep_for(kHeld);
  const auto t0 = Clock::now();
  other.reset();
  ASSERT_TRUE(eventually([&] { return tokens::load(file, "s", "a") == "t2"; }));
  const auto written = Clock::now() - t0;
  std::printf("written %.1f ms after a lock held long was let go\n", ms(written));
  EXPECT_LT(written, 500ms);
  EXPECT_TRUE(reports.errors().empty());
}

// Any error but a held lock ends that token's save (it would not go away by
// waiting); the keeper goes on with the next one.
TEST(Tokens, AKeeperGivesUpATokenItCannotWriteAndGoesOn) {
  const test_support::TempDir dir("tokens");
  fs::create_directory(dir / "folder.json");
  Reports reports;
  tokens::Keeper keeper(reports.sink());
  ASSERT_TRUE(keeper.handoff().keep(dir / "folder.json", "s", "a", "t1"));
  ASSERT_TRUE(reports.wait_for(1, std::chrono::seconds(10)));
  EXPECT_EQ(reports.errors(), std::vector<std::string>{"token file " + (dir / "folder.json").string() +
                                                       " is a folder, not a regular file; left as it is"});
  ASSERT_TRUE(keeper.handoff().keep(dir / "tokens.json", "s", "a", "t1"));
  EXPECT_TRUE(eventually([&] { return tokens::load(dir / "tokens.json", "s", "a") == "t1"; }));
  EXPECT_EQ(reports.errors().size(), 1u);
}

// Threads handing over tokens at once, while saves come and go under the
// lock: every user's newest token is kept.
TEST(Tokens, AKeeperTakesTokensFromManyThreads) {
  using namespace std::chrono_literals;
  const test_support::TempDir dir("tokens");
  const fs::path file = dir / "tokens.json";
  Reports reports;
  tokens::Keeper keeper(reports.sink());
  constexpr int kThreads = 4;
  constexpr int kTokens = 50;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t, handoff = keeper.handoff()] {
        for (int i = 0; i < kTokens; ++i) {
          EXPECT_TRUE(handoff.keep(file, "s", fmt::format("u{}", t), fmt::format("t{}-{}", t, i)));
          if (i % 10 == 0) std::this_thread::sleep_for(1ms);
        }
      });
    }
  }
  EXPECT_TRUE(eventually([&] {
    for (int t = 0; t < kThreads; ++t) {
      if (tokens::load(file, "s", fmt::format("u{}", t)) != fmt::format("t{}-{}", t, kTokens - 1)) return false;
    }
    return true;
  }));
  EXPECT_EQ(tokens::read(file).size(), static_cast<std::size_t>(kThreads));
  EXPECT_TRUE(reports.errors().empty());
}

}  // namespace
