// Session recordings on disk: the frames file's layout, the decoded state,
// owner-only modes, and saves that fail leaving nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixture.hpp"
#include "netclient/state/record.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace statetest;
namespace fs = std::filesystem;
using Frames = std::vector<std::vector<uint8_t>>;

std::string slurp(const fs::path& p) {
  // Read whole: a frames file may be tens of megabytes. Missing: empty.
  std::error_code ec;
  // The error_code overload returns the largest uintmax_t value on failure instead of throwing, so
  // ec has to be looked at before size is used as a length.
  const auto size = fs::file_size(p, ec);
  std::string out(ec ? 0 : size, '\0');
  // For a missing file out is empty and the stream never opened, so this reads nothing and the
  // caller gets an empty string.
  std::ifstream(p, std::ios::binary).read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

// The permission bits of p itself. lstat does not follow links, so a link left where a file was
// expected is judged by its own mode and not by its target's.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  // 07777 drops the file type but keeps setuid, setgid and sticky, so comparing with 0600 also
  // fails when one of those is set.
  return st.st_mode & 07777;
}

// A recording of `frames`, every one kept.
state::Recording recording_of(const Frames& frames) {
  // A frame refused by the size bound is reported by EXPECT_TRUE; ASSERT_TRUE cannot stand here
  // because it returns without a value.
  state::Recording r;
  for (const auto& f : frames) EXPECT_TRUE(r.add(f));
  return r;
}

// Names only, hidden ones included. Directory order is unspecified, hence the sort: lists compared
// with this must be in byte order too, where a leading dot comes before letters.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test its own temporary folder and a small decoded state to save beside the frames:
// one player and one root field.
class Recording : public ::testing::Test {
 protected:
  Recording() : s(state_types()) {
    s.put("players", "s1", {{"x", 1.5}, {"name", std::string("Ann")}});
    s.root("rules", std::string("open"));
  }

  // Byte i is seed + 7i modulo 256, so frame(3, 9) is 9, 16, 23. As 7 is odd, the pattern repeats
  // only after 256 bytes, and a shift by anything but a multiple of 256 shows up as different
  // content.
  static std::vector<uint8_t> frame(size_t n, uint8_t seed) {
    std::vector<uint8_t> f(n);
    for (size_t i = 0; i < n; ++i) f[i] = static_cast<uint8_t>(seed + i * 7);
    return f;
  }

  const test_support::TempFolder folder{"record"};
  // Initialised from folder, so it must stay declared after it: members are built in declaration
  // order.
  const fs::path root = folder.path();
  State s;
};

TEST_F(Recording, FramesFileLayoutAndDecodedState) {
  // 300 needs two bytes of its length, and the empty frame sits in the middle, where a skipped
  // record would shift what follows.
  const std::vector<std::vector<uint8_t>> frames = {frame(300, 1), {}, frame(3, 9)};
  // Neither "a" nor "b" exists yet, so the save has to make the whole chain of parents.
  const fs::path dir = root / "a" / "b" / "rec";
  const auto saved = state::save_record(dir.string(), recording_of(frames), s.d);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"decoded.json", "frames.bin"}));

  // 300 is 0x012c, written lowest byte first. The explicit count of 4 is needed because the
  // literal holds zero bytes, at the first of which a plain conversion would stop.
  std::string want = std::string("\x2c\x01\x00\x00", 4);
  want.append(frames[0].begin(), frames[0].end());
  // An empty frame still has a record, just its zero length. The file comes to 304 + 4 + 7 = 315
  // bytes.
  want.append(std::string(4, '\0'));
  want.append(std::string("\x03\x00\x00\x00", 4));
  want.append(frames[2].begin(), frames[2].end());
  EXPECT_EQ(slurp(dir / "frames.bin"), want);
  const std::string json = slurp(dir / "decoded.json");
  EXPECT_EQ(json, json::write(s.d.to_json(0)));
  // Looks for one known field in its compact spelling, so that the comparison above cannot pass on
  // two equally empty renderings.
  EXPECT_NE(json.find("\"rules\":\"open\""), std::string::npos);
  EXPECT_NE(json.back(), '\n');
  // Nothing but the recording was left beside it.
  EXPECT_EQ(listing(dir.parent_path()), (std::vector<std::string>{"rec"}));

  // An empty recording gives an empty frames file.
  const auto empty = state::save_record((root / "empty").string(), state::Recording{}, s.d);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(fs::file_size(root / "empty" / "frames.bin"), 0u);
}

