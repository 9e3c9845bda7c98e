#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "netclient/http/tokens.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/secret.hpp"

namespace {

namespace fs = std::filesystem;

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

TEST(Tokens, TempPathIsNeverTheFileItself) {
  EXPECT_EQ(tokens::temp_path("dir/tokens.json"), fs::path("dir/tokens.tmp"));
  EXPECT_EQ(tokens::temp_path("tokens"), fs::path("tokens.tmp"));
  EXPECT_EQ(tokens::temp_path("a.b/.tokens"), fs::path("a.b/.tokens.tmp"));
  EXPECT_EQ(tokens::temp_path("tokens.tmp"), fs::path("tokens.tmp.tmp"));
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
  EXPECT_FALSE(fs::exists(dir / "tokens.tmp"));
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

TEST(Tokens, UnreadableOrMalformedFilesCountAsEmptyAndAreReplaced) {
  const test_support::TempDir dir("tokens");
  const char* const texts[] = {"", "not json", "[\"s|a\",\"x\"]", "\"s|a\"", "{\"s|a\":\"x\"", "{\"s|a\":\"x\"} {}"};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const char* const text = texts[i];
    SCOPED_TRACE("malformed file " + std::to_string(i));  // the texts hold tokens: not shown
    const fs::path file = dir.write("tokens.json", text);
    EXPECT_TRUE(tokens::read(file).empty());
    EXPECT_SECRET_EQ(tokens::load(file, "s", "a"), std::nullopt);
    ASSERT_TRUE(tokens::save(file, "s", "b", std::string("t")));
    EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"s|b":"t"})");
  }
  // A folder where the file should be is unreadable too.
  fs::create_directory(dir / "folder.json");
  EXPECT_TRUE(tokens::read(dir / "folder.json").empty());
  // So is a file beyond the size limit.
  const std::string big = "{\"s|a\":\"t\",\"pad\":\"" + std::string(tokens::kMaxFileBytes, 'x') + "\"}";
  EXPECT_SECRET_EQ(tokens::load(dir.write("big.json", big), "s", "a"), std::nullopt);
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

  // When the rename fails, the temporary file left behind is owner-only
  // as well, and holds no more than it should.
  const fs::path blocked = dir / "blocked.json";
  fs::create_directories(blocked / "inside");
  const mode_t mask = ::umask(0);
  auto failed = tokens::save(blocked, "s", "a", std::string("secret-token"));
  ::umask(mask);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("can't replace " + blocked.string() + ": ")) << failed.error();
  EXPECT_EQ(failed.error().find("secret-token"), std::string::npos);
  EXPECT_EQ(mode_of(dir / "blocked.tmp"), 0600);
  // The next save takes the leftover's place.
  fs::remove_all(blocked);
  ASSERT_TRUE(tokens::save(blocked, "s", "a", std::string("t2")));
  EXPECT_SECRET_EQ(dir.read("blocked.json"), R"({"s|a":"t2"})");
  EXPECT_EQ(mode_of(blocked), 0600);
  EXPECT_FALSE(fs::exists(dir / "blocked.tmp"));
}

TEST(Tokens, ALinkAtTheTemporaryPathIsNotFollowed) {
  const test_support::TempDir dir("tokens");
  const fs::path victim = dir.write("victim", "keep me");
  fs::create_symlink(victim, dir / "tokens.tmp");
  ASSERT_TRUE(tokens::save(dir / "tokens.json", "s", "a", std::string("t")));
  EXPECT_EQ(dir.read("victim"), "keep me");
  EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"s|a":"t"})");
  EXPECT_FALSE(fs::is_symlink(dir / "tokens.json"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tokens.tmp")));
  // A dangling link is no way in either.
  fs::create_symlink(dir / "nowhere", dir / "tokens.tmp");
  ASSERT_TRUE(tokens::save(dir / "tokens.json", "s", "b", std::string("t")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nowhere")));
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
  // Nothing but the file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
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
