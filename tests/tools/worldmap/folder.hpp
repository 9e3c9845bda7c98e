// What a picture test reads back from its folder: a file's bytes, and the
// names the folder holds (a temporary left behind shows up there); whether
// bytes are a whole PNG; the usage text the tool prints after a usage
// error.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace worldmap_test {

inline constexpr const char* kUsage =
    "usage: zelk-worldmap [seed] [version] [output.png] [size] [threads] [--scatter=X,Z,SIDE] [--base=PX]\n"
    "       zelk-worldmap --check-output PATH [--scatter=X,Z,SIDE] [--base=PX]\n"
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

}  // namespace worldmap_test