TEST_F(Recording, LargeFramesKeepTheirOrder) {
  std::vector<std::vector<uint8_t>> frames;
  // Small frames lie around large ones: 5, 1048576, 700000, 1572864 and 1 bytes. With five lengths
  // of 4 bytes the file holds 3321466 bytes.
  for (size_t n : {size_t{5}, size_t{1} << 20, size_t{700000}, size_t{3} << 19, size_t{1}}) {
    // The seed is the low byte of n: 5, 0, 96, 0, 1. The two largest frames share seed 0 and
    // differ by length alone.
    frames.push_back(frame(n, static_cast<uint8_t>(n)));
  }
  const fs::path dir = root / "big";
  ASSERT_TRUE(state::save_record(dir.string(), recording_of(frames), s.d));
  const std::string bin = slurp(dir / "frames.bin");
  size_t pos = 0;
  for (const auto& f : frames) {
    // Stops the test before the length is read past the end of bin.
    ASSERT_LE(pos + 4, bin.size());
    uint32_t n = 0;
    // Runs from the highest byte down, so 2c 01 00 00 becomes 0x0000012c. The cast matters where
    // char is signed: a byte above 0x7f would otherwise be sign-extended and set all the upper
    // bits of n.
    for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<uint8_t>(bin[pos + static_cast<size_t>(i)]);
    // Fatal, since a wrong length would also misplace each record after it.
    ASSERT_EQ(n, f.size());
    EXPECT_TRUE(std::equal(f.begin(), f.end(), bin.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
    pos += 4 + n;
  }
  // Nothing may follow the last record.
  EXPECT_EQ(pos, bin.size());
}

TEST_F(Recording, OwnerOnlyWhateverTheCreationMask) {
  // With a mask of 0 files and folders get exactly the mode they are created with, so the
  // owner-only modes below must come from the save itself. The mask belongs to the whole process
  // and is put back before the first assertion that can leave the test.
  const mode_t old = ::umask(0);
  const fs::path dir = root / "new" / "rec";
  const auto saved = state::save_record(dir.string(), recording_of(Frames{frame(10, 0)}), s.d);
  ::umask(old);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(mode_of(root / "new"), 0700u) << "a missing parent folder";
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "frames.bin"), 0600u);
  EXPECT_EQ(mode_of(dir / "decoded.json"), 0600u);
}

TEST_F(Recording, RefusedPathsTouchNothing) {
  // The temporary stream closes at the end of the statement, so the text is on disk before a save
  // runs.
  std::ofstream(root / "file") << "plain";
  struct Row {
    std::string dir;
    const char* error;
  };
  // An empty name, a path that is a plain file, and a path that runs through one.
  const Row rows[] = {
      {"", "no recording folder name"},
      {(root / "file").string(), "can't make folder"},
      {(root / "file" / "rec").string(), "can't make folder"},
  };
  for (const Row& r : rows) {
    const auto saved = state::save_record(r.dir, recording_of(Frames{frame(4, 1)}), s.d);
    ASSERT_FALSE(saved) << r.dir;
    // Only a part of the message is matched; the path goes into the failure output to tell the
    // rows apart.
    EXPECT_NE(saved.error().find(r.error), std::string::npos) << r.dir << ": " << saved.error();
  }
  // The folder started out empty, so a half-made directory or a temporary file would be listed
  // here.
  EXPECT_EQ(listing(root), (std::vector<std::string>{"file"}));
  EXPECT_EQ(slurp(root / "file"), "plain");
}

TEST_F(Recording, AnExistingFolderTakesTheRecordingAgain) {
  fs::create_directories(root / "there");
  std::ofstream(root / "there" / "keep") << "old";
  // The link dangles: "elsewhere" does not exist. A save writing through the link would create it,
  // which is what the next check would notice.
  fs::create_symlink(root / "elsewhere", root / "there" / "decoded.json");
  ASSERT_TRUE(state::save_record((root / "there").string(), recording_of(Frames{frame(4, 1)}), s.d));
  // A link where a file goes is replaced, never followed.
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
  // Read without following links, so 0600 is the mode of what now stands at this name.
  EXPECT_EQ(mode_of(root / "there" / "decoded.json"), 0600u);
  const std::string first = slurp(root / "there" / "frames.bin");
  // One record: 4 bytes of length and 4 of frame.
  EXPECT_EQ(first.size(), 8u);
  // Saved again (a trailing separator names the same folder): the files are
  // replaced, nothing else in the folder is touched.
  ASSERT_TRUE(state::save_record((root / "there").string() + "/", recording_of(Frames{frame(4, 1), frame(6, 2)}), s.d));
  // The second recording replaces the first, giving 18 bytes; appending would give 26.
  EXPECT_EQ(slurp(root / "there" / "frames.bin").size(), 8u + 10u);
  EXPECT_EQ(listing(root / "there"), (std::vector<std::string>{"decoded.json", "frames.bin", "keep"}));
  EXPECT_EQ(slurp(root / "there" / "keep"), "old");
}

