/*
 * Parses hex keys and signatures and checks Ed25519 signatures, with stricter rules placed in
 * front of OpenSSL's own verification. Small big-number helpers work in the field modulo 2^255 -
 * 19, and on them rest the decoding of a point and the test for small order. Verification runs the
 * scalar check, the decoding and the order test first, and only then gives the untouched bytes to
 * OpenSSL. Malformed input is reported as an empty optional or false.
 */
#include "extension/ed25519.hpp"

#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace extension::ed25519 {
namespace {

// ---- texts ----

bool is_white_space(char32_t c) {
  // These are the 25 code points with the White_Space property. The zero-width space U+200B lies
  // just past the 0x200a range and is not one of them, so text that carries it is not trimmed
  // there.
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// Decodes the UTF-8 sequence at [i, i+len); false when malformed.
bool decode_at(std::string_view s, std::size_t i, std::size_t len, char32_t& out) {
  if (i + len > s.size()) return false;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (len == 1) {
    out = b(0);
    return b(0) < 0x80;
  }
  // The lead byte keeps 5, 4 or 3 payload bits for lengths 2, 3 and 4, and each following byte
  // adds 6. For C2 A0 the lead gives 2, shifted to 0x80, and 0x20 joins it to make 0xa0, the
  // no-break space.
  const unsigned lead_mask = len == 2 ? 0x1f : len == 3 ? 0x0f : 0x07;
  char32_t c = b(0) & lead_mask;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xc0) != 0x80) return false;
    c = (c << 6) | (b(k) & 0x3f);
  }
  out = c;
  return true;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return 4;
  // A continuation byte or a lead from 0xf8 up cannot start a sequence; callers take 0 as
  // malformed.
  return 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <std::size_t N>
std::optional<std::array<uint8_t, N>> parse_hex(std::string_view text) {
  text = trim_unicode_space(text);
  // Measured after trimming: 64 characters for a key, 128 for a signature.
  if (text.size() != 2 * N) return std::nullopt;
  std::array<uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const char a = text[2 * i], b = text[2 * i + 1];
    const int lo = hex_digit(b);
    if (lo < 0) return std::nullopt;
    // A plus sign stands for a zero high digit, so "+5" gives 5. It is accepted only in first
    // place, since "5+" has already failed on its low digit.
    if (a == '+') {
      out[i] = static_cast<uint8_t>(lo);
      continue;
    }
    const int hi = hex_digit(a);
    if (hi < 0) return std::nullopt;
    // For example, "a7" gives 10 * 16 + 7 = 167.
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

// ---- field and curve arithmetic (affine, OpenSSL big numbers) ----
// Only used for the decoding and small-order checks; speed is no concern.

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
using Ctx = std::unique_ptr<BN_CTX, CtxDeleter>;

Bn bn() { return Bn(BN_new()); }

struct Field {
  Ctx ctx{BN_CTX_new()};
  Bn p = bn(), d = bn(), one = bn();

  Field() {
    // p = 2^255 - 19; d = -121665 / 121666 mod p
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_one(one.get());
    Bn num = bn(), den = bn();
    BN_set_word(num.get(), 121665);
    // Forms -121665 as p - 121665, to keep the value within the field.
    BN_sub(num.get(), p.get(), num.get());
    BN_set_word(den.get(), 121666);
    BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get());
    BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get());
  }
  bool ok() const { return ctx && p && d && one; }

  // Like add and sub, returns a new number reduced to 0..p-1, so results can be compared directly
  // with BN_cmp.
  Bn mul(const BIGNUM* a, const BIGNUM* b) {
    Bn r = bn();
    BN_mod_mul(r.get(), a, b, p.get(), ctx.get());
    return r;
  }
  Bn add(const BIGNUM* a, const BIGNUM* b) {
    Bn r = bn();
    BN_mod_add(r.get(), a, b, p.get(), ctx.get());
    return r;
  }
  Bn sub(const BIGNUM* a, const BIGNUM* b) {
    Bn r = bn();
    BN_mod_sub(r.get(), a, b, p.get(), ctx.get());
    return r;
  }
  // a / b; null when b is not invertible.
  Bn div(const BIGNUM* a, const BIGNUM* b) {
    Bn inv = bn();
    // Since p is prime, zero is the only field element without an inverse.
    if (!BN_mod_inverse(inv.get(), b, p.get(), ctx.get())) return nullptr;
    return mul(a, inv.get());
  }
};

struct Point {
  Bn x, y;
};

// Recovers x from y and the sign bit by solving the curve equation for x^2. Gives nothing when the
// bytes are not the one accepted encoding of a point.
std::optional<Point> decode_point(Field& f, std::span<const uint8_t, 32> enc) {
  uint8_t le[32];
  for (int i = 0; i < 32; ++i) le[i] = enc[static_cast<std::size_t>(i)];
  const bool sign = (le[31] & 0x80) != 0;
  // The top bit carries the parity of x and is not part of y, so it is cleared before y is read.
  le[31] &= 0x7f;
  Bn y(BN_lebin2bn(le, 32, nullptr));
  // Refuses y at or above p, which would be a second spelling of a smaller value: p + 1 would
  // otherwise pass for 1.
  if (!y || BN_cmp(y.get(), f.p.get()) >= 0) return std::nullopt;
  // x^2 = (y^2 - 1) / (d y^2 + 1)
  Bn y2 = f.mul(y.get(), y.get());
  Bn u = f.sub(y2.get(), f.one.get());
  Bn v = f.add(f.mul(f.d.get(), y2.get()).get(), f.one.get());
  Bn x2 = f.div(u.get(), v.get());
  if (!x2) return std::nullopt;
  Bn x = bn();
  // Here x is 0, the value a new BIGNUM already has, so no root is needed.
  if (BN_is_zero(x2.get())) {
    if (sign) return std::nullopt;  // negative zero
  } else {
    if (!BN_mod_sqrt(x.get(), x2.get(), f.p.get(), f.ctx.get())) return std::nullopt;
    Bn check = f.mul(x.get(), x.get());
    if (BN_cmp(check.get(), x2.get()) != 0) return std::nullopt;  // not a square
    // p is odd, so the roots x and p - x have opposite parity and the sign bit picks one. With 13
    // as the modulus, the roots 4 and 9 would show the same.
    if ((BN_is_odd(x.get()) != 0) != sign) BN_sub(x.get(), f.p.get(), x.get());
  }
  return Point{std::move(x), std::move(y)};
}

