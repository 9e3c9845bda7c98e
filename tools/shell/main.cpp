// zelk-shell: runs a JSON script of engine calls (a file, or standard input
// with "-" or no argument) against the library's classes and prints one line
// of typed JSON per step. Exit status 0 when every step succeeded, 1 when
// one failed, 2 for a usage or reading error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "engine/binding.hpp"
#include "engine/thread.hpp"
#include "extension/extension.hpp"
#include "tools/shell/script.hpp"

namespace {
engine::InterfaceFunction no_function(const char*) { return nullptr; }
}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: zelk-shell [script.json | -]\n");
    return 2;
  }
  std::string text;
  if (argc == 2 && std::string(argv[1]) != "-") {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "zelk-shell: cannot read %s\n", argv[1]);
      return 2;
    }
    text.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  }

  engine::bind_main_thread();
  engine::InitRecord record{};
  if (!extension::library_init(&no_function, nullptr, &record)) return 2;
  for (int level = 0; level <= 3; ++level)
    record.initialize(record.userdata, static_cast<engine::InitLevel>(level));

  bool all_ok = true;
  for (const auto& line : shell::run_script(text)) {
    std::printf("%s\n", line.c_str());
    if (line.find("\"ok\":false") != std::string::npos) all_ok = false;
  }

  for (int level = 3; level >= 0; --level)
    record.deinitialize(record.userdata, static_cast<engine::InitLevel>(level));
  return all_ok ? 0 : 1;
}