TEST_F(Recording, AFailedWriteLeavesThePreviousRecordingWhole) {
  const fs::path dir = root / "rec";
  ASSERT_TRUE(state::save_record(dir.string(), recording_of(Frames{frame(100, 5)}), s.d));
  // Both files are read before the state changes, as the pair the failed save must leave alone.
  const std::string frames_before = slurp(dir / "frames.bin");
  const std::string decoded_before = slurp(dir / "decoded.json");
  // Makes the state differ from the saved one. Otherwise a decoded.json replaced by the failing
  // save would hold the same bytes and go unnoticed.
  s.put("players", "s2", {{"x", 2.5}, {"name", std::string("Bo")}});
  // Files may grow to 64 KiB only: the frames file cannot be written whole.
  struct sigaction ignore {}, old_action {};
  // By default SIGXFSZ ends the process. When it is ignored, a write past the limit fails with
  // EFBIG, and the save gets an error to report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit drops to 65536 bytes. The hard limit stays, so the old value can be set
  // again without privileges.
  small.rlim_cur = 64 << 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The record takes 200004 bytes, about three times the limit. Limit and signal action are both
  // restored before any assertion, so an early return cannot leave them in force for later tests.
  const auto saved = state::save_record(dir.string(), recording_of(Frames{frame(200000, 3)}), s.d);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("can't write"), std::string::npos) << saved.error();
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"decoded.json", "frames.bin"})) << "no temporary file stays";
  // The old files must survive as a pair: new frames beside an old state, or the reverse, would
  // not be one recording.
  EXPECT_EQ(slurp(dir / "frames.bin"), frames_before);
  EXPECT_EQ(slurp(dir / "decoded.json"), decoded_before);
}

TEST_F(Recording, TemporaryFilesLeftByACrashAreRemovedAtTheNextSave) {
  const fs::path dir = root / "rec";
  fs::create_directories(dir);
  // Sets the access and modification times to ten minutes ago. Flags of 0 make utimensat follow
  // links, so this suits the regular files it is called on.
  const auto backdate = [](const fs::path& p) {
    const timespec old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, 0), 0) << p;
  };
  // Of this library's naming, old: removed.
  const std::string ours = "0123456789abcdef0123456789abcdef";
  for (const std::string& name : {".frames.bin.zelk-" + ours + ".tmp", ".decoded.json.zelk-" + ours + ".tmp"}) {
    std::ofstream(dir / name) << "token inside";
    // Has to come after the write, which sets the modification time to now.
    backdate(dir / name);
  }
  // Fresh (a save in progress), a link, or named by the player (some like
  // the names of earlier versions): left alone, however old.
  const std::string fresh = ".frames.bin.zelk-ffffffffffffffffffffffffffffffff.tmp";
  const std::string link = ".decoded.json.zelk-abcdefabcdefabcdefabcdefabcdefab.tmp";
  std::ofstream(dir / fresh) << "in progress";
  // Dangling as well; the listing at the end shows the link itself, whatever it points to.
  fs::create_symlink(root / "elsewhere", dir / link);
  // None of these has ".zelk-" in its name. They are backdated like the removed ones, so the name
  // alone has to spare them.
  const std::vector<std::string> players = {"frames.tmp", ".frames.bin.tmp-not-ours", ".frames.bin.tmp-backup",
                                            ".decoded.json.tmp-a1B2c3", ".frames.bin.tmp-0123456789ab"};
  for (const std::string& name : players) {
    std::ofstream(dir / name) << "mine";
    backdate(dir / name);
  }
  ASSERT_TRUE(state::save_record(dir.string(), recording_of(Frames{frame(4, 1)}), s.d));
  std::vector<std::string> want = players;
  // Nine names in all: the five of the player, the fresh file, the link and the two saved files.
  // The two backdated files of the library's own naming must be gone. The list is sorted because
  // listing sorts.
  want.insert(want.end(), {fresh, link, "decoded.json", "frames.bin"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listing(dir), want);
  for (const std::string& name : players) EXPECT_EQ(slurp(dir / name), "mine") << name;
}

