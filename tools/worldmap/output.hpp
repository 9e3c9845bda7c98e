// The files the map tool writes, through the project's own whole-file
// writer (common/files.hpp): a name's links are followed to the file they
// lead to (not another user's link in a folder with the sticky bit that
// others may write, such as /tmp); a regular file (or a new one) is
// written as a temporary file in its own folder and takes its place by a
// rename once complete, that folder held open from the check before any
// work to the rename, so that the picture lands where it was checked; a
// character device or a FIFO is written into in place, and so is one of
// the tool's own descriptors (/dev/stdout, /dev/fd/N) through a duplicate;
// a folder, socket or block device takes no picture. A temporary file is
// removed on every way out short of SIGKILL: a failure, and the signals
// that end the tool (SIGINT, SIGTERM, SIGHUP, SIGPIPE), whose handler
// removes it from its held folder before the process ends. Nothing
// partial is ever left beside the output. Every name in the texts below is
// shown as common::shown_name shows it, so that none of its bytes acts on
// the terminal they reach.
#pragma once

#include <csignal>
#include <cstddef>
#include <expected>
#include <memory>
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

// A picture's place, looked up and checked before any work (checked_output)
// and held until the picture is written there: `dest` keeps the folder it
// lands in open, so that a link re-pointed or a folder swapped meanwhile
// does not send the picture elsewhere. `path` is the name as given, as
// messages show it (common::shown_name): what the progress, the "wrote"
// lines and the errors print, as it is.
struct Output {
  std::string path;
  common::Destination dest;
};

// Why a picture was not written to `dest`, after "cannot write {path}: ":
// the system's reason ("No space left on device"), or, for a place found
// changed since the check, that it changed and what is there now: "the
// place changed after it was checked: {place} was a FIFO and is now a
// symbolic link" (a stream; "... is now gone" when removed), "the place
// was taken during the run: {place} held nothing when it was checked and
// is now a folder", "the place changed during the run: {place} was a
// regular file when it was checked and is now a folder"; for a new name on
// a file system that cannot guard it (common::WriteError::unguarded),
// "{place} is on a file system that could put the picture in place only by
// a plain rename, which would replace a file made there during the run (it
// has no rename that refuses to replace and no hard links: {reason})".
// {place} is where the name's links led, shown as messages show names.
std::string not_written(const common::Destination& dest, const common::WriteError& why);

// For a thread that writes no file (one that shows progress): the
// terminating signals are left to the other threads. A signal's handler
// then never runs here while the thread making a file holds signals back
// until it has noted the file (a window in which the handler would miss
// it); the signal waits for that thread instead.
void leave_signals_to_other_threads();

// A picture on its way to its output: open for writing (common::WholeFile).
// For a regular file or a new one, a new, empty temporary file in the
// folder the name's links led to when it was looked up, named as common::create_temp names them
// and made with the usual permissions (0666 less the umask); until it is
// put in place or the object goes, a terminating signal removes it. At
// most kMaxPending such files exist at once. For a character device or a
// FIFO, the node itself (opening a FIFO waits for a reader, and a signal
// ends that wait as it ends the tool); for one of the tool's own
// descriptors, a duplicate of it.
class PendingFile {
 public:
  static constexpr std::size_t kMaxPending = 4;

  // The error is "cannot write {path}: {reason}" (not_written's reason).
  static std::expected<PendingFile, std::string> create(const Output& output);
  // As above, for `path` looked up now.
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
  // and renamed over its destination (a new one only while nothing else
  // has taken its name); a device or FIFO is closed. The error (for
  // not_written) leaves a temporary file for the destructor to remove.
  std::expected<void, common::WriteError> put_in_place();

 private:
  PendingFile(std::size_t slot, common::WholeFile file)
      : slot_(slot), folder_(file.folder()), file_(std::move(file)) {}
  void disarm();

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t slot_ = kNone;  // the entry that a signal's handler reads; none for a stream
  // The temporary file's folder, whose descriptor the handler uses: held
  // until the entry is disarmed, after the file itself has gone.
  std::shared_ptr<const common::HeldFolder> folder_;
  common::WholeFile file_;
};

// While it lives, a write on the calling thread into a pipe or FIFO whose
// reader has gone fails with EPIPE ("Broken pipe"), to be told as any
// failed write is, rather than SIGPIPE ending the tool without a word
// (status 141) with the picture half written. SIGPIPE is held back on
// this thread meanwhile; one that the failed write raised is taken away
// at the end. One that came from elsewhere (`kill -PIPE`), with no write
// failing so, is raised again then and ends the tool as ever.
class BrokenPipeIsAnError {
 public:
  BrokenPipeIsAnError();
  ~BrokenPipeIsAnError();
  BrokenPipeIsAnError(const BrokenPipeIsAnError&) = delete;
  BrokenPipeIsAnError& operator=(const BrokenPipeIsAnError&) = delete;

  // A write failed with EPIPE: the SIGPIPE pending is its own.
  void broke() { broke_ = true; }

 private:
  sigset_t old_;
  bool broke_ = false;
};

// Whether the picture going to `dest` goes into the file that the tool's
// descriptor `fd` is open on: the name led to one of the tool's own
// descriptors that
// is the same file (STDOUT_FILENO for `/dev/stdout`, or `/dev/fd/5` with
// `5>&1`), or it is another name of the same pipe (a named FIFO that `fd`
// writes to as well, another process's /proc/PID/fd/N). Text written to
// `fd` would then land inside the picture. A device (/dev/null, a
// terminal) named by its own name takes both, as asked.
bool into_descriptor(const common::Destination& dest, int fd);

// Whether `path` can name a picture at all: it is not empty, does not name
// a folder (a trailing slash, "." or ".." as its last part, or a folder
// there, through links too), and does not lead to a socket or a block
// device. Empty when it can; else the usage error, "the output name is
// empty", "the output name {path} names a folder, not a file", "the output
// name {path} names a file as a folder: Not a directory" (exist.png/, a
// file named with a trailing slash), or "the output name {path} names a
// socket (or block device), not a file".
std::string check_output_name(const std::string& path);

// Whether the picture that the option --{tag} ("scatter", "base") draws
// beside the map, to be written to `picture` (beside_map), can be made:
// not when the map goes into a character device, a FIFO or one of the
// tool's own descriptors, as the picture would then be a new file among
// device nodes (in /dev, say: /dev/stdout-base.png). Empty when it can;
// else the usage error, "the output {map_path} names a FIFO (or a
// character device, or the tool's own descriptor N), not a file: --{tag}
// would make {picture} beside it; give a file as the output (m.png puts
// the picture in m-{tag}.png)". A map name that cannot be looked at is
// left to check_writable to tell.
std::string check_beside_map(const std::string& map_path, std::string_view tag, const std::string& picture);

// Checks, before any work is done, that a picture can be written to
// `path`: its links may be followed (none is another user's in a folder
// with the sticky bit that others may write, unless the folder is that
// user's too: "cannot write {path}: the link {link} is another user's, in
// a folder with the sticky bit that others may write: it is followed only
// when it is this user's or the folder owner's"), a new file can be made
// in the folder its links lead to (one is made there and removed at once)
// and an existing one replaced there (not another user's in a folder with
// the sticky bit: "Operation not permitted"), or the device or FIFO it
// names may be written by this user, or the tool's own descriptor it names
// is open for writing ("Bad file descriptor" when not). The output, its
// folder held, to be written later; else "cannot write {path}: {reason}".
std::expected<Output, std::string> checked_output(const std::string& path);

// checked_output's error, or empty when the picture can be written.
std::string check_writable(const std::string& path);

}  // namespace worldmap
