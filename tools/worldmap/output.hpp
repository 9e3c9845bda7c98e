// The files the map tool writes: each picture goes to a new file beside its
// destination and takes the destination's place by a rename once complete.
// Such a file is removed on every way out short of SIGKILL: a failure, and
// the signals that end the tool (SIGINT, SIGTERM, SIGHUP, SIGPIPE), whose
// handler removes it before the process ends. Nothing partial is ever left
// beside the output.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>

namespace worldmap {

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the files being written
// and end the process with status 128 + the signal's number (130 for
// SIGINT, 143 for SIGTERM), as a shell reports a process the signal
// ended. A signal the tool was started with ignored stays ignored (a job
// started in the background keeps running on an interrupt). Call once,
// before any PendingFile is made.
void remove_pending_files_on_signals();

// For a thread that writes no file (one that shows progress): the
// terminating signals are left to the other threads. A signal's handler
// then never runs here while the thread making a file holds signals back
// until it has noted the file (a window in which the handler would miss
// it); the signal waits for that thread instead.
void leave_signals_to_other_threads();

// A new, empty file beside `path`, named "{path}.XXXXXX" (six random
// letters and digits), made exclusively with the usual permissions (0666
// less the umask), open for writing. Until it is put in place or the object
// goes, a terminating signal removes it. At most kMaxPending exist at once.
class PendingFile {
 public:
  static constexpr std::size_t kMaxPending = 4;

  // The error is "cannot write {path}: {reason}".
  static std::expected<PendingFile, std::string> create(const std::string& path);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes the file unless it was put in place.
  ~PendingFile();

  // The open descriptor; the file owns it until release_fd().
  int fd() const { return fd_; }
  // Hands the descriptor to the caller (who closes it, through fclose for
  // a FILE made on it).
  int release_fd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  const std::string& temp_path() const { return temp_; }

  // Renames the file over its destination (the caller has written, flushed
  // and closed it). The errno of a failed rename, which leaves the file for
  // the destructor to remove.
  std::expected<void, int> put_in_place();

 private:
  PendingFile(std::size_t slot, int fd, std::string temp, std::string path)
      : slot_(slot), fd_(fd), temp_(std::move(temp)), path_(std::move(path)) {}

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t slot_ = kNone;  // the entry that a signal's handler reads
  int fd_ = -1;
  std::string temp_;
  std::string path_;
};

// Whether `path` can name a picture file at all: it is not empty and does
// not name a folder (a trailing slash, "." or ".." as its last part, or a
// folder already there; a link is replaced itself, so it is a name). Empty
// when it can; else the usage error, "the output name is empty" or "the
// output name {path} names a folder, not a file".
std::string check_output_name(const std::string& path);

// Checks, before any work is done, that a picture can be written to
// `path`: that its folder is there and takes a new file (one is made there
// and removed at once) and that `path` is not a folder. Empty when it can;
// else "cannot write {path}: {reason}".
std::string check_writable(const std::string& path);

}  // namespace worldmap
