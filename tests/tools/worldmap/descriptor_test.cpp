// zelk-worldmap given one of its own descriptors as the output
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N): the picture goes into the
// descriptor as the shell set it up (a pipe, a file it truncated, a file
// it appends to), whole and alone, the lines the tool prints moving out of
// its way; a descriptor not open for writing is refused before any work,
// and no picture is made beside one. And a pipe or FIFO whose reader goes
// away while the picture is written is a write that failed, told as such.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/tools/worldmap/folder.hpp"

namespace descriptor_test_unit {
namespace {

namespace fs = std::filesystem;

using test_support::shell_quote;
using worldmap_test::kUsage;
using worldmap_test::names_in;
using worldmap_test::slurp;
using worldmap_test::whole_png;

class OwnDescriptors : public testing::Test {
 protected:
  // Runs `command` in the test's folder, "{tool}" standing for the tool; a
  // run that waits where it must not ends (status 124) rather than hangs.
  std::pair<std::string, int> run(std::string command) const {
    for (std::size_t at; (at = command.find("{tool}")) != std::string::npos;) {
      command.replace(at, 6, "timeout 60 " + shell_quote(ZELK_WORLDMAP));
    }
    return test_support::run("cd " + shell_quote(dir().string()) + " && { " + command + "; }");
  }
  const fs::path& dir() const { return dir_.path(); }
  std::string read(const std::string& name) const { return slurp(dir() / name); }

