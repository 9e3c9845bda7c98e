#include "netclient/utf8.hpp"

namespace wire {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at p (1 to 4), or the length of
// the maximal ill-formed prefix negated (-1 to -3), following the table of
// well-formed byte sequences: the second byte's range depends on the lead.
int sequence_at(const uint8_t* p, size_t left) {
  const uint8_t b0 = p[0];
  if (b0 < 0x80) return 1;
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  size_t i = 1;
  for (; i <= static_cast<size_t>(need); ++i) {
    if (i >= left) return -static_cast<int>(i);
    const uint8_t b = p[i];
    const uint8_t l = i == 1 ? lo : 0x80;
    const uint8_t h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return -static_cast<int>(i);
  }
  return need + 1;
}

// Calls piece(p, n) for each sequence of `bytes` in order: n > 0 for a
// well-formed one of n bytes, n < 0 for a maximal ill-formed prefix of -n
// bytes. Stops early, answering false, when a piece answers false.
template <typename Piece>
bool walk(std::span<const uint8_t> bytes, Piece&& piece) {
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const int n = sequence_at(p, left);
    if (!piece(p, n)) return false;
    const size_t used = static_cast<size_t>(n > 0 ? n : -n);
    p += used;
    left -= used;
  }
  return true;
}

}  // namespace

std::string utf8_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  walk(bytes, [&out](const uint8_t* p, int n) {
    if (n > 0)
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    else
      out.append(kReplacement);
    return true;
  });
  return out;
}

size_t utf8_lossy_size(std::span<const uint8_t> bytes) noexcept {
  size_t out = 0;
  walk(bytes, [&out](const uint8_t*, int n) {
    out += n > 0 ? static_cast<size_t>(n) : sizeof kReplacement - 1;
    return true;
  });
  return out;
}

bool utf8_valid(std::span<const uint8_t> bytes) {
  return walk(bytes, [](const uint8_t*, int n) { return n > 0; });
}

}  // namespace wire
