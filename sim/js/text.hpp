// JavaScript number text: Number::toString and Number.prototype.toFixed, so
// that keys built from numbers are spelled exactly as the server spells them.
#pragma once

#include <string>

namespace js {

// Appends the JavaScript text of x (String(x)) to `out`.
void push_num(std::string& out, double x);

// The JavaScript text of x as a new string.
std::string num_str(double x);

// x.toFixed(digits) for digits 0 to 100: exact decimal expansion rounded half
// away from zero; |x| >= 1e21 falls back to push_num.
std::string to_fixed(double x, unsigned digits);

}  // namespace js
