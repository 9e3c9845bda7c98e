// Runs a JSON script of engine calls against the registered classes, as a
// game script would make them, and reports each step as one line of typed
// JSON. The script is an array of steps:
//
//   {"new": "ZelkApp", "as": "app"}                       create an object
//   {"call": "phase", "on": "net", "args": []}             call a method
//   {"call": "settlement_name", "class": "ZelkApp",
//    "args": [1, 0], "path": "pointer"}                    static call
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
// {"type": T, "value": V}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The output lines of a script; a script that does not parse gives one line
// with the parse error.
std::vector<std::string> run_script(std::string_view text);

}  // namespace shell
