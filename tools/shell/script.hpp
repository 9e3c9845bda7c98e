// Runs a JSON script of engine calls against the registered classes, as a
// game script would make them, and reports each step as one line of typed
// JSON. The script is an array of steps:
//
//   {"new": "ZelkApp", "as": "app"}                       create an object
//   {"call": "phase", "on": "net", "args": []}             call a method
//   {"call": "settlement_name", "class": "ZelkApp",
//    "args": [1, 0], "path": "pointer"}                    static call
//   {"call": "land", "on": "net", "as": "world"}           keep the object
//                                                           a call answers
//
// "path" is "variant" (the default) or "pointer". Arguments: null, true and
// false, integers (int), other numbers (float), texts (String), arrays
// (Array), objects (Dictionary with String keys), and typed values
// {"type": T, "value": V} for StringName, Vector2, Vector2i, Vector3, Rect2,
// Color, float (also "NaN", "Infinity", "-Infinity") and the packed arrays,
// or {"type": "Object", "ref": name} for an object made by an earlier step.
//
// Each step prints {"step": i, "ok": true, "result": R} or {"step": i,
// "ok": false, "error": text, "messages": [...]}; results are typed as
// {"type": T, "value": V}. "messages" holds the engine's error lines of the
// step (on a step that succeeded only when there are any); "printed", only
// when there are any, what the engine printed and warned during the step,
// in order, each line marked "PRINT: " or "WARNING: ". Texts in a line
// escape DEL and the C1 controls as the C0 controls are, and a byte of no
// valid UTF-8 sequence is U+FFFD (json::Escapes::kTerminal): nothing of a
// script's names or of a server's words acts on the terminal.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace shell {

// A script is read whole; these bound what an endless or mistaken input
// (a device, a huge file) can take.
inline constexpr std::size_t kMaxScript = std::size_t{64} << 20;
inline constexpr std::size_t kMaxLine = std::size_t{16} << 20;

// The text of a script file, or of standard input for "-". An error text
// names the source (as common::shown_name shows a name, or "standard
// input"): "cannot read {}: {reason}", "{} is larger than 64 MiB",
// "line {} of {} is longer than 16 MiB". The size limit is told first: a
// script over 64 MiB is refused as such whatever its lines (a file by its
// size before it is read; a stream is read on, without being kept, to its
// end or past 64 MiB).
std::expected<std::string, std::string> read_script(const std::string& source);

// The steps of a script's text: a JSON array, checked before anything is
// loaded to run it; one leading UTF-8 byte order mark is passed over. An
// error text names `source` as read_script does: "{source} is not JSON:
// {error}" or "{source} is not an array of steps".
std::expected<json::Value, std::string> parse_script(std::string_view text, const std::string& source);

// Runs a script's steps (from parse_script) in order and hands each step's
// output line to `out` as soon as it is made, with whether the step
// succeeded. A step whose call or line needs more memory than the process
// may have gives {"step":i,"ok":false,"error":"out of memory","messages":[]}
// (what the engine said during it dropped), and the script goes on.
using LineOut = std::function<void(std::string_view line, bool ok)>;
void run_script(const json::Value& steps, const LineOut& out);

// The registered classes (or the one named) with their methods, each with
// its arguments' names and types and its result. Fails with "no class
// named {}" for an unknown name.
std::expected<std::string, std::string> list_classes(std::string_view only);

}  // namespace shell
