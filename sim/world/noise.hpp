// Two-dimensional simplex noise layers. The world generator holds ten of
// them, each shuffled by one seeded stream; their values feed every terrain
// formula, so a layer must equal the server's to the bit.
#pragma once

#include <array>
#include <cstdint>

#include "common/saturate.hpp"
#include "sim/world/random.hpp"

namespace world {

class Noise2D {
 public:
  // Shuffles the permutation with exactly 255 draws of `random`, a source of
  // doubles in [0, 1) (the generator passes one mulberry32 stream for all
  // its layers, so consecutive layers differ).
  template <typename Random>
  static Noise2D make(Random& random) {
    Noise2D n;
    std::array<uint8_t, 256> p{};
    for (int k = 0; k < 256; ++k) p[k] = static_cast<uint8_t>(k);
    for (int i = 0; i < 255; ++i) {
      const double r = random();
      // r in [0, 1) keeps j in i..255; a source that breaks that promise
      // (NaN, 1 or more) is held to the range rather than read out of bounds.
      int j = i + common::saturate_cast<int>((256.0 - i) * r);
      if (j < i) j = i;
      if (j > 255) j = 255;
      const uint8_t tmp = p[i];
      p[i] = p[j];
      p[j] = tmp;
    }
    n.fill(p);
    return n;
  }

  // Simplex noise at (x, y), about -1..1. Pure; allocation-free; any thread.
  double get(double x, double y) const noexcept;

  const std::array<uint8_t, 512>& perm() const noexcept { return perm_; }

  // The identity permutation (a placeholder until a layer is assigned).
  Noise2D() = default;

 private:
  void fill(const std::array<uint8_t, 256>& p) noexcept;

  std::array<uint8_t, 512> perm_{};
  // Gradient components per perm entry, so that no modulo is taken per call.
  std::array<double, 512> grad_x_{};
  std::array<double, 512> grad_y_{};
};

}  // namespace world
