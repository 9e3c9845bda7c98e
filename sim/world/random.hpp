// The seeded randomness behind every generated decision: the 32-bit
// mulberry32 stream and the salted integer hash. Both are integer arithmetic
// on 32-bit words with wrap-around, exactly as the server computes them.
#pragma once

#include <cstdint>

namespace world::random {

// The mulberry32 stream. One state word, set to the seed; each draw advances
// it and returns a double in [0, 1). Owned by whoever draws; not thread-safe.
class Mulberry32 {
 public:
  explicit constexpr Mulberry32(uint32_t seed) noexcept : state_(seed) {}

  // Next 32-bit word of the stream.
  constexpr uint32_t next_u32() noexcept {
    state_ += 0x6D2B79F5u;
    uint32_t t = state_;
    t = (t ^ (t >> 15)) * (t | 1u);
    t = t ^ (t + (t ^ (t >> 7)) * (t | 61u));
    return t ^ (t >> 14);
  }

  // Next draw in [0, 1): the word times 2^-32 (exact in a double).
  constexpr double next() noexcept { return static_cast<double>(next_u32()) * 0x1p-32; }
  double operator()() noexcept { return next(); }

  constexpr uint32_t state() const noexcept { return state_; }

 private:
  uint32_t state_;
};

// A fresh stream seeded with `seed`.
constexpr Mulberry32 mulberry32(uint32_t seed) noexcept { return Mulberry32(seed); }

// The salted hash of four numbers. Each argument goes through JavaScript's
// ToInt32 (NaN and infinities give 0, values wrap modulo 2^32); the fourth
// has 1 added, in doubles, before its conversion. Pure.
uint32_t hash_int(double a, double b, double c, double d) noexcept;

}  // namespace world::random
