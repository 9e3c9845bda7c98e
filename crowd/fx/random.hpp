// The effect random stream: a 64-bit xorshift stream whose draws are 24-bit
// fractions in [0, 1), exact in a 32-bit float. It only varies how effects
// look, so it need not agree with anything but itself. Owned by one effects
// object; not thread-safe.
#pragma once

#include <cstdint>

namespace fx {

class Random {
 public:
  // The state a zero state is replaced by on the first draw.
  static constexpr uint64_t kStart = 0x9E3779B97F4A7C15ull;

  constexpr Random() noexcept = default;
  explicit constexpr Random(uint64_t state) noexcept : state_(state) {}

  // Advances the state and returns the top 24 bits of its scrambled value
  // times 2^-24: one of the 2^24 evenly spaced floats in [0, 1).
  constexpr float next() noexcept {
    uint64_t x = state_ == 0 ? kStart : state_;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    state_ = x;
    const uint32_t top = static_cast<uint32_t>((x * 0x2545F4914F6CDD1Dull) >> 40);
    return static_cast<float>(top) * 0x1p-24f;
  }
  float operator()() noexcept { return next(); }

  // 0 until the first draw.
  constexpr uint64_t state() const noexcept { return state_; }

 private:
  uint64_t state_ = 0;
};

}  // namespace fx
