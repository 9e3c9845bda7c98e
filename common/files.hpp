// Small POSIX file helpers for the files the project writes (kept tokens,
// session recordings, the map tool's pictures): making owner-only folders,
// writing whole buffers to a descriptor, the library's own temporary files,
// putting several written files in place together, and writing one whole
// file to a name that may be a link, a device or a FIFO. Any thread; no
// state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace common {

// Makes every missing folder of `dir` (parents first) with permission bits
// 0700; folders that exist are kept as they are. Fails when one cannot be
// made or when something other than a folder stands in the way:
// "can't make folder {path}: {error}", the path as common::shown_name
// shows it, as in every text below.
std::expected<void, std::string> make_folders(const std::filesystem::path& dir);

// Writes all of `bytes` to `fd`, retrying after interruptions. False with
// errno set when a write fails.
bool write_all(int fd, std::string_view bytes);

// Syncs a folder's entries (after a rename in it). A failure loses nothing
// that the rename did not already risk, so it is not reported.
void sync_folder(const std::filesystem::path& dir);

// A new temporary file that will replace `name` in a folder once written.
// Its name is ".{name}.zelk-", 32 random lowercase hexadecimal digits (128
// bits from OpenSSL's generator) and ".tmp": unguessable, and a shape no
// user gives a file of their own, so that the clean-up below never takes a
// file the library did not make. For a name too long to carry whole (the
// temporary name would pass 255 bytes), it carries as much of its start as
// fits. It is created exclusively, owner-only
// (0600, or the permission bits `mode` less the umask for a file that is
// meant for others to read) and never through a link (O_CREAT | O_EXCL |
// O_NOFOLLOW), open for writing.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};
// The error is the errno of the failed creation.
std::expected<TempFile, int> create_temp(const std::filesystem::path& dir, std::string_view name,
                                         mode_t mode = 0600);

// Whether `file_name` is a temporary file of `name` as `create_temp` names
// them: exactly that shape, nothing looser (names of earlier versions of
// the library, such as ".{name}.tmp-" and six letters, are not matched:
// users pick names like ".tokens.json.tmp-backup").
bool is_temp_of(std::string_view file_name, std::string_view name);

// A temporary file not changed for this long is a leftover of a process
// that died mid-save (a save in progress changes it within moments).
inline constexpr std::chrono::seconds kStaleTemp{60};

// Removes from `dir` the temporary files of `name` that an earlier process
// left: regular files (never links) of this user, named as `is_temp_of`
// says, unchanged for kStaleTemp. Anything else is left alone. Returns how
// many were removed.
std::size_t remove_stale_temps(const std::filesystem::path& dir, std::string_view name);

// A file written in full (and closed) under a temporary name in a folder,
// waiting to be put in place under its destination name there.
struct Staged {
  std::filesystem::path temp;
  std::string name;
};

// The two calls `replace_together` makes to change the folder, as a seam
// for tests that make one of them fail; both take (from, to) and return
// 0 or -1 with errno set, like the system calls of the same names, which
// are used where a member is empty.
struct FileOps {
  std::function<int(const char*, const char*)> link = {};
  std::function<int(const char*, const char*)> rename = {};
};

// Puts every staged file of `dir` in its place, all or nothing.
//
// First every destination is checked: nothing there, a regular file or a
// symbolic link (the link itself is replaced, never followed) can be
// replaced; a folder or any other kind of file cannot, and then nothing is
// renamed: "can't replace {path}: Is a directory" or "can't replace {path}:
// not a regular file" (or the error of looking at it).
//
// Then, in order, each destination's earlier file is kept under a temporary
// name of its own (a hard link, so the destination never goes missing; where
// the file system has none, the earlier file is renamed aside) and the
// staged file is renamed over it. When a step fails the files already put
// in place are undone: each destination again holds the very file it held
// before (restored from what was kept), or nothing when it held nothing,
// and the error is "can't replace {path}: {error}". Should undoing itself
// fail, the error adds "; {path} not restored: {error}" and the earlier file
// stays under its temporary name. On success the kept files are removed.
// Staged files that were not put in place are left to the caller.
//
// Another process changing the destinations at the same moment is not
// guarded against; only the library's own failures are undone. Paths in
// the texts are shown as common::shown_name shows them.
std::expected<void, std::string> replace_together(const std::filesystem::path& dir, std::span<const Staged> files,
                                                  const FileOps& ops = {});

