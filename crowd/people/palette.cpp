/*
 * Hands out byte-sized indices for colours, remembering each exact colour in a hash map and its
 * linear value in a vector whose positions are those indices.
 */
#include "crowd/people/palette.hpp"

#include "crowd/people/looks.hpp"

namespace people {

uint8_t Palette::get(uint32_t colour) {
  if (const auto it = index_.find(colour); it != index_.end()) return it->second;
  std::array<float, 3> lin;
  for (int c = 0; c < 3; ++c) {
    const uint32_t channel = (colour >> (16 - 8 * c)) & 0xFF;
    lin[static_cast<std::size_t>(c)] = static_cast<float>(linear_channel(static_cast<double>(channel) / 255.0));
  }
  // A colour answered by its nearest neighbour is not entered in index_, so asking for it again
  // repeats the whole search.
  if (colours_.size() >= kMaxColours) {
    std::size_t best = 0;
    float best_d = 0;
    for (std::size_t i = 0; i < colours_.size(); ++i) {
      const float dr = colours_[i][0] - lin[0];
      const float dg = colours_[i][1] - lin[1];
      const float db = colours_[i][2] - lin[2];
      const float d = dr * dr + dg * dg + db * db;
      if (i == 0 || d < best_d) {
        best = i;
        best_d = d;
      }
    }
    return static_cast<uint8_t>(best);
  }
  const auto index = static_cast<uint8_t>(colours_.size());
  colours_.push_back(lin);
  index_.emplace(colour, index);
  changed_ = true;
  return index;
}

uint64_t Palette::pack(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint32_t c5) {
  // The declarators are evaluated left to right, so new colours receive their indices in argument
  // order.
  const uint64_t i0 = get(c0), i1 = get(c1), i2 = get(c2), i3 = get(c3), i4 = get(c4), i5 = get(c5);
  return i0 | i1 << 8 | i2 << 16 | i3 << 32 | i4 << 40 | i5 << 48;
}

}  // namespace people