// A destination that cannot be replaced fails the save before anything is
// put in place: the recording saved before stays whole.
TEST_F(Recording, ADestinationThatCannotBeReplacedLeavesTheEarlierRecordingWhole) {
  struct Row {
    const char* name;
    const char* file;  // what stands in the way
    // Gets the path of a file that was just saved and puts the obstacle in its place.
    std::function<void(const fs::path&)> block;
    const char* error;  // after "can't replace {dir}/{file}: "
  };
  const Row rows[] = {
      {"a folder where decoded.json goes", "decoded.json",
       [](const fs::path& p) {
         // The saved file must go first, as a folder cannot be made over it.
         fs::remove(p);
         // A folder with something in it; the next row uses an empty one, which a plain remove
         // would delete without an error.
         fs::create_directories(p / "inside");
       },
       "Is a directory"},
      {"an empty folder where decoded.json goes", "decoded.json",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "Is a directory"},
      {"a folder where frames.bin goes", "frames.bin",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "Is a directory"},
      {"a FIFO where decoded.json goes", "decoded.json",
       [](const fs::path& p) {
         // A rename would replace a FIFO without complaint, so this refusal has to come from
         // looking at the file type. That is also why its text is no system error.
         fs::remove(p);
         ::mkfifo(p.c_str(), 0600);
       },
       "not a regular file"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Gives rec0 to rec3, so an obstacle from one row never meets the save of another.
    const fs::path dir = root / fmt::format("rec{}", n++);
    ASSERT_TRUE(state::save_record(dir.string(), recording_of(Frames{frame(100, 5)}), s.d));
    r.block(dir / r.file);
    // Taken after the obstacle is in place, so the obstacle is part of what must remain.
    const auto before = listing(dir);
    // The file that is not blocked. Only this one is read back: opening the FIFO for reading would
    // wait for a writer.
    const std::string other = std::string(r.file) == "frames.bin" ? "decoded.json" : "frames.bin";
    const std::string other_before = slurp(dir / other);

    // These frames take 304 + 6 = 310 bytes against the 104 saved before, so a frames.bin put in
    // place too early would be noticed.
    const auto saved = state::save_record(dir.string(), recording_of(Frames{frame(300, 7), frame(2, 1)}), s.d);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), fmt::format("can't replace {}: {}", (dir / r.file).string(), r.error));
    EXPECT_EQ(listing(dir), before) << "no temporary file stays";
    EXPECT_EQ(slurp(dir / other), other_before);
  }
}

TEST_F(Recording, AStateTooLargeToRenderIsNotSaved) {
  State deep(state_types());
  // Ten levels past the deepest view the decoder renders. The recording itself is empty, so only
  // the state can make the save fail.
  chain(deep, static_cast<int>(schema::Decoder::kMaxViewDepth) + 10, false);
  const auto saved = state::save_record((root / "rec").string(), state::Recording{}, deep.d);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "decoded state too large to save");
  // Not even "rec" exists: the state is found too large before a folder is made.
  EXPECT_TRUE(listing(root).empty());
}

// The records of "frames.bin" in `bin`, walked to the end; a record cut
// short fails the test.
Frames records_of(std::string_view bin) {
  Frames out;
  size_t pos = 0;
  while (pos < bin.size()) {
    // The expectation reports the fault and the test after it ends the walk; a fatal assertion
    // cannot be used in a function that returns a value.
    EXPECT_LE(pos + 4, bin.size()) << "a length cut short at " << pos;
    if (pos + 4 > bin.size()) break;
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<uint8_t>(bin[pos + static_cast<size_t>(i)]);
    EXPECT_LE(pos + 4 + n, bin.size()) << "a frame cut short at " << pos;
    // Breaks before the iterators below would run past the end of bin.
    if (pos + 4 + n > bin.size()) break;
    out.emplace_back(bin.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                     bin.begin() + static_cast<std::ptrdiff_t>(pos + 4 + n));
    pos += 4 + n;
  }
  return out;
}

// The bytes held in memory, in the form records_of reads. The blocks have to be joined first
// because a record may begin in one and end in the next.
std::string joined(const state::Recording& r) {
  std::string out;
  for (const auto& block : r.blocks()) out.append(block.begin(), block.end());
  return out;
}

TEST(RecordingInMemory, AFrameIsItsLengthThenItsBytes) {
  state::Recording r;
  const std::vector<uint8_t> f(300, 0xab);
  ASSERT_TRUE(r.add(f));
  const std::string bin = joined(r);
  ASSERT_EQ(bin.size(), 4u + 300);
  EXPECT_EQ(bin.substr(0, 4), std::string("\x2c\x01\x00\x00", 4));
  EXPECT_EQ(bin.substr(4), std::string(300, '\xab'));
  // The count includes the four bytes of length, and the bound is measured the same way.
  EXPECT_EQ(r.bytes(), 304u);
}