// A folder held open by a descriptor (O_PATH): a name looked up in it, a
// file made or renamed in it, stays in that very folder, whatever is
// renamed or linked meanwhile on the way that led there.
class HeldFolder {
 public:
  explicit HeldFolder(int fd) : fd_(fd) {}
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Where a whole file written to a name goes. The name's symbolic links are
// followed, as opening it would follow them, every part of the name
// walked by this process itself from folder to folder: what they lead to
// is written or replaced where it lies, and the links stay as they are.
// (The writers of kept tokens and recordings deliberately do otherwise, as
// replace_together does: they replace a link itself and refuse anything
// but a regular file.)
//
// A link that lies in a folder with the sticky bit that others may write
// (/tmp) is followed only when it is this process's effective user's or
// the folder owner's, as the system's own guard for such folders has it
// (fs.protected_symlinks), whether that guard is on or not: else any user
// could point a link made there at a file that only the user writing may
// write, and have it replaced. Every link on the way is held to it, those
// of the folders too.
//
// A link on procfs is no link by its text alone: /dev/stdout leads to
// /proc/self/fd/1, whose text is "pipe:[N]", a path, or a path with
// " (deleted)", and names an open file, not a place. One in an "fd" folder
// of this very process (/proc/self/fd, /dev/fd, /proc/<own pid>/fd,
// /proc/thread-self/fd, /proc/<own pid>/task/<tid>/fd) is that descriptor:
// written into in place through a duplicate, whatever it is (pipe, socket,
// terminal, regular file, device), so that the shell's `>` and `>>` keep
// their meaning, and never renamed over. Another procfs link (another
// process's descriptor, /proc/self/cwd, ...) leads where its text says
// when that is the very file it names (so "/tmp/x (deleted)" is no name
// of a new file); else a character device or FIFO it names is written into
// through it, and anything else takes no file. A procfs link to a folder
// on the way (/proc/self) is followed as the system follows it.
struct Destination {
  enum class Kind {
    kNothing,  // nothing there yet: a new file is made at `path`
    kFile,     // a regular file: replaced at once by a rename
    kStream,   // a character device or a FIFO, or this process's own
               // descriptor (`descriptor`): written into, in place
    kFolder,   // takes no file
    kOther,    // a socket or a block device: takes no file (a block
               // device would be a disk's contents overwritten); or a
               // procfs link to a file no name leads to (deleted: type
               // S_IFREG) or to something else that has no name (type 0)
  };
  std::filesystem::path path;  // the name with its links followed, to be shown (common::shown_name)
  Kind kind = Kind::kNothing;
  mode_t type = 0;  // what is there (st_mode & S_IFMT); 0 for nothing
  // This process's own open descriptor that the name leads to (kStream);
  // -1 for none.
  int descriptor = -1;
  // The folder `name` lies in, held from the moment it was looked up, so
  // that checking and writing act on one place. None when a folder on the
  // way is missing (making the file fails: ENOENT), and for a descriptor.
  std::shared_ptr<const HeldFolder> folder = {};
  std::string name = {};
};

// Why a name has no destination: the errno of looking at a name on the
// way, or, for a link not followed by the rule above (EACCES), that link.
struct NoDestination {
  int error = 0;
  std::filesystem::path link = {};
};

// Follows `name`'s links (at most 40 in all) to its destination. The error
// is the errno of looking at a name on the way (ENOTDIR, EACCES, ...),
// ELOOP past 40 links, EBADF for a name of this process's fd folder that
// is no open descriptor (/dev/fd/9 with 9 closed), ENOENT for an empty
// name; EACCES with the link for another user's link in a folder with the
// sticky bit that others may write. A missing folder on the way is no
// error here: the destination is kNothing, and making the file there fails
// (ENOENT).
std::expected<Destination, NoDestination> find_destination(const std::filesystem::path& name);

// Whether a whole file can be written to `dest` now, without writing
// anything: a stream or an existing file must be writable by this process's
// effective user, as opening it for writing needs (a stream is not opened:
// opening a FIFO waits for a reader, and opening a device may act on it);
// this process's own descriptor must be open for writing, and on no folder;
// an existing file
// in a folder with the sticky bit must be one the rename may replace (this
// user's, or in this user's folder, or the process may act as any file's
// owner, CAP_FOWNER, as the superuser does); for a file or nothing, a new
// file must be possible in its held folder (a temporary file is made there
// and removed at once). The error is an errno: EACCES for a file or stream
// this user may not write, EBADF for a descriptor not open for writing,
// EPERM for a file the sticky bit keeps, EISDIR for a folder (a descriptor
// open on one too, as the shell tells `> /dev/fd/N` there), ENXIO for
// another kind that takes no file, ENOENT for a folder missing on the way.
std::expected<void, int> check_whole_file(const Destination& dest);

// Why a whole file was not opened or not put in place.
struct WriteError {
  // The errno of the step that failed; 0 when none failed but the place
  // was found changed.
  int error = 0;
  // The destination is no longer what was looked up: a stream replaced or
  // removed after it was checked, a new name taken (made a file, a folder,
  // a link, ...) by another process while the file was written, or a file
  // replaced by something that takes no file.
  bool changed = false;
  // What stands there now, when changed: its type (st_mode & S_IFMT), 0
  // for nothing.
  mode_t now = 0;
  // The name held nothing when it was looked up, and its file system
  // offers no way to put a file there that fails where the name is taken
  // at that moment: its rename takes no RENAME_NOREPLACE and it makes no
  // hard links (`error` is the link's errno, EPERM or EOPNOTSUPP). A
  // plain rename would replace what another process made there during
  // the run, so the file is not put in place.
  bool unguarded = false;
};

// One whole file on its way to its destination. A regular file (or a new
// one) is written under a temporary name (named as create_temp names them)
// in the destination's held folder, the folder the links led to when it
// was looked up, and renamed over it there once complete: the destination
// holds its earlier file or the whole new one, never a part, and a link or
// folder put in the way meanwhile sends it nowhere else. A name that held
// nothing when it was looked up is never renamed over: what another
// process put there meanwhile stays, and the file is not put in place. A character
// device or a FIFO is opened in that folder (never through a link put
// there since) and written into in place, as any program writing to a
// named device does; it holds whatever was written when a write fails.
// This process's own descriptor is written through a duplicate of it, from
// where it stands (at its end when opened for appending).
class WholeFile {
 public:
  // Opens `dest` for writing. A file that replaces an existing one takes
  // its permission bits (less the set-user and set-group bits) and, where
  // this process may give it, its owner; a new file gets permission bits
  // `mode` less the umask. Opening a FIFO waits until a reader opens it;
  // a descriptor is not waited for. The error's errno is EACCES, EBADF,
  // EPERM, EISDIR, ENXIO or ENOENT as check_whole_file says, else that of
  // the failed open; `changed` says what stands in the place of a stream
  // that was replaced or removed since it was looked up (a link, a regular
  // file, nothing, ...), which is not written into.
  static std::expected<WholeFile, WriteError> open(const Destination& dest, mode_t mode);

