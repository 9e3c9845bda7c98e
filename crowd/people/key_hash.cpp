#include "crowd/people/key_hash.hpp"

#include <bit>
#include <cstdint>
#include <random>

namespace people {

namespace {

struct SipKey {
  uint64_t k0;
  uint64_t k1;
};

SipKey make_key() {
  std::random_device rd;
  auto word = [&rd] { return static_cast<uint64_t>(rd()) << 32 | rd(); };
  return {word(), word()};
}

const SipKey& process_key() {
  static const SipKey key = make_key();
  return key;
}

struct State {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

uint64_t load_le(const char* p, std::size_t n) {
  uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return m;
}

}  // namespace

std::size_t KeyHash::operator()(std::string_view text) const noexcept {
  const SipKey& key = process_key();
  State s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
          key.k1 ^ 0x7465646279746573ull};
  const std::size_t n = text.size();
  const char* p = text.data();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.absorb(load_le(p + i, 8));
  s.absorb(load_le(p + i, n - i) | static_cast<uint64_t>(n & 0xFF) << 56);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return static_cast<std::size_t>(s.v0 ^ s.v1 ^ s.v2 ^ s.v3);
}

}  // namespace people