// Within a bound of 100 bytes: the frames from the start up to the first
// that does not fit are kept whole, and none after it, even one that would.
TEST(RecordingInMemory, KeepsABeginningOfWholeFramesWithinItsBound) {
  struct Row {
    const char* name;
    std::vector<size_t> sizes;
    // How many frames, counted from the first, are expected to be kept.
    size_t kept;
  };
  // A frame of n bytes takes n + 4. 46 and 46 fill 50 + 50 = 100, after which even an empty frame
  // needs 4 too many; 46 and 47 come to 101. After a 60, a second one would reach 128 and is
  // refused, and the 1 that would end at 69 is refused with it. 97 needs 101 on its own, so
  // nothing is kept.
  const Row rows[] = {
      {"exactly the bound", {46, 46, 0}, 2},
      {"one byte over", {46, 47}, 1},
      {"a small frame after one that did not fit", {60, 60, 1, 1}, 1},
      {"empty frames", {0, 0, 0}, 3},
      {"the first frame too large", {97, 1}, 0},
      {"none left out", {10, 20}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state::Recording r(100);
    Frames frames;
    for (size_t i = 0; i < row.sizes.size(); ++i) {
      // Filled with i + 1, so that frames of equal size can still be told apart.
      frames.push_back(std::vector<uint8_t>(row.sizes[i], static_cast<uint8_t>(i + 1)));
      EXPECT_EQ(r.add(frames.back()), i < row.kept) << "frame " << i;
    }
    EXPECT_EQ(r.frames(), row.kept);
    EXPECT_EQ(r.left_out(), row.sizes.size() - row.kept);
    EXPECT_EQ(r.stopped(), row.kept < row.sizes.size());
    EXPECT_LE(r.bytes(), 100u);
    const std::string bin = joined(r);
    EXPECT_EQ(bin.size(), r.bytes());
    EXPECT_EQ(records_of(bin), Frames(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(row.kept)));

    // Told once, when the first frame is left out.
    const auto told = r.take_warning();
    EXPECT_EQ(told.has_value(), r.stopped());
    if (told) {
      // sizes[kept] is the first frame left out; it exists because a warning goes with a stopped
      // recording. For {46, 47} the text says 1 frame, 50 bytes, and a next frame of 47.
      EXPECT_EQ(*told, fmt::format("recording full after {} frame{} ({} bytes): it keeps at most 100 bytes and the "
                                   "next frame, of {} bytes, does not fit; later frames are not recorded",
                                   row.kept, row.kept == 1 ? "" : "s", r.bytes(), row.sizes[row.kept]));
    }
    if (r.stopped()) {
      // Four bytes would still fit after the single 60, but a stopped recording takes nothing
      // more. This further refusal must not bring the warning back either.
      EXPECT_FALSE(r.add(std::vector<uint8_t>{}));
    }
    EXPECT_FALSE(r.take_warning()) << "told once";
  }
}

// The default bound, with frames of 1 MiB whose records straddle the
// blocks: memory taken stays within the bound, and the saved frames file
// is the frames kept, whole.
TEST_F(Recording, AFullRecordingSavesTheFramesItKept) {
  constexpr size_t kMiB = size_t{1} << 20;
  state::Recording r;
  Frames sent;
  // Seven frames more than fit. What add returns is ignored here, as the counts below cover it.
  while (sent.size() < 70) {
    sent.push_back(frame(kMiB, static_cast<uint8_t>(sent.size())));
    r.add(sent.back());
  }
  // 63 records of 1 MiB and 4 bytes fit in 64 MiB, a 64th does not.
  EXPECT_EQ(r.frames(), 63u);
  // 63 records take 66060540 of the 67108864 bytes. That leaves 1048324, which is 256 short of
  // another record.
  EXPECT_EQ(r.left_out(), 7u);
  EXPECT_EQ(r.bytes(), 63 * (kMiB + 4));
  size_t held = 0;
  // Sums capacity, not size, so room reserved but unused counts against the bound too.
  for (const auto& block : r.blocks()) held += block.capacity();
  EXPECT_LE(held, state::Recording::kMaxBytes);
  EXPECT_NE(r.take_warning(), std::nullopt);

  const fs::path dir = root / "full";
  ASSERT_TRUE(state::save_record(dir.string(), r, s.d));
  const std::string bin = slurp(dir / "frames.bin");
  EXPECT_EQ(bin.size(), r.bytes());
  // Compared inside EXPECT_TRUE, so a mismatch does not print the frames.
  EXPECT_TRUE(records_of(bin) == Frames(sent.begin(), sent.begin() + 63));
}

}  // namespace
