#include "sim/world/noise.hpp"

#include <cmath>

#include "common/saturate.hpp"

namespace world {
namespace {

constexpr double kGradX[12] = {1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0};
constexpr double kGradY[12] = {1, 1, -1, -1, 0, 0, 0, 0, 1, -1, 1, -1};

constexpr double kF2 = 0.3660254037844386;   // (sqrt(3) - 1) / 2
constexpr double kG2 = 0.21132486540518713;  // (3 - sqrt(3)) / 6
constexpr double kG2x2 = 0.42264973081037427;

// floor, then the low 32 bits of its 64-bit integer value (NaN gives 0).
// The common case avoids a library floor call: truncation corrected by one
// below zero is exact for every double inside the 32-bit range.
inline int32_t cell_of(double v) noexcept {
  if (v > -2147483648.0 && v < 2147483647.0) {
    const int32_t t = static_cast<int32_t>(v);
    return (v < static_cast<double>(t)) ? t - 1 : t;
  }
  const int64_t w = common::saturate_cast<int64_t>(std::floor(v));
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(w)));
}

}  // namespace

void Noise2D::fill(const std::array<uint8_t, 256>& p) noexcept {
  for (int k = 0; k < 512; ++k) {
    perm_[k] = p[k & 255];
    const int g = perm_[k] % 12;
    grad_x_[k] = kGradX[g];
    grad_y_[k] = kGradY[g];
  }
}

double Noise2D::get(double x, double y) const noexcept {
  const double s = (x + y) * kF2;
  const int32_t ci = cell_of(x + s);
  const int32_t cj = cell_of(y + s);
  const double i = ci;
  const double j = cj;
  const double t = (i + j) * kG2;
  const double x0 = x - (i - t);
  const double y0 = y - (j - t);
  // Ties and NaN take the upper triangle.
  const int i1 = x0 > y0 ? 1 : 0;
  const int j1 = 1 - i1;
  const double x1 = (x0 - i1) + kG2;
  const double y1 = (y0 - j1) + kG2;
  const double x2 = (x0 - 1.0) + kG2x2;
  const double y2 = (y0 - 1.0) + kG2x2;
  const int ii = static_cast<int>(static_cast<uint32_t>(ci) & 255u);
  const int jj = static_cast<int>(static_cast<uint32_t>(cj) & 255u);
  const int g0 = ii + perm_[jj];
  const int g1 = ii + i1 + perm_[jj + j1];
  const int g2 = ii + 1 + perm_[jj + 1];

  // A corner beyond radius (tc below zero or NaN) gives +0. Both sides are
  // computed and one is selected, which compiles without a branch.
  auto corner = [this](int g, double xc, double yc) noexcept {
    const double tc = (0.5 - xc * xc) - yc * yc;
    const double q = tc * tc;
    const double v = (q * q) * (grad_x_[g] * xc + grad_y_[g] * yc);
    return tc >= 0.0 ? v : 0.0;
  };
  const double n0 = corner(g0, x0, y0);
  const double n1 = corner(g1, x1, y1);
  const double n2 = corner(g2, x2, y2);
  return ((n0 + n1) + n2) * 70.0;
}

}  // namespace world
