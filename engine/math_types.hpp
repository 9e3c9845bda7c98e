// The engine's small value types. Components are 32-bit floats, as in the
// engine's default (single-precision) build; Vector2i holds 32-bit integers.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

#include "common/saturate.hpp"

namespace engine {

// A 64-bit float rounded to 32 bits as IEEE arithmetic does (values beyond
// the float range become infinities, NaN stays NaN), without the undefined
// behaviour of a plain cast of an out-of-range value.
using common::to_float32;

struct Vector2 {
  float x = 0, y = 0;
  friend bool operator==(const Vector2&, const Vector2&) = default;
};

struct Vector2i {
  int32_t x = 0, y = 0;
  friend bool operator==(const Vector2i&, const Vector2i&) = default;
};

struct Vector3 {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

struct Rect2 {
  Vector2 position, size;
  friend bool operator==(const Rect2&, const Rect2&) = default;
};

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

// A float parameter of a registered method that must be finite: the binding
// refuses a NaN or an infinite argument (for a 32-bit float, one that is
// infinite once narrowed) as an invalid argument, and the method does not
// run. Registered as the plain float. Native callers pass plain floats and
// check them themselves.
template <std::floating_point F>
struct Finite {
  F value{};
  constexpr Finite() = default;
  constexpr Finite(F v) : value(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator F() const { return value; }  // NOLINT(google-explicit-constructor)
};

// Handle of a rendering-server object; 0 is the invalid handle.
struct RID {
  uint64_t id = 0;
  bool is_valid() const { return id != 0; }
  friend bool operator==(const RID&, const RID&) = default;
};

}  // namespace engine