// Complete twisted Edwards addition (a = -1), affine.
Point add(Field& f, const Point& a, const Point& b) {
  // The formula also holds when both points are equal or one is the identity, which is why
  // small_order can double a point by passing it twice.
  Bn x1x2 = f.mul(a.x.get(), b.x.get());
  Bn y1y2 = f.mul(a.y.get(), b.y.get());
  Bn t = f.mul(f.d.get(), f.mul(x1x2.get(), y1y2.get()).get());
  Bn xn = f.add(f.mul(a.x.get(), b.y.get()).get(), f.mul(a.y.get(), b.x.get()).get());
  Bn yn = f.add(y1y2.get(), x1x2.get());
  Bn xd = f.add(f.one.get(), t.get());
  Bn yd = f.sub(f.one.get(), t.get());
  // A coordinate is null when its division fails, so callers must test both before using the
  // point.
  return Point{f.div(xn.get(), xd.get()), f.div(yn.get(), yd.get())};
}

// The group order L = 2^252 + 27742317777372353535851937790883648493,
// little-endian.
constexpr std::array<uint8_t, 32> kOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // Front.
  while (!text.empty()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(text[0]));
    char32_t c;
    // Stops at a malformed sequence as well, so bytes that are not valid text are left for the
    // caller to refuse.
    if (len == 0 || !decode_at(text, 0, len, c) || !is_white_space(c)) break;
    text.remove_prefix(len);
  }
  // Back: find the start of the last sequence.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Steps back over at most three continuation bytes, as a sequence has at most four bytes. For
    // a text ending in E2 80 83 it goes from 83 over 80 to E2, whose length of 3 reaches exactly
    // to the end.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80)
      --start;
    std::size_t len = sequence_length(static_cast<unsigned char>(text[start]));
    char32_t c;
    if (len == 0 || start + len != text.size() || !decode_at(text, start, len, c) ||
        !is_white_space(c))
      break;
    text.remove_suffix(len);
  }
  return text;
}

std::optional<std::array<uint8_t, 32>> parse_key_hex(std::string_view text) {
  return parse_hex<32>(text);
}

std::optional<std::array<uint8_t, 64>> parse_signature_hex(std::string_view text) {
  return parse_hex<64>(text);
}

bool decodes(std::span<const uint8_t, 32> encoded) {
  Field f;
  return f.ok() && decode_point(f, encoded).has_value();
}

bool small_order(std::span<const uint8_t, 32> encoded) {
  Field f;
  if (!f.ok()) return false;
  auto p = decode_point(f, encoded);
  // False also covers bytes that do not decode, so false alone does not show that there is a valid
  // point.
  if (!p) return false;
  Point q{Bn(BN_dup(p->x.get())), Bn(BN_dup(p->y.get()))};
  // Three doublings give 2P, 4P and 8P, 8 being the curve's cofactor. The point (0, -1) becomes
  // (0, 1) at the first doubling and stays there.
  for (int i = 0; i < 3; ++i) {
    q = add(f, q, q);
    if (!q.x || !q.y) return false;
  }
  // The identity in these coordinates is (0, 1).
  return BN_is_zero(q.x.get()) && BN_is_one(q.y.get());
}

bool canonical_scalar(std::span<const uint8_t, 32> s) {
  // Goes from the most significant byte down, and the first difference decides. A top byte of 0x0f
  // is below 0x10 and settles it at once, while 0x10 leaves it to the lower bytes.
  for (int i = 31; i >= 0; --i) {
    const auto k = static_cast<std::size_t>(i);
    if (s[k] != kOrder[k]) return s[k] < kOrder[k];
  }
  return false;  // equal to the order
}

bool verify(std::span<const uint8_t, 32> public_key, std::span<const uint8_t> message,
            std::span<const uint8_t, 64> signature) {
  std::span<const uint8_t, 32> r = signature.first<32>();
  std::span<const uint8_t, 32> s = signature.last<32>();
  // Without this bound, adding the group order to S would give a second signature for the same
  // message.
  if (!canonical_scalar(s)) return false;
  {
    // The points are decoded only as a test and freed at the end of the block; OpenSSL gets the
    // original bytes later.
    Field f;
    if (!f.ok()) return false;
    auto a = decode_point(f, public_key);
    auto rp = decode_point(f, r);
    if (!a || !rp) return false;
  }
  if (small_order(public_key) || small_order(r)) return false;

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), 32),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing and takes the message in one piece.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // An empty span may have a null data pointer, so a real address is passed along with length 0.
  static const uint8_t kEmpty = 0;
  const uint8_t* msg = message.empty() ? &kEmpty : message.data();
  // Only 1 means a match; OpenSSL reports a mismatch or an error with other values, some of them
  // negative, so a plain truth test would be wrong.
  return EVP_DigestVerify(ctx.get(), signature.data(), 64, msg, message.size()) == 1;
}

}  // namespace extension::ed25519
