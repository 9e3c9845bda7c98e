// SipHash, the keyed 64-bit hash, with its round counts as parameters:
// SipHash-C-D runs C compression rounds per 8-byte word and D finalisation
// rounds. The library runs it as SipHash-1-3: under a random key for hash
// tables whose keys come from the network (so nobody can choose keys that
// collide), and under the all-zero key for signatures of replicated state
// that must agree across runs.
//
// Pure and allocation-free; a hasher is a small value owned by its user.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace common {

// The 128-bit key as two little-endian words: bytes 0 to 7 and 8 to 15.
struct SipKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

namespace sip_detail {

struct Lanes {
  uint64_t v0, v1, v2, v3;

  explicit constexpr Lanes(SipKey key) noexcept
      : v0(key.k0 ^ 0x736f6d6570736575ULL),
        v1(key.k1 ^ 0x646f72616e646f6dULL),
        v2(key.k0 ^ 0x6c7967656e657261ULL),
        v3(key.k1 ^ 0x7465646279746573ULL) {}

  constexpr void round() noexcept {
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

  template <int C>
  constexpr void absorb(uint64_t m) noexcept {
    v3 ^= m;
    for (int i = 0; i < C; ++i) round();
    v0 ^= m;
  }

  // The last word (the tail bytes with the length's low byte on top) and the
  // finalisation rounds.
  template <int C, int D>
  constexpr uint64_t finish(uint64_t tail, uint64_t length) noexcept {
    absorb<C>(tail | (length & 0xff) << 56);
    v2 ^= 0xff;
    for (int i = 0; i < D; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

inline uint64_t load_le64(const unsigned char* p) noexcept {
  uint64_t m;
  std::memcpy(&m, p, 8);
  if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
  return m;
}

// Up to 7 bytes as the low bytes of a little-endian word.
inline uint64_t load_tail(const unsigned char* p, size_t n) noexcept {
  uint64_t m = 0;
  for (size_t i = 0; i < n; ++i) m |= static_cast<uint64_t>(p[i]) << (8 * i);
  return m;
}

}  // namespace sip_detail

// One-shot SipHash-C-D of `n` bytes.
template <int C, int D>
uint64_t siphash(SipKey key, const void* data, size_t n) noexcept {
  static_assert(C > 0 && D > 0);
  sip_detail::Lanes s(key);
  const auto* p = static_cast<const unsigned char*>(data);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) s.absorb<C>(sip_detail::load_le64(p + i));
  return s.finish<C, D>(sip_detail::load_tail(p + i, n - i), n);
}

template <int C, int D>
uint64_t siphash(SipKey key, std::string_view text) noexcept {
  return siphash<C, D>(key, text.data(), text.size());
}

inline uint64_t siphash13(SipKey key, std::string_view text) noexcept { return siphash<1, 3>(key, text); }

// Streaming SipHash-C-D: bytes written in any chunks hash as their
// concatenation, exactly like one `siphash` call over all of them.
template <int C, int D>
class SipHasher {
  static_assert(C > 0 && D > 0);

 public:
  explicit SipHasher(SipKey key = {}) noexcept : s_(key) {}

  void write(const void* data, size_t n) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += n;
    if (fill_ != 0) {
      // Complete the pending word first.
      while (n != 0 && fill_ < 8) {
        tail_ |= static_cast<uint64_t>(*p++) << (8 * fill_++);
        --n;
      }
      if (fill_ < 8) return;
      s_.template absorb<C>(tail_);
      tail_ = 0;
      fill_ = 0;
    }
    for (; n >= 8; n -= 8, p += 8) s_.template absorb<C>(sip_detail::load_le64(p));
    tail_ = sip_detail::load_tail(p, n);
    fill_ = static_cast<unsigned>(n);
  }

  void write_byte(uint8_t b) noexcept {
    ++length_;
    tail_ |= static_cast<uint64_t>(b) << (8 * fill_++);
    if (fill_ == 8) {
      s_.template absorb<C>(tail_);
      tail_ = 0;
      fill_ = 0;
    }
  }

  // Eight bytes, little-endian.
  void write_u64_le(uint64_t v) noexcept {
    length_ += 8;
    if (fill_ == 0) {
      s_.template absorb<C>(v);
      return;
    }
    // Split across the pending word and the next one.
    const unsigned shift = 8 * fill_;
    s_.template absorb<C>(tail_ | v << shift);
    tail_ = v >> (64 - shift);
  }

  // The digest of everything written so far; the hasher can go on.
  uint64_t finish() const noexcept {
    sip_detail::Lanes s = s_;
    return s.template finish<C, D>(tail_, length_);
  }

 private:
  sip_detail::Lanes s_;
  uint64_t tail_ = 0;    // bytes of the pending word, low first
  unsigned fill_ = 0;    // how many (0 to 7)
  uint64_t length_ = 0;  // bytes written in all
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

}  // namespace common
