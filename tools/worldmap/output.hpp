// The files the map tool writes, through the project's own whole-file
// writer (common/files.hpp): a name's links are followed to the file they
// lead to; a regular file (or a new one) is written as a temporary file in
// its own folder and takes its place by a rename once complete; a
// character device or a FIFO is written into in place; a folder, socket or
// block device takes no picture. A temporary file is removed on every way
// out short of SIGKILL: a failure, and the signals that end the tool
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE), whose handler removes it before the
// process ends. Nothing partial is ever left beside the output.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "common/files.hpp"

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

// A picture on its way to `path`: open for writing (common::WholeFile).
// For a regular file or a new one, a new, empty temporary file in the
// folder the name's links lead to, named as common::create_temp names them
// and made with the usual permissions (0666 less the umask); until it is
// put in place or the object goes, a terminating signal removes it. At
// most kMaxPending such files exist at once. For a character device or a
// FIFO, the node itself (opening a FIFO waits for a reader, and a signal
// ends that wait as it ends the tool).
class PendingFile {
 public:
  static constexpr std::size_t kMaxPending = 4;

  // The error is "cannot write {path}: {reason}".
  static std::expected<PendingFile, std::string> create(const std::string& path);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes a temporary file unless it was put in place.
  ~PendingFile();

  // The open descriptor, owned by this object.
  int fd() const { return file_.fd(); }
  // The temporary file's path; empty when the picture goes into a device or
  // FIFO in place.
  std::string temp_path() const { return file_.temp().string(); }

  // Completes the picture once written: a temporary file is synced, closed
  // and renamed over its destination; a device or FIFO is closed. The errno
  // of the failed step, which leaves a temporary file for the destructor to
  // remove.
  std::expected<void, int> put_in_place();

 private:
  PendingFile(std::size_t slot, common::WholeFile file) : slot_(slot), file_(std::move(file)) {}
  void disarm();

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t slot_ = kNone;  // the entry that a signal's handler reads; none for a stream
  common::WholeFile file_;
};

// Whether `path` can name a picture at all: it is not empty, does not name
// a folder (a trailing slash, "." or ".." as its last part, or a folder
// there, through links too), and does not lead to a socket or a block
// device. Empty when it can; else the usage error, "the output name is
// empty", "the output name {path} names a folder, not a file", or "the
// output name {path} names a socket (or block device), not a file".
std::string check_output_name(const std::string& path);

// Whether the picture that the option --{tag} ("scatter", "base") draws
// beside the map, to be written to `picture` (beside_map), can be made:
// not when the map goes into a character device or a FIFO, as the picture
// would then be a new file among device nodes (in /dev, say). Empty when
// it can; else the usage error, "the output {map_path} names a FIFO (or a
// character device), not a file: --{tag} would make {picture} beside it;
// give a file as the output (m.png puts the picture in m-{tag}.png)". A
// map name that cannot be looked at is left to check_writable to tell.
std::string check_beside_map(const std::string& map_path, std::string_view tag, const std::string& picture);

// Checks, before any work is done, that a picture can be written to
// `path`: a new file can be made in the folder its links lead to (one is
// made there and removed at once), or the device or FIFO it names may be
// written by this user. Empty when it can; else "cannot write {path}:
// {reason}".
std::string check_writable(const std::string& path);

}  // namespace worldmap
