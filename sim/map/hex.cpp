/*
 * Maps world points to hexes and back on doubles, and hexes to text keys and back. world_to_hex
 * inverts hex_center by rounding fractional coordinates, while hex_corners and all_hexes build on
 * hex_center itself. Keys go out through js::push_num and come back through js::str_to_num, so
 * both directions follow JavaScript's number text. Nothing here keeps state between calls.
 */
#include "sim/map/hex.hpp"

#include <cmath>

#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/js/text.hpp"

namespace map::hex {

namespace {

// sqrt(3)/3 as the server's doubles give it (one ulp below the double
// nearest 1/sqrt(3)), 2/3, and the exact reciprocal of the hex size.
constexpr double kSqrt3Over3 = 0.5773502691896257;
constexpr double kTwoThirds = 0.6666666666666666;
constexpr double kInvSize = 0.0078125;
constexpr double kPi = 3.141592653589793;

// Row 42 lies at z = 8064 and row 43 at 8256, past the edge, so all_hexes drops the last row.
constexpr int kRows = 44;
constexpr int kRowSpan = 39;

}  // namespace

Hex world_to_hex(double x, double z) noexcept {
  // z / -3 is a true division: multiplying by a third rounds differently.
  const double qf = (x * kSqrt3Over3 + z / -3.0) * kInvSize;
  const double rf = (z * kTwoThirds) * kInvSize;
  // The three coordinates must sum to zero, which separate rounding can break. The one with the
  // largest error is rebuilt from the other two: (0.4, 0.4, -0.8) rounds to (0, 0, -1), and the
  // tie gives r = 1.
  const double sf = -qf - rf;
  const double rq = js::round(qf);
  const double rr = js::round(rf);
  const double rs = js::round(sf);
  const double dq = std::fabs(rq - qf);
  const double dr = std::fabs(rr - rf);
  const double ds = std::fabs(rs - sf);
  double q = rq;
  double r = rr;
  // Strict comparisons: ties fall to the later branch.
  if (dq > dr && dq > ds) {
    q = -rr - rs;
  } else if (dr > ds) {
    r = -rq - rs;
  }
  // Adding zero turns a negative zero into a positive one.
  return {q + 0.0, r + 0.0};
}

std::array<Point, 6> hex_corners(double q, double r, double size) noexcept {
  const Point c = hex_center(q, r);
  std::array<Point, 6> out;
  for (int k = 0; k < 6; ++k) {
    const double a = static_cast<double>(60 * k - 90) * kPi / 180.0;
    const double x = js::math::cos_v8(a) * size;
    const double z = js::math::sin_v8(a) * size;
    out[static_cast<std::size_t>(k)] = {x + c.x, z + c.z};
  }
  return out;
}

std::array<Hex, 6> hex_neighbors(double q, double r) noexcept {
  // Adding 0.0 turns a negative zero into a positive one.
  return {{
      {q + 1.0, r + 0.0},
      {q + 1.0, r + -1.0},
      {q + 0.0, r + -1.0},
      {q + -1.0, r + 0.0},
      {q + -1.0, r + 1.0},
      {q + 0.0, r + 1.0},
  }};
}

void append_hex_key(std::string& out, double q, double r) {
  js::push_num(out, q);
  out.push_back(',');
  js::push_num(out, r);
}

std::string hex_key(double q, double r) {
  std::string out;
  out.reserve(12);
  append_hex_key(out, q, r);
  return out;
}

Hex parse_hex_key(std::string_view key) noexcept {
  const std::size_t first = key.find(',');
  if (first == std::string_view::npos) {
    return {js::str_to_num(key), std::nan("")};
  }
  std::string_view rest = key.substr(first + 1);
  const std::size_t second = rest.find(',');
  if (second != std::string_view::npos) rest = rest.substr(0, second);
  // "3,4,5" gives (3, 4), and "," gives (0, 0).
  return {js::str_to_num(key.substr(0, first)), js::str_to_num(rest)};
}

std::vector<Hex> all_hexes() {
  std::vector<Hex> out;
  out.reserve(1591);
  for (int row = 0; row < kRows; ++row) {
    const double r = row;
    // Starts left of the world edge: row 3 begins at q = -3, and its first centre inside is q =
    // -1, at x = 110.9.
    const double q0 = std::floor(r * -0.5) - 1.0;
    for (int i = 0; i < kRowSpan; ++i) {
      const double q = q0 + i;
      const Point c = hex_center(q, r);
      if (kRowStep * r <= kWorldSize && c.x >= 0.0 && c.x <= kWorldSize) out.push_back({q, r});
    }
  }
  return out;
}

}  // namespace map::hex
