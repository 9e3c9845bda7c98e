#include "sim/world/random.hpp"

#include "sim/js/number.hpp"

namespace world::random {

uint32_t hash_int(double a, double b, double c, double d) noexcept {
  // Unsigned words give the wrap-around of Math.imul and of the XORs.
  const uint32_t A = js::to_uint32(a);
  const uint32_t B = js::to_uint32(b);
  const uint32_t C = js::to_uint32(c);
  const uint32_t D = js::to_uint32(d + 1.0);
  uint32_t h = A ^ (D * 0x9E3779B1u) ^ (B * 0x165667B1u);
  h = (h * 0x27D4EB2Fu) ^ (C * 0x4BF19F61u);
  h = h * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0xC2B2AE3Du;
  h ^= h >> 16;
  return h;
}

}  // namespace world::random