  WholeFile(WholeFile&& other) noexcept;
  WholeFile& operator=(WholeFile&&) = delete;
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  // Closes the descriptor, and removes the temporary file unless finished.
  ~WholeFile();

  // The descriptor to write to; owned by this object.
  int fd() const { return fd_; }
  // The temporary file's path, as the destination's path spells its
  // folder; empty for a stream or descriptor, written in place.
  const std::filesystem::path& temp() const { return temp_; }
  // The folder the temporary file lies in, and its name there; none and
  // empty for a stream or descriptor.
  const std::shared_ptr<const HeldFolder>& folder() const { return folder_; }
  const std::string& temp_name() const { return temp_name_; }

  // Completes the file: a temporary file is synced, closed and renamed over
  // the destination in its held folder (for a name that held nothing, only
  // while it still holds nothing), and the folder synced; a stream (or the
  // duplicate of a descriptor) is closed. The error's errno is that of the
  // failed step; `changed` says what took the place of nothing, or of the
  // file replaced, when that stopped the rename. A temporary file is then
  // removed.
  //
  // A name that held nothing is taken by a rename with RENAME_NOREPLACE;
  // where the file system refuses that flag (EINVAL or ENOSYS: NFS, some
  // FUSE file systems) by a hard link of the temporary file made at the
  // name, then the temporary name removed: the link fails as the rename
  // would (EEXIST, told as the place taken) where the name is taken at
  // that moment. Where it makes no hard links either, the error is
  // `unguarded`; never a plain rename after a look, which would replace
  // what was made between the two.
  std::expected<void, WriteError> finish();

 private:
  WholeFile(int fd, std::shared_ptr<const HeldFolder> folder, std::string temp_name, std::string name,
            std::filesystem::path temp, bool fresh)
      : fd_(fd),
        folder_(std::move(folder)),
        temp_name_(std::move(temp_name)),
        name_(std::move(name)),
        temp_(std::move(temp)),
        fresh_(fresh) {}

  int fd_ = -1;
  std::shared_ptr<const HeldFolder> folder_;
  std::string temp_name_;  // empty: written in place
  std::string name_;       // the destination's name in `folder_`
  std::filesystem::path temp_;
  bool fresh_ = false;  // the name held nothing when it was looked up
};

// For tests: a seam before each call that puts a new file in place under a
// name that held nothing (WholeFile::finish), asked with the call it
// stands before. An errno it answers is that call's failure, the call not
// made (EINVAL for a file system whose rename takes no flags); 0 lets it
// be made. It may act first, as another process would (make a file at the
// name). Sets `fault` (empty: none) and answers the one set before.
enum class PutCall { kRenameNoReplace, kLink };
using PutFault = std::function<int(PutCall call)>;
PutFault set_put_fault(PutFault fault);

}  // namespace common
