/*
 * Gives realm ids a number, an order and a palette index. `update` collects settlement owners it
 * has not met before, sorts the whole list with `by_id` and writes every owner's place back into
 * the lookup table. `colour` then tries the fixed indices, those places and finally a formula on
 * the parsed number. `order_` and `place_` hold the same owners and have to change together.
 */
#include "netclient/views/rulers.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "common/saturate.hpp"
#include "netclient/views/fields.hpp"
#include "sim/js/number.hpp"

namespace zelk {
namespace {

using u8 = unsigned char;

// Length of the Unicode White_Space code point that starts at s[i] (UTF-8),
// or 0.
size_t space_at(std::string_view s, size_t i) {
  const u8 a = static_cast<u8>(s[i]);
  if (a == 0x20 || (a >= 0x09 && a <= 0x0D)) return 1;
  // Bytes left from the start of the code point. It is checked before any following byte is read,
  // so text cut off inside a sequence is not read past its end.
  const size_t left = s.size() - i;
  if (a == 0xC2) return left >= 2 && (static_cast<u8>(s[i + 1]) == 0x85 || static_cast<u8>(s[i + 1]) == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  const u8 b = static_cast<u8>(s[i + 1]);
  const u8 c = static_cast<u8>(s[i + 2]);
  switch (a) {
    case 0xE1:
      return b == 0x9A && c == 0x80 ? 3 : 0;  // U+1680
    case 0xE2:
      if (b == 0x80) return c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;  // U+2000..200A, 2028, 2029, 202F
      return b == 0x81 && c == 0x9F ? 3 : 0;  // U+205F
    case 0xE3:
      return b == 0x80 && c == 0x80 ? 3 : 0;  // U+3000
    default:
      return 0;
  }
}

std::string_view trim_unicode(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    const size_t k = space_at(s, b);
    if (k == 0) break;
    b += k;
  }
  size_t e = s.size();
  while (e > b) {
    // White space code points are 1 to 3 bytes long.
    size_t k = 0;
    // UTF-8 can't be decoded backwards directly, so each length is tried and must end exactly at
    // `e`. For U+3000 (E3 80 80) the last one and two bytes match nothing, and all three give 3.
    for (size_t len = 1; len <= 3 && len <= e - b; ++len) {
      if (space_at(s.substr(0, e), e - len) == len) {
        k = len;
        break;
      }
    }
    if (k == 0) break;
    e -= k;
  }
  return s.substr(b, e - b);
}

bool equals_nocase(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// The IEEE total order of doubles as signed integers.
int64_t total_key(double v) {
  auto bits = std::bit_cast<int64_t>(v);
  // Negative doubles grow in bits as they fall in value, so all bits but the sign are flipped. -2
  // then sorts below -1, and -0.0 becomes -1, just under the 0 of +0.0.
  if (bits < 0) bits ^= std::numeric_limits<int64_t>::max();
  return bits;
}

// A stable merge sort that stays within bounds whatever the comparison
// answers: realm ids mixing numbers and words are not strictly weakly
// ordered ("2" < "10" < "1x" < "2"), which the standard sorts do not allow.
template <class Less>
void merge_sort(std::vector<std::string>& v, Less less) {
  std::vector<std::string> tmp(v.size());
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      // Both bounds are cut to the size, so a run without a partner is still copied to `tmp`
      // before the swap. With 5 items and width 2, the run at 4 has `mid` and `hi` both 5 and
      // moves over alone.
      const size_t mid = std::min(lo + width, v.size());
      const size_t hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, o = lo;
      while (i < mid && j < hi) tmp[o++] = std::move(less(v[j], v[i]) ? v[j++] : v[i++]);
      while (i < mid) tmp[o++] = std::move(v[i++]);
      while (j < hi) tmp[o++] = std::move(v[j++]);
    }
    v.swap(tmp);
  }
}

}  // namespace

std::optional<double> parse_id(std::string_view text) {
  std::string_view t = trim_unicode(text);
  bool neg = false;
  // Takes off one sign only. "+-5" leaves "-5", which is neither a word nor starts with a digit or
  // point, and so is refused.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  double v;
  if (equals_nocase(t, "inf") || equals_nocase(t, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else if (equals_nocase(t, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    // Only a plain decimal literal: digits, point, exponent. The JavaScript
    // reader then checks its grammar and rounds it.
    if (!(t[0] == '.' || (t[0] >= '0' && t[0] <= '9'))) return std::nullopt;
    for (char c : t) {
      const bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
      if (!ok) return std::nullopt;
    }
    v = js::str_to_num(t);
    if (std::isnan(v)) return std::nullopt;
  }
  return std::copysign(v, neg ? -1.0 : 1.0);
}

std::weak_ordering by_id(std::string_view a, std::string_view b) {
  const auto na = parse_id(a);
  if (na) {
    const auto nb = parse_id(b);
    // Equal numbers fall through to the text order, which keeps "1" and "1.0" apart. A
    // not-a-number never equals anything, so it is placed by the total order.
    if (nb && !(*na == *nb)) return total_key(*na) <=> total_key(*nb);
  }
  return a.compare(b) <=> 0;
}

void Rulers::update(const schema::Decoder& d) {
  const auto root = d.root_map("settlements");
  if (!root) return;
  static constexpr std::array<std::string_view, 1> kOwner = {"owner"};
  detail::Fields f(d, kOwner);
  bool added = false;
  for (const auto& [k, v] : d.map_entries(*root)) {
    const schema::Ref* ref = schema::as_ref(v);
    if (!ref) continue;
    f.at(ref->id);
    const std::string* owner = f.str(0);
    if (!owner || owner->empty() || place_.contains(std::string_view(*owner))) continue;
    // The 0 is a placeholder until the list is sorted. Adding the owner at once also keeps a
    // second settlement of the same owner from listing it twice.
    place_.emplace(*owner, 0);
    order_.push_back(*owner);
    added = true;
  }
  if (!added) return;
  merge_sort(order_, [](const std::string& x, const std::string& y) { return by_id(x, y) < 0; });
  // A new owner shifts those sorted after it, so every place is rewritten: when "5" joins "2" and
  // "10", the place of "10" goes from 1 to 2.
  for (size_t i = 0; i < order_.size(); ++i) place_.find(std::string_view(order_[i]))->second = static_cast<uint32_t>(i);
}

std::optional<uint32_t> Rulers::colour(std::string_view id) const {
  if (id.empty()) return std::nullopt;
  if (auto it = fixed_.find(id); it != fixed_.end()) return it->second % kPalette;
  if (auto it = place_.find(id); it != place_.end()) return it->second % kPalette;
  const auto n = parse_id(id);
  if (!n) return std::nullopt;
  // `fmod` keeps the sign of its first argument, hence the correction below. Id 5 gives 38 and
  // colour 2; id -1 gives -4, which becomes 8.
  double x = std::fmod(7 * *n + 3, 12.0);
  if (x < 0) x = x + 12;
  return static_cast<uint32_t>(common::saturate_cast<uint64_t>(x) % kPalette);
}

}  // namespace zelk
