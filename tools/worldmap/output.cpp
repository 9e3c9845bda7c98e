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
#include <string_view>
#include <utility>

#include "common/random.hpp"

namespace worldmap {
namespace {

constexpr std::array kSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The files being written, as the signal handler sees them: it may run at
// any moment on any thread, so it reads only lock-free atomics and a path
// written before its entry was armed.
struct Entry {
  std::atomic<bool> used{false};
  std::atomic<bool> armed{false};
  char path[PATH_MAX + 8] = {};
};
std::array<Entry, PendingFile::kMaxPending> g_entries;

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads these");

extern "C" void remove_and_end(int sig) {
  for (Entry& e : g_entries) {
    if (e.armed.load(std::memory_order_acquire)) ::unlink(e.path);
  }
  ::_exit(128 + sig);
}

std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t word = common::random_word();
  std::string out(6, '0');
  for (char& c : out) {
    c = kChars[word % (sizeof kChars - 1)];
    word /= sizeof kChars - 1;
  }
  return out;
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

std::string cannot_write(const std::string& path, int err) { return "cannot write " + path + ": " + std::strerror(err); }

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

std::expected<PendingFile, std::string> PendingFile::create(const std::string& path) {
  // Six more letters and a dot must fit in an entry.
  if (path.size() + 8 > sizeof Entry::path) return std::unexpected(cannot_write(path, ENAMETOOLONG));
  std::size_t slot = kNone;
  for (std::size_t i = 0; i < g_entries.size() && slot == kNone; ++i) {
    if (!g_entries[i].used.exchange(true)) slot = i;
  }
  // The tool writes one picture at a time; this is a fault of its own.
  if (slot == kNone) return std::unexpected(cannot_write(path, EMFILE));
  Entry& entry = g_entries[slot];

  const HoldSignals hold;
  std::string temp;
  int fd = -1;
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && fd < 0 && err == EEXIST; ++attempt) {
    temp = path + "." + random_suffix();
    // Exclusive and never through a link: the name is new and ours.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    err = fd < 0 ? errno : 0;
  }
  if (fd < 0) {
    entry.used.store(false);
    return std::unexpected(cannot_write(path, err));
  }
  std::memcpy(entry.path, temp.c_str(), temp.size() + 1);
  entry.armed.store(true, std::memory_order_release);
  return PendingFile(slot, fd, std::move(temp), path);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : slot_(std::exchange(other.slot_, kNone)),
      fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)),
      path_(std::move(other.path_)) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (slot_ == kNone) return;
  // Removed before its entry is disarmed: a signal in between removes a
  // file that is gone already, which does no harm.
  ::unlink(temp_.c_str());
  g_entries[slot_].armed.store(false, std::memory_order_release);
  g_entries[slot_].used.store(false);
}

std::expected<void, int> PendingFile::put_in_place() {
  if (slot_ == kNone) return std::unexpected(EBADF);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return std::unexpected(errno);
  g_entries[slot_].armed.store(false, std::memory_order_release);
  g_entries[slot_].used.store(false);
  slot_ = kNone;
  return {};
}

std::string check_output_name(const std::string& path) {
  if (path.empty()) return "the output name is empty";
  const std::size_t slash = path.rfind('/');
  const std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  struct stat st {};
  const bool folder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (last.empty() || last == "." || last == ".." || folder) {
    return "the output name " + path + " names a folder, not a file";
  }
  return {};
}

std::string check_writable(const std::string& path) {
  // A rename cannot replace a folder; a link is replaced itself, wherever
  // it points, so the name's own kind is what counts.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return cannot_write(path, EISDIR);
  // The folder is there and takes a new file when the file the picture
  // will go to can be made there; it goes again at once.
  auto probe = PendingFile::create(path);
  if (!probe) return probe.error();
  return {};
}

}  // namespace worldmap