  test_support::TempFolder dir_{"worldmap_fd"};
};

TEST_F(OwnDescriptors, ThePictureGoesIntoTheDescriptorWholeAndTheLinesOutOfItsWay) {
  const struct {
    std::string what;
    std::string command;  // the tool's status goes to "status"; the picture to "pic"
    bool file;            // "pic" is a file before ("old"), not made by `| cat`
    std::string kept;     // what stays of "old" before the picture
    std::string lines;    // the file that gets the tool's lines; empty: none does
    std::string name;     // the output, as "wrote ..." names it
  } cases[] = {
      {"standard output a pipe", "{ {tool} 1 7 /dev/stdout 16 2>err; echo $? >status; } | cat >pic", false, "", "err",
       "/dev/stdout"},
      {"standard output a file", "{tool} 1 7 /dev/stdout 16 >pic 2>err; echo $? >status", true, "", "err",
       "/dev/stdout"},
      {"standard output a file appended to", "{tool} 1 7 /dev/stdout 16 >>pic 2>err; echo $? >status", true, "old\n",
       "err", "/dev/stdout"},
      {"another descriptor, a pipe", "{ {tool} 1 7 /dev/fd/5 16 5>&1 >text 2>err; echo $? >status; } | cat >pic", false,
       "", "text", "/dev/fd/5"},
      {"another descriptor, the same file as standard output",
       "{tool} 1 7 /dev/fd/5 16 >>pic 5>&1 2>err; echo $? >status", true, "old\n", "err", "/dev/fd/5"},
      // Both standard streams in the picture: the lines go nowhere.
      {"standard output and error one pipe", "{ {tool} 1 7 /proc/self/fd/1 16 2>&1; echo $? >status; } | cat >pic",
       false, "", "", "/proc/self/fd/1"},
      {"standard error a file", "{tool} 1 7 /dev/stderr 16 2>pic >text; echo $? >status", true, "", "text",
       "/dev/stderr"},
      // Not a descriptor of the tool's by its name, but the same pipe as
      // its standard output: the lines still keep out of the picture.
      {"a FIFO that standard output writes to as well",
       "mkfifo ff && { cat ff >pic & {tool} 1 7 ff 16 >ff 2>err; echo $? >status; wait; rm ff; }", false, "", "err",
       "ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : names_in(dir())) fs::remove(dir() / name);
    std::set<std::string> made = {"status", "pic"};
    if (c.file) std::ofstream(dir() / "pic") << "old\n";
    struct stat before {};
    ::stat((dir() / "pic").c_str(), &before);
    const auto [out, status] = run(c.command);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(read("status"), "0\n") << read("err");
    const std::string pic = read("pic");
    ASSERT_TRUE(pic.starts_with(c.kept)) << pic.substr(0, 16);
    EXPECT_TRUE(whole_png(pic.substr(c.kept.size()))) << pic.size() << " bytes";
    if (c.file) {
      // Written into, never renamed over.
      struct stat after {};
      ASSERT_EQ(::stat((dir() / "pic").c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    for (const std::string file : {"err", "text"}) {
      if (!fs::exists(dir() / file)) continue;
      made.insert(file);
      if (file != c.lines) {
        EXPECT_EQ(read(file), "") << file;
        continue;
      }
      EXPECT_TRUE(read(file).starts_with("seed 0x00000001 version 7")) << read(file);
      EXPECT_TRUE(read(file).ends_with("\nwrote " + c.name + "\n")) << read(file);
    }
    EXPECT_EQ(names_in(dir()), made);
  }
}

// A descriptor the tool may not write (open for reading, not open at all,
// or open on a folder, which the shell tells as "Is a directory") is
// refused by the check before any work, as --check-output refuses it, and
// what it is open on is left as it was.
TEST_F(OwnDescriptors, ADescriptorNotOpenForWritingIsRefusedBeforeAnyWork) {
  std::ofstream(dir() / "pic") << "old";
  const struct {
    std::string output;
    std::string redirection;
    std::string why;
  } cases[] = {
      {"/dev/fd/5", "5<pic", "Bad file descriptor"},
      {"/dev/stdin", "<pic", "Bad file descriptor"},
      {"/proc/self/fd/0", "<pic", "Bad file descriptor"},
      {"/dev/fd/9", "9<&-", "Bad file descriptor"},
      {"/proc/self/fd/3", "3<.", "Is a directory"},
      {"/dev/fd/3", "3<.", "Is a directory"},
  };
  for (const auto& [output, redirection, why] : cases) {
    SCOPED_TRACE(output + " " + redirection);
    const std::string error = "zelk-worldmap: cannot write " + output + ": " + why + "\n";
    // No lines and no progress: nothing was done.
    const auto [out, status] = run("{tool} 1 7 " + output + " 16 " + redirection);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, error);
    const auto [check, check_status] = run("{tool} --check-output " + output + " " + redirection);
    EXPECT_EQ(check_status, 2);
    EXPECT_EQ(check, error);
    EXPECT_EQ(read("pic"), "old");
    EXPECT_EQ(names_in(dir()), std::set<std::string>{"pic"});
  }
}

// With --no-descriptor (a caller whose own descriptors carry its report),
// a name that leads to any process's descriptor is a usage error, in a run
// and in --check-output alike, through a link too, its name shown harmless;
// a file is written as ever.
TEST_F(OwnDescriptors, NoDescriptorRefusesEveryNameThatLeadsToOne) {
  const std::string harmful = "m\x1b[2K\rwrote";
  fs::create_symlink("/dev/stdout", dir() / "out");
  fs::create_symlink("/dev/stdout", dir() / harmful);
  const struct {
    std::string output;  // as the shell is given it
    std::string shown;   // as the refusal names it
  } cases[] = {
      {"/dev/stdout", "/dev/stdout"},
      {"/dev/fd/1", "/dev/fd/1"},
      {"/proc/self/fd/2", "/proc/self/fd/2"},
      {"out", "out"},
      {shell_quote(harmful), "'m'$'\\033''[2K'$'\\r''wrote'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string error = "zelk-worldmap: the output name " + c.shown +
                              " leads to a process's descriptor, which --no-descriptor refuses: give a file, a "
                              "device or a FIFO\n" +
                              kUsage;
    for (const std::string& form : {"{tool} --check-output " + c.output + " --no-descriptor",
                                   "{tool} --no-descriptor 1 7 " + c.output + " 16"}) {
      const auto [err, status] = run(form + " 2>&1 >pic");
      EXPECT_EQ(status, 2) << form;
      EXPECT_EQ(err, error) << form;
      EXPECT_EQ(read("pic"), "") << form;
    }
  }
  const auto [out, status] = run("{tool} --no-descriptor 1 7 m.png 16 >/dev/null 2>&1");
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(whole_png(read("m.png")));
}

// No picture is made beside a descriptor: it would be a new file in /dev
// (/dev/stdout-base.png), so --base and --scatter with one are a usage
// error, in a run and in --check-output alike.
TEST_F(OwnDescriptors, NoPictureIsMadeBesideOne) {
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      {"/dev/stdout --base=64",
       "the output /dev/stdout names the tool's own descriptor 1, not a file: --base would make "
       "/dev/stdout-base.png beside it; give a file as the output (m.png puts the picture "
       "in m-base.png)"},
      {"/dev/fd/1 --scatter=0,0,64",
       "the output /dev/fd/1 names the tool's own descriptor 1, not a file: --scatter "
       "would make /dev/fd/1-scatter.png beside it; give a file as the output (m.png "
       "puts the picture in m-scatter.png)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    for (const std::string form : {"{tool} --check-output ", "{tool} 1 7 "}) {
      const auto [err, status] = run(form + c.args + " 2>&1 >pic");
      EXPECT_EQ(status, 2);
      EXPECT_EQ(err, "zelk-worldmap: " + c.error + "\n" + kUsage);
      EXPECT_EQ(read("pic"), "");
    }
  }
  EXPECT_FALSE(fs::exists("/dev/stdout-base.png"));
  EXPECT_FALSE(fs::exists("/dev/fd/1-scatter.png"));
}

// A pipe or FIFO whose reader goes before the picture is through: the
// write fails with "Broken pipe", status 1, rather than SIGPIPE ending the
// tool without a word (141), and nothing is left beside it. The picture
// (some 280 KB) is larger than a pipe holds, so that the write meets the
// closed end whenever the reader goes.
TEST_F(OwnDescriptors, AReaderThatGoesIsAWriteThatFailed) {
  ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
  const struct {
    std::string what;
    std::string command;
    std::string name;
    std::set<std::string> left;
  } cases[] = {
      // The reader opens the FIFO, then closes it at once; bounded, and
      // apart from the output read here, should the tool never open it.
      {"a FIFO read by no one",
       "(timeout 60 sh -c ': <fifo' >/dev/null 2>&1 &); {tool} 1 7 fifo 512 2>err >text; echo $? >status",
       "fifo",
       {"fifo", "err", "text", "status"}},
      {"standard output a pipe read by no one",
       "{ {tool} 1 7 /dev/stdout 512 2>err; echo $? >status; } | head -c 8 >text",
       "/dev/stdout",
       {"fifo", "err", "text", "status"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [out, status] = run(c.command);
    EXPECT_EQ(read("status"), "1\n") << out;
    // After any progress shown on the way.
    EXPECT_TRUE(read("err").ends_with("zelk-worldmap: cannot write " + c.name + ": Broken pipe\n")) << read("err");
    EXPECT_EQ(read("err").find("wrote "), std::string::npos) << read("err");
    EXPECT_EQ(names_in(dir()), c.left);
    for (const std::string file : {"err", "text", "status"}) fs::remove(dir() / file);
  }
  EXPECT_TRUE(fs::is_fifo(dir() / "fifo"));
  // With standard error on that pipe too, the failure cannot be told there,
  // and telling it must not end the tool by the signal either.
  const auto [out, status] = run("{ {tool} 1 7 /dev/stdout 512 2>&1; echo $? >status; } | head -c 8 >text");
  EXPECT_EQ(read("status"), "1\n") << out;
}

}  // namespace
}  // namespace descriptor_test_unit
