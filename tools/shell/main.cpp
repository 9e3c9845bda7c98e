// zelk-shell: runs a JSON script of engine calls (a file, or standard input
// with "-" or no argument) against the library's classes and prints one line
// of typed JSON per step; --list prints what can be called, --help how.
// Exit status 0 when every step succeeded, 1 when one failed, 2 for a usage
// or reading error (a message on standard error).
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/harness/harness.hpp"
#include "tools/shell/script.hpp"

namespace {

constexpr const char* kHelp = R"(usage: zelk-shell [script.json | -]
       zelk-shell --list [CLASS]
       zelk-shell --help

Runs a script of calls into the library's classes, as a game script would
make them, and prints one line of typed JSON per step. The script (a file,
or standard input with "-" or no argument; at most 64 MiB, lines at most
16 MiB) is a JSON array of steps:

  {"new": "ZelkApp", "as": "app"}                     create an object
  {"call": "settlement_name", "on": "app", "args": [0, 0]}
                                                      call a method of it
  {"call": "settlement_name", "class": "ZelkApp",
   "args": [1, 0], "path": "pointer"}                 call a static method

Arguments: null, true and false (bool), integers (int), other numbers
(float), texts (String), arrays (Array) and objects (Dictionary); any other
type as {"type": T, "value": V}, for instance {"type": "Vector3", "value":
[1, 2, 3]} or {"type": "PackedByteArray", "value": [1, 2]}; a float may be
"NaN", "Infinity" or "-Infinity"; an object made by an earlier step is
{"type": "Object", "ref": "app"}. A value the type cannot hold is refused.
"path" is "variant" (the default: a dynamic call) or "pointer" (a typed
call).

Each step prints {"step": i, "ok": true, "result": {"type": T, "value": V}}
or {"step": i, "ok": false, "error": text, "messages": [...]}.

Example:
  echo '[{"call": "settlement_name", "class": "ZelkApp", "args": [1, 0]}]' | zelk-shell

--list prints every class with its methods, their arguments' names and
types and their results; "static" methods are called with "class", the
others with "on".

Exit status: 0 when every step succeeded, 1 when a step failed, 2 for a
usage or reading error.
)";

int usage(const std::string& why) {
  std::fprintf(stderr, "zelk-shell: %s\nusage: zelk-shell [script.json | -] | --list [CLASS] | --help\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    if (argc > 2) return usage("--help takes nothing more");
    std::fputs(kHelp, stdout);
    return 0;
  }
  const bool list = first == "--list";
  if (list ? argc > 3 : argc > 2) return usage("too many arguments");
  if (!list && first.size() > 1 && first[0] == '-') return usage("unknown option " + std::string(first));

  std::string text;
  if (!list) {
    const std::string source = argc == 2 ? argv[1] : "-";
    auto read = shell::read_script(source);
    if (!read) {
      std::fprintf(stderr, "zelk-shell: %s\n", read.error().c_str());
      return 2;
    }
    text = std::move(*read);
  }

  // The built library, loaded into the test host as the engine loads it.
  if (auto loaded = harness::load_shared(harness::shared_library_path()); !loaded) {
    std::fprintf(stderr, "zelk-shell: cannot load the library: %s\n", loaded.error().c_str());
    return 2;
  }

  int status = 0;
  if (list) {
    auto listing = shell::list_classes(argc == 3 ? argv[2] : "");
    if (listing) {
      std::fputs(listing->c_str(), stdout);
    } else {
      std::fprintf(stderr, "zelk-shell: %s\n", listing.error().c_str());
      status = 2;
    }
  } else {
    for (const auto& line : shell::run_script(text)) {
      std::printf("%s\n", line.c_str());
      if (line.find("\"ok\":false") != std::string::npos) status = 1;
    }
  }

  host::shutdown();
  host::unload();
  return status;
}
