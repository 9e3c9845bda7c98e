// SipHash with its round counts as parameters: the published SipHash-2-4
// vectors, SipHash-1-3 against OpenSSL's SipHash with the same rounds, and
// the streaming hasher against the one-shot hash for every way of cutting
// the input.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/siphash.hpp"

namespace {

// Template calls with commas inside the test macros.
uint64_t sip24(common::SipKey key, const uint8_t* p, size_t n) { return common::siphash<2, 4>(key, p, n); }
uint64_t sip13(common::SipKey key, const uint8_t* p, size_t n) { return common::siphash<1, 3>(key, p, n); }

// Key 00 01 .. 0f, as in the reference test vectors.
constexpr common::SipKey kVectorKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i);
  return m;
}

TEST(SipHash, PublishedSipHash24Vectors) {
  // The reference vectors: message 00 01 .. (n - 1) under key 00 .. 0f.
  struct Row {
    size_t n;
    uint64_t want;
  };
  const Row rows[] = {
      {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {2, 0x0d6c8009d9a94f5aULL},
      {3, 0x85676696d7fb7e2dULL},  {4, 0xcf2794e0277187b7ULL},  {5, 0x18765564cd99a68dULL},
      {6, 0xcbc9466e58fee3ceULL},  {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},
      {9, 0x9e0082df0ba9e4b0ULL},  {10, 0x7a5dbbc594ddb9f3ULL}, {11, 0xf4b32f46226bada7ULL},
      {12, 0x751e8fbc860ee5fbULL}, {13, 0x14ea5627c0843d90ULL}, {14, 0xf723ca908e7af2eeULL},
      {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
  };
  for (const Row& r : rows) {
    const auto m = counting(r.n);
    EXPECT_EQ(sip24(kVectorKey, m.data(), m.size()), r.want) << r.n;
    common::SipHasher24 h(kVectorKey);
    h.write(m.data(), m.size());
    EXPECT_EQ(h.finish(), r.want) << r.n;
  }
}

// OpenSSL's SipHash MAC with 8-byte output and the given rounds.
uint64_t openssl_siphash(unsigned c, unsigned d, common::SipKey key, const std::vector<uint8_t>& m) {
  std::array<unsigned char, 16> k{};
  for (int i = 0; i < 8; ++i) {
    k[static_cast<size_t>(i)] = static_cast<unsigned char>(key.k0 >> (8 * i));
    k[static_cast<size_t>(8 + i)] = static_cast<unsigned char>(key.k1 >> (8 * i));
  }
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  unsigned size = 8;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d), OSSL_PARAM_construct_end()};
  std::array<unsigned char, 8> out{};
  size_t len = 0;
  const bool ok = ctx && EVP_MAC_init(ctx, k.data(), k.size(), params) == 1 &&
                  EVP_MAC_update(ctx, m.data(), m.size()) == 1 && EVP_MAC_final(ctx, out.data(), &len, 8) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok && len == 8);
  uint64_t r = 0;
  for (size_t i = 8; i-- > 0;) r = r << 8 | out[i];
  return r;
}

TEST(SipHash, OneThreeAgreesWithOpenSsl) {
  std::mt19937_64 rng(7);
  for (size_t n = 0; n <= 80; ++n) {
    const common::SipKey key = n % 3 == 0 ? common::SipKey{} : common::SipKey{rng(), rng()};
    std::vector<uint8_t> m(n);
    for (auto& b : m) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(sip13(key, m.data(), m.size()), openssl_siphash(1, 3, key, m)) << n;
  }
  // The round counts are real parameters: 1-3 and 2-4 differ.
  const auto m = counting(15);
  EXPECT_NE(sip13(kVectorKey, m.data(), m.size()), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, StreamingEqualsOneShotForEveryCut) {
  std::mt19937_64 rng(11);
  const common::SipKey key{rng(), rng()};
  std::vector<uint8_t> m(41);
  for (auto& b : m) b = static_cast<uint8_t>(rng());
  for (size_t n = 0; n <= m.size(); ++n) {
    const uint64_t want = sip13(key, m.data(), n);
    // Two chunks cut at every place.
    for (size_t cut = 0; cut <= n; ++cut) {
      common::SipHasher13 h(key);
      h.write(m.data(), cut);
      h.write(m.data() + cut, n - cut);
      ASSERT_EQ(h.finish(), want) << n << " cut at " << cut;
    }
    // Byte by byte, and eight-byte words at every alignment.
    common::SipHasher13 bytes(key);
    for (size_t i = 0; i < n; ++i) bytes.write_byte(m[i]);
    ASSERT_EQ(bytes.finish(), want) << n;
    for (size_t lead = 0; lead + 8 <= n; ++lead) {
      common::SipHasher13 h(key);
      h.write(m.data(), lead);
      uint64_t w = 0;
      for (size_t i = 8; i-- > 0;) w = w << 8 | m[lead + i];
      h.write_u64_le(w);
      h.write(m.data() + lead + 8, n - lead - 8);
      ASSERT_EQ(h.finish(), want) << n << " word at " << lead;
    }
  }
  // finish() leaves the hasher usable.
  common::SipHasher13 h(key);
  h.write(m.data(), 5);
  (void)h.finish();
  h.write(m.data() + 5, 6);
  EXPECT_EQ(h.finish(), sip13(key, m.data(), 11));
}

TEST(SipHash, OneThreeUnderZeroKeysMatchesPythonsBytesHash) {
  // Python 3.11 hashes bytes with SipHash-1-3; with PYTHONHASHSEED=0 its
  // keys are zero: hash(b'abc') and hash(bytes(range(20))).
  EXPECT_EQ(static_cast<int64_t>(common::siphash13({}, "abc")), -4594863902769663758);
  std::string twenty(20, '\0');
  for (int i = 0; i < 20; ++i) twenty[static_cast<std::size_t>(i)] = static_cast<char>(i);
  EXPECT_EQ(static_cast<int64_t>(common::siphash13({}, twenty)), 7178233520606413056);
}

}  // namespace
