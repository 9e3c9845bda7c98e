// The temporary folder of the tests: TMPDIR where it is set (as every
// program of the system takes it), /tmp otherwise; a fresh folder there that
// goes with everything in it when its test ends; and whether programs may be
// run from it, for the tests that copy a program there and run it.
#pragma once

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

// TMPDIR when it is set to a folder, else /tmp (as
// std::filesystem::temp_directory_path and mktemp take it).
inline std::filesystem::path temp_root() {
  const char* const tmpdir = std::getenv("TMPDIR");
  std::error_code ec;
  if (tmpdir != nullptr && *tmpdir != '\0' && std::filesystem::is_directory(tmpdir, ec)) return tmpdir;
  return "/tmp";
}

// Empty when programs may be run from the folder `dir`; else one line that
// says why not and what to do, for a test to fail with. A folder on a file
// system mounted noexec (a common hardening of /tmp) runs none.
inline std::string cannot_run_programs_in(const std::filesystem::path& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0) {
    return "the temporary folder " + dir.string() +
           " forbids running programs (its file system is mounted noexec): set TMPDIR to a folder where "
           "programs may run";
  }
  return "";
}

// A fresh folder under temp_root() (or `root`), named zelk_TAG_XXXXXX and
// open to its user alone (mkdtemp's 0700), removed with everything in it
// when the object goes.
class TempFolder {
 public:
  explicit TempFolder(std::string_view tag, const std::filesystem::path& root = temp_root()) {
    std::string pattern = (root / ("zelk_" + std::string(tag) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a folder like " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
