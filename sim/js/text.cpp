// Number-to-text conversions spelled exactly as JavaScript spells them.
#include "sim/js/text.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace js {
namespace {

// Appends the decimal digits of an unsigned integer.
void push_uint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest round-trip digits of |x| (finite, non-zero), ties to even, with
// the decimal exponent of the first digit.
struct Shortest {
  char digits[20];
  int count;
  int exp10;
};

Shortest shortest(double ax) {
  // The scientific form of std::to_chars is the shortest round-trip text,
  // nearest to the exact value, with ties resolved to the even digit.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific);
  Shortest s{};
  const char* p = buf;
  s.digits[s.count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') s.digits[s.count++] = *p++;
  }
  ++p;  // 'e'
  const bool neg = *p == '-';
  ++p;
  int e = 0;
  std::from_chars(p, r.ptr, e);
  s.exp10 = neg ? -e : e;
  return s;
}

}  // namespace

void push_num(std::string& out, double x) {
  if (x != x) {
    out += "NaN";
    return;
  }
  if (x == 0) {
    out += '0';
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "Infinity" : "-Infinity";
    return;
  }
  const double ax = std::fabs(x);
  if (ax < 9007199254740992.0 && std::trunc(x) == x) {
    if (x < 0) out += '-';
    push_uint(out, static_cast<uint64_t>(ax));
    return;
  }
  const Shortest s = shortest(ax);
  if (x < 0) out += '-';
  const int k = s.count;
  const int n = s.exp10 + 1;
  if (k <= n && n <= 21) {
    out.append(s.digits, k);
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(s.digits, n);
    out += '.';
    out.append(s.digits + n, k - n);
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out.append(s.digits, k);
  } else {
    out += s.digits[0];
    if (k > 1) {
      out += '.';
      out.append(s.digits + 1, k - 1);
    }
    out += 'e';
    out += s.exp10 >= 0 ? '+' : '-';
    push_uint(out, static_cast<uint64_t>(s.exp10 >= 0 ? s.exp10 : -s.exp10));
  }
}

std::string num_str(double x) {
  std::string out;
  push_num(out, x);
  return out;
}

std::string to_fixed(double x, unsigned digits) {
  if (x != x) return "NaN";
  const double ax = std::fabs(x);
  if (ax >= 1e21) return num_str(x);
  if (digits > 100) digits = 100;

  // |x| = mant * 2^exp2 exactly.
  const uint64_t bits = std::bit_cast<uint64_t>(ax);
  const int biased = static_cast<int>(bits >> 52);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  int exp2 = 0;
  if (biased == 0) {
    exp2 = -1074;
  } else {
    mant |= uint64_t{1} << 52;
    exp2 = biased - 1075;
  }

  // Integer part (below 1e21 < 2^70, so 128 bits hold it) and the fraction
  // as a big binary numerator over 2^frac_bits.
  unsigned __int128 int_part = 0;
  int frac_bits = 0;
  // Fraction numerator, little-endian 32-bit limbs; 1074 bits at most plus
  // room for the multiplications by 10.
  std::array<uint32_t, 36> frac{};
  if (exp2 >= 0) {
    int_part = static_cast<unsigned __int128>(mant) << exp2;
  } else {
    frac_bits = -exp2;
    if (frac_bits < 64) {
      int_part = mant >> frac_bits;
      mant &= (uint64_t{1} << frac_bits) - 1;
    }
    frac[0] = static_cast<uint32_t>(mant);
    frac[1] = static_cast<uint32_t>(mant >> 32);
  }

  // K: integer digits followed by `digits` fraction digits; then one more
  // fraction digit decides the rounding (half away from zero on the exact
  // value, because the digit is exact).
  std::string k;
  {
    char buf[48];
    char* end = buf + sizeof buf;
    char* p = end;
    unsigned __int128 v = int_part;
    do {
      *--p = static_cast<char>('0' + static_cast<int>(v % 10));
      v /= 10;
    } while (v != 0);
    k.assign(p, end);
  }
  const int limbs = (frac_bits + 4 + 31) / 32 + 1;
  auto next_digit = [&]() -> int {
    if (frac_bits == 0) return 0;
    uint64_t carry = 0;
    for (int i = 0; i < limbs; ++i) {
      const uint64_t v = static_cast<uint64_t>(frac[i]) * 10 + carry;
      frac[i] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    // The digit is the numerator's bits at and above frac_bits.
    const int li = frac_bits / 32;
    const int sh = frac_bits % 32;
    uint64_t top = frac[li];
    if (li + 1 < limbs) top |= static_cast<uint64_t>(frac[li + 1]) << 32;
    const int d = static_cast<int>(top >> sh);
    // Clear the digit's bits, leaving the remaining fraction.
    frac[li] &= sh == 0 ? 0u : static_cast<uint32_t>((uint64_t{1} << sh) - 1);
    for (int i = li + 1; i < limbs; ++i) frac[i] = 0;
    return d;
  };
  for (unsigned i = 0; i < digits; ++i) k += static_cast<char>('0' + next_digit());
  if (next_digit() >= 5) {
    size_t i = k.size();
    while (i > 0 && k[i - 1] == '9') k[--i] = '0';
    if (i == 0) k.insert(k.begin(), '1');
    else ++k[i - 1];
  }

  std::string out;
  if (x < 0) out += '-';
  const size_t int_len = k.size() - digits;
  out.append(k, 0, int_len);
  if (digits > 0) {
    out += '.';
    out.append(k, int_len, digits);
  }
  return out;
}

}  // namespace js
