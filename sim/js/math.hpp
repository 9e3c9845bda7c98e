// The transcendental functions of V8 (fdlibm 5.3 in FreeBSD msun form, plus
// V8's own hypot), so that generated geometry agrees bit for bit with the
// server. Pure, allocation-free and callable from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace js::math {

double sin_v8(double x) noexcept;
double cos_v8(double x) noexcept;
double atan_v8(double x) noexcept;
double atan2_v8(double y, double x) noexcept;
double exp_v8(double x) noexcept;
double expm1_v8(double x) noexcept;
double pow_v8(double x, double y) noexcept;
double hypot_v8(double a, double b) noexcept;

// fdlibm's hyperbolic tangent, built on expm1_v8 (the terrain's tanh).
double tanh_v8(double x) noexcept;

// Argument reduction by pi/2: quadrant n and the reduced argument as a head
// and tail pair. None when |x| >= 1647100 (no large-argument reduction).
struct Reduced {
  int32_t n;
  double y0;
  double y1;
};
std::optional<Reduced> rem_pio2(double x) noexcept;

}  // namespace js::math
