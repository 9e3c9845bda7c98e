#include "tools/worldmap/output.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "common/files.hpp"
#include "common/shown.hpp"

namespace worldmap {
namespace {

constexpr std::array kSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The files being written, as the signal handler sees them: it may run at
// any moment on any thread, so it reads only lock-free atomics and the
// folder and name written before its entry was armed. The folder is the
// one the file was made in, held open: the file is removed from there
// whatever was renamed on the way to it meanwhile.
struct Entry {
  std::atomic<bool> used{false};
  std::atomic<bool> armed{false};
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};
std::array<Entry, PendingFile::kMaxPending> g_entries;

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads these");

extern "C" void remove_and_end(int sig) {
  for (Entry& e : g_entries) {
    if (e.armed.load(std::memory_order_acquire)) ::unlinkat(e.folder, e.name, 0);
  }
  ::_exit(128 + sig);
}

// Holds the terminating signals back from the calling thread while it
// lives: a file made here is noted in its entry before a handler can run
// here and miss it. Threads that make no files leave the signals to this
// one (leave_signals_to_other_threads), so that one arriving meanwhile
// waits rather than run elsewhere.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~HoldSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

 private:
  sigset_t old_;
};

// The texts below take `shown`, a picture's name as messages show it
// (common::shown_name, applied once where the name was given).
std::string cannot_write(const std::string& shown, int err) {
  return "cannot write " + shown + ": " + std::strerror(err);
}

std::string cannot_write(const std::string& shown, const common::NoDestination& why) {
  if (why.link.empty()) return cannot_write(shown, why.error);
  return "cannot write " + shown + ": the link " + common::shown_name(why.link.string()) +
         " is another user's, in a folder with the sticky bit that others may write: it is followed only when it is "
         "this user's or the folder owner's";
}

// What stands at a name, by its type (st_mode & S_IFMT), as a message says it.
std::string kind_of(mode_t type) {
  switch (type) {
    case 0:
      return "nothing";
    case S_IFREG:
      return "a regular file";
    case S_IFLNK:
      return "a symbolic link";
    case S_IFDIR:
      return "a folder";
    case S_IFSOCK:
      return "a socket";
    case S_IFBLK:
      return "a block device";
    case S_IFCHR:
      return "a character device";
    case S_IFIFO:
      return "a FIFO";
    default:
      return "something";
  }
}

// What a destination that is no regular file is, as a usage error names it.
std::string named(const common::Destination& dest) {
  if (dest.descriptor >= 0) return "the tool's own descriptor " + std::to_string(dest.descriptor);
  // A regular file here is only a procfs link to a file that no name leads
  // to any more.
  if (dest.type == S_IFREG) return "a deleted file";
  return dest.type == 0 ? "something" : kind_of(dest.type);
}

}  // namespace

