// Whether a file is mapped into this process, as a shared library stays
// while anything pins it: for tests that close a library and must see it
// gone.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

// Whether a file of the same name as `file` (its last part: the process's
// map shows the path the loader was given) is mapped into this process now.
inline bool mapped(const std::filesystem::path& file) {
  std::ifstream maps("/proc/self/maps");
  const std::string name = file.filename().string();
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace test_support
