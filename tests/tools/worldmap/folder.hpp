// What a picture test reads back from its folder: a file's bytes, and the
// names the folder holds (a temporary left behind shows up there); whether
// bytes are a whole PNG; the usage text the tool prints after a usage
// error; and a wait for what the tool does to a file there.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace worldmap_test {

inline constexpr const char* kUsage =
    "usage: zelk-worldmap [seed] [version] [output.png] [size] [threads] [--scatter=X,Z,SIDE] [--base=PX]\n"
    "                     [--no-descriptor]\n"
    "       zelk-worldmap --check-output PATH [--scatter=X,Z,SIDE] [--base=PX] [--no-descriptor]\n"
    "       zelk-worldmap --help\n";

inline bool whole_png(const std::string& bytes) {
  return bytes.starts_with("\x89PNG") && bytes.ends_with("IEND\xae\x42\x60\x82");
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Waits for an event of the inotify descriptor's watches on a file named
// "{prefix}..." (the tool's temporary file, say: written into, or removed
// after its check), whichever events the watches ask for. False when none
// comes within 60 s.
inline bool wait_for_event(int inotify, const std::string& prefix) {
  alignas(inotify_event) char buf[sizeof(inotify_event) + NAME_MAX + 1];
  pollfd p{inotify, POLLIN, 0};
  while (::poll(&p, 1, 60'000) > 0) {
    const ssize_t n = ::read(inotify, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->len > 0 && std::string(e->name).starts_with(prefix)) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return false;
}

}  // namespace worldmap_test
