// Shared by the js tests: the line format that the Node oracle reads and
// writes, and how our functions answer each operation.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/js/text.hpp"

namespace js_test {

inline std::string hex64(double x) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const uint64_t b = std::bit_cast<uint64_t>(x);
  std::string out(16, '0');
  for (int i = 0; i < 16; ++i) out[static_cast<size_t>(i)] = kDigits[(b >> (60 - 4 * i)) & 15];
  return out;
}

inline bool parse_hex64(std::string_view h, double& out) {
  if (h.size() != 16) return false;
  uint64_t v = 0;
  for (char c : h) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  out = std::bit_cast<double>(v);
  return true;
}

inline std::string hex_bytes(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string unhex_bytes(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out += static_cast<char>(nib(h[i]) << 4 | nib(h[i + 1]));
  }
  return out;
}

// Splits a case line into its operation and at most two arguments.
struct Words {
  std::string_view w[3];
  size_t n = 0;
};
inline Words words(std::string_view line) {
  Words r;
  size_t i = 0;
  while (r.n < 3 && i <= line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    r.w[r.n++] = line.substr(i, j - i);
    i = j + 1;
  }
  return r;
}

// Our answer to one case line, in the oracle's output spelling; empty when
// the line is malformed.
inline std::string answer(std::string_view line) {
  const Words ws = words(line);
  const auto& w = ws.w;
  if (ws.n < 2) return {};
  const std::string_view op = w[0];
  double a = 0, b = 0;
  if (op == "num") return hex64(js::str_to_num(unhex_bytes(w[1])));
  if (!parse_hex64(w[1], a)) return {};
  if (op == "fixed") {
    if (ws.n < 3) return {};
    unsigned digits = 0;
    auto r = std::from_chars(w[2].data(), w[2].data() + w[2].size(), digits);
    if (r.ec != std::errc{} || digits > 100) return {};
    return js::to_fixed(a, digits);
  }
  if (op == "str") return js::num_str(a);
  if (op == "sin") return hex64(js::math::sin_v8(a));
  if (op == "cos") return hex64(js::math::cos_v8(a));
  if (op == "atan") return hex64(js::math::atan_v8(a));
  if (op == "exp") return hex64(js::math::exp_v8(a));
  if (op == "expm1") return hex64(js::math::expm1_v8(a));
  if (op == "tanh" || op == "mtanh") return hex64(js::math::tanh_v8(a));
  if (op == "round") return hex64(js::round(a));
  if (op == "int32") return hex64(static_cast<double>(js::to_int32(a)));
  if (ws.n < 3 || !parse_hex64(w[2], b)) return {};
  if (op == "atan2") return hex64(js::math::atan2_v8(a, b));
  if (op == "pow") return hex64(js::math::pow_v8(a, b));
  if (op == "hypot") return hex64(js::math::hypot_v8(a, b));
  if (op == "min") return hex64(js::min(a, b));
  if (op == "max") return hex64(js::max(a, b));
  return {};
}

// Whether our answer matches the reference: texts exactly, numbers by bit
// pattern except that every NaN equals every NaN.
inline bool same(std::string_view op, const std::string& ours, const std::string& ref) {
  if (op == "str" || op == "fixed") return ours == ref;
  double x, y;
  if (!parse_hex64(ours, x) || !parse_hex64(ref, y)) return false;
  if (x != x && y != y) return true;
  return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
}

// Two finite, non-zero results of the same sign that are neighbouring doubles.
inline bool one_ulp_apart(const std::string& a, const std::string& b) {
  double x, y;
  if (!parse_hex64(a, x) || !parse_hex64(b, y)) return false;
  if (!std::isfinite(x) || !std::isfinite(y) || x == 0 || y == 0 || std::signbit(x) != std::signbit(y)) return false;
  const uint64_t u = std::bit_cast<uint64_t>(x), v = std::bit_cast<uint64_t>(y);
  return (u > v ? u - v : v - u) == 1;
}

}  // namespace js_test