void remove_pending_files_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = remove_and_end;
  sigemptyset(&sa.sa_mask);
  // One handler at a time on a thread: a second signal waits for the exit.
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kSignals) {
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

void leave_signals_to_other_threads() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string not_written(const common::Destination& dest, const common::WriteError& why) {
  if (why.unguarded) {
    return common::shown_name(dest.path.string()) +
           " is on a file system that could put the picture in place only by a plain rename, which would replace "
           "a file made there during the run (it has no rename that refuses to replace and no hard links: " +
           std::strerror(why.error) + ")";
  }
  if (!why.changed) return std::strerror(why.error);
  const std::string place = common::shown_name(dest.path.string());
  const std::string now = why.now == 0 ? "gone" : kind_of(why.now);
  using Kind = common::Destination::Kind;
  if (dest.kind == Kind::kNothing) {
    return "the place was taken during the run: " + place + " held nothing when it was checked and is now " + now;
  }
  if (dest.kind == Kind::kFile) {
    return "the place changed during the run: " + place + " was a regular file when it was checked and is now " + now;
  }
  return "the place changed after it was checked: " + place + " was " + named(dest) + " and is now " + now;
}

std::expected<PendingFile, std::string> PendingFile::create(const std::string& path) {
  const std::string shown = common::shown_name(path);
  const auto dest = common::find_destination(path);
  if (!dest) return std::unexpected(cannot_write(shown, dest.error()));
  return create(Output{shown, *dest});
}

std::expected<PendingFile, std::string> PendingFile::create(const Output& output) {
  const std::string& path = output.path;
  const common::Destination& dest = output.dest;
  // A picture's usual permissions, not a temporary file's 0600.
  constexpr mode_t kMode = 0666;
  if (dest.kind == common::Destination::Kind::kStream) {
    // Nothing is made, so nothing is noted; signals are not held either,
    // as opening a FIFO waits for a reader and an interrupt must end that.
    auto file = common::WholeFile::open(dest, kMode);
    if (!file) return std::unexpected("cannot write " + path + ": " + not_written(dest, file.error()));
    return PendingFile(kNone, std::move(*file));
  }

  std::size_t slot = kNone;
  for (std::size_t i = 0; i < g_entries.size() && slot == kNone; ++i) {
    if (!g_entries[i].used.exchange(true)) slot = i;
  }
  // The tool writes one picture at a time; this is a fault of its own.
  if (slot == kNone) return std::unexpected(cannot_write(path, EMFILE));
  Entry& entry = g_entries[slot];

  const HoldSignals hold;
  auto file = common::WholeFile::open(dest, kMode);
  if (!file || file->temp_name().size() >= sizeof entry.name) {
    entry.used.store(false);
    // A temporary file made with a name too long to note goes with `file`.
    return std::unexpected("cannot write " + path + ": " +
                           not_written(dest, file ? common::WriteError{ENAMETOOLONG} : file.error()));
  }
  entry.folder = file->folder()->fd();
  std::memcpy(entry.name, file->temp_name().c_str(), file->temp_name().size() + 1);
  entry.armed.store(true, std::memory_order_release);
  return PendingFile(slot, std::move(*file));
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : slot_(std::exchange(other.slot_, kNone)), folder_(std::move(other.folder_)), file_(std::move(other.file_)) {}

PendingFile::~PendingFile() {
  // The file (a temporary one unless put in place) goes before its entry is
  // disarmed: a signal in between removes a file that is gone already,
  // which does no harm, from a folder still held (folder_ goes last).
  {
    const common::WholeFile gone = std::move(file_);
  }
  disarm();
}

void PendingFile::disarm() {
  if (slot_ == kNone) return;
  g_entries[slot_].armed.store(false, std::memory_order_release);
  g_entries[slot_].used.store(false);
  slot_ = kNone;
}

std::expected<void, common::WriteError> PendingFile::put_in_place() {
  auto done = file_.finish();
  if (done) disarm();
  return done;
}

BrokenPipeIsAnError::BrokenPipeIsAnError() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

BrokenPipeIsAnError::~BrokenPipeIsAnError() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  // The write's own SIGPIPE, pending on this thread (or on the process, all
  // of whose other threads hold it back too), is taken away unhandled.
  const timespec now{0, 0};
  bool pending = false;
  while (::sigtimedwait(&set, nullptr, &now) == SIGPIPE) pending = true;
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  // One sent from elsewhere takes its usual effect, now that it may.
  if (pending && !broke_) ::raise(SIGPIPE);
}

bool into_descriptor(const common::Destination& dest, int fd) {
  if (dest.descriptor == fd) return true;
  struct stat a {};
  struct stat b {};
  if (dest.descriptor >= 0) {
    if (::fstat(dest.descriptor, &a) != 0) return false;
  } else if (dest.kind != common::Destination::Kind::kStream || dest.type != S_IFIFO || !dest.folder ||
             ::fstatat(dest.folder->fd(), dest.name.c_str(), &a, 0) != 0) {
    return false;
  }
  return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string check_output_name(const std::string& path) {
  if (path.empty()) return "the output name is empty";
  const std::string shown = common::shown_name(path);
  const std::size_t slash = path.rfind('/');
  const std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (last.empty() || last == "." || last == "..") {
    // "exist.png/" is a file named as a folder, as the system tells it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOTDIR) {
      return "the output name " + shown + " names a file as a folder: " + std::strerror(ENOTDIR);
    }
    return "the output name " + shown + " names a folder, not a file";
  }
  // What the name's links lead to takes the picture, so that is what counts.
  // A name that cannot be looked at is left to check_writable to tell.
  const auto dest = common::find_destination(path);
  if (!dest) return {};
  using Kind = common::Destination::Kind;
  if (dest->kind == Kind::kFolder || dest->kind == Kind::kOther) {
    return "the output name " + shown + " names " + named(*dest) + ", not a file";
  }
  return {};
}

std::string check_beside_map(const std::string& map_path, std::string_view tag, const std::string& picture) {
  const auto dest = common::find_destination(map_path);
  if (!dest || dest->kind != common::Destination::Kind::kStream) return {};
  const std::string t(tag);
  return "the output " + common::shown_name(map_path) + " names " + named(*dest) + ", not a file: --" + t +
         " would make " + common::shown_name(picture) +
         " beside it; give a file as the output (m.png puts the picture in m-" + t + ".png)";
}

std::expected<Output, std::string> checked_output(const std::string& path) {
  const std::string shown = common::shown_name(path);
  auto dest = common::find_destination(path);
  if (!dest) return std::unexpected(cannot_write(shown, dest.error()));
  // Told as the system tells a folder ("Is a directory").
  if (dest->kind == common::Destination::Kind::kOther) {
    return std::unexpected("cannot write " + shown + ": Is " + named(*dest));
  }
  if (auto can = common::check_whole_file(*dest); !can) return std::unexpected(cannot_write(shown, can.error()));
  return Output{shown, std::move(*dest)};
}

std::string check_writable(const std::string& path) {
  auto output = checked_output(path);
  return output ? std::string() : std::move(output.error());
}

}  // namespace worldmap
