// zelk-shell: runs a JSON script of engine calls (a file, or standard input
// with "-" or no argument) against the library's classes and prints one line
// of typed JSON per step; --list prints what can be called, --help how.
// Exit status 0 when every step succeeded, 1 when one failed, 2 for a usage
// or reading error (a script that cannot be read or is not a JSON array of
// steps), with a message on standard error. Everything that can be refused
// is refused before the library is loaded.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/shown.hpp"
#include "tests/harness/harness.hpp"
#include "tools/out_of_memory.hpp"
#include "tools/shell/script.hpp"

namespace {

constexpr const char* kHelp = R"(usage: zelk-shell [script.json | -]
       zelk-shell --list [CLASS]
       zelk-shell --help

Runs a script of calls into the library's classes, as a game script would
make them, and prints one line of typed JSON per step. The script (a file,
or standard input with "-" or no argument; at most 64 MiB, lines at most
16 MiB, a larger script refused as such whatever its lines; one leading
UTF-8 byte order mark is passed over) is a JSON array of steps:

  {"new": "ZelkApp", "as": "app"}                     create an object
  {"call": "settlement_name", "on": "app", "args": [0, 0]}
                                                      call a method of it
  {"call": "settlement_name", "class": "ZelkApp",
   "args": [1, 0], "path": "pointer"}                 call a static method
  {"call": "land", "on": "net", "as": "world"}        keep an object a call
                                                      answers (null fails)

Arguments: null, true and false (bool), integers (int), other numbers
(float), texts (String), arrays (Array) and objects (Dictionary); any other
type as {"type": T, "value": V}, for instance {"type": "Vector3", "value":
[1, 2, 3]} or {"type": "PackedByteArray", "value": [1, 2]}; a float may be
"NaN", "Infinity" or "-Infinity"; an object made by an earlier step is
{"type": "Object", "ref": "app"}. A value the type cannot hold is refused.
"path" is "variant" (the default: a dynamic call) or "pointer" (a typed
call).

An RID cannot be written in a script: the methods that take one,
ZelkCrowd.add_bucket and ZelkCrowd.people_add_bucket, cannot be called from
here, so a crowd made by a script has no multimeshes to draw into.

Each step prints {"step": i, "ok": true, "result": {"type": T, "value": V}}
or {"step": i, "ok": false, "error": text, "messages": [...]}, as soon as
it is done; a step whose call or line does not fit in the memory the
process may have fails with the error "out of memory", and the script goes
on. "messages" lists the engine's error lines of the step (on a step that
succeeded only when there are any). What the engine printed and warned
during the step comes in "printed", in order, each line marked with its
kind, for instance
  "printed": ["PRINT: scatter: the trees' bark for the walker, 20 models in 2.1 ms"]
or "WARNING: ..." (only on a step that printed or warned). Texts in the
lines write every control character as a \u escape, DEL and U+0080 to
U+009F too, and a byte of no valid UTF-8 sequence as \ufffd: nothing in
them acts on a terminal.

Resource files: a "res://" path the library reads is served from the
current folder (res://a/b.json is ./a/b.json; a path with ".." is not
served, and a file that cannot be read gives an error line in the step's
"messages"). ZelkScatter reads the trees' trunk models from
res://models/world/veg.json and res://models/world/veg.bin: run zelk-shell
from the folder that holds models/world/ (the game project's folder); the
step of the first ZelkScatter.update says in "printed" what was read.

Example:
  echo '[{"call": "settlement_name", "class": "ZelkApp", "args": [1, 0]}]' | zelk-shell

--list prints every class with its methods, their arguments' names and
types and their results; "static" methods are called with "class", the
others with "on".

Exit status: 0 when every step succeeded, 1 when a step failed, 2 for a
usage or reading error (a script that cannot be read, is not JSON or is
not an array of steps, or is too large for the memory), told on standard
error.
)";

int usage(const std::string& why) {
  std::fprintf(stderr, "zelk-shell: %s\nusage: zelk-shell [script.json | -] | --list [CLASS] | --help\n", why.c_str());
  return 2;
}

int run(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (const std::string_view a : args) {
    if (a != "--help" && a != "-h") continue;
    if (args.size() > 1) return usage("--help takes nothing more");
    std::fputs(kHelp, stdout);
    return 0;
  }
  const bool list = !args.empty() && args[0] == "--list";
  // "-" alone is standard input; anything else with a dash is an option.
  for (std::size_t i = list ? 1 : 0; i < args.size(); ++i) {
    if (args[i] == "--list") return usage("--list comes first: zelk-shell --list [CLASS]");
    if (args[i].size() > 1 && args[i][0] == '-') return usage("unknown option " + common::shown_name(args[i]));
  }
  if (args.size() > (list ? 2u : 1u)) return usage("too many arguments");

  json::Value steps;
  if (!list) {
    const std::string source = args.empty() ? "-" : std::string(args[0]);
    // The text goes once parsed: a script may be 64 MiB.
    auto parsed = [&]() -> std::expected<json::Value, std::string> {
      const auto read = shell::read_script(source);
      if (!read) return std::unexpected(read.error());
      return shell::parse_script(*read, source);
    }();
    if (!parsed) {
      std::fprintf(stderr, "zelk-shell: %s\n", parsed.error().c_str());
      return 2;
    }
    steps = std::move(*parsed);
  }

  // The built library, loaded into the test host as the engine loads it.
  if (auto loaded = harness::load_shared(harness::shared_library_path()); !loaded) {
    // The system's text names the library's path: the file system's bytes.
    std::fprintf(stderr, "zelk-shell: cannot load the library: %s\n", common::escaped_text(loaded.error()).c_str());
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
    shell::run_script(steps, [&status](std::string_view line, bool ok) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      // Each step's line is out as soon as the step is done, into a pipe or
      // a file too: a later step that ends the process loses none of them.
      std::fflush(stdout);
      if (!ok) status = 1;
    });
  }

  host::shutdown();
  host::unload();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Outside the steps (which say it in their own line): the script too
  // large to read and parse in the memory the process may have.
  return tools::run_or_out_of_memory("zelk-shell", 2, [&] { return run(argc, argv); });
}
