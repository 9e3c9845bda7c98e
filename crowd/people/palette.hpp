// The people colour palette: every colour a look uses gets a small index
// that the meshes look up in a table of linear RGB colours. At most 256
// colours; once full, a new colour is answered with its nearest neighbour.
//
// Owned by the crowd engine class and used on its thread only. It allocates
// only when a new colour arrives.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace people {

class Palette {
 public:
  static constexpr std::size_t kMaxColours = 256;

  // The index of a colour (0xRRGGBB), adding it when it is new and there is
  // room (which sets the changed flag); when the palette is full, the index
  // of the nearest colour in linear RGB (the lowest index among equals).
  uint8_t get(uint32_t colour);

  // Six colours looked up in order, their indices in bits 0-7, 8-15, 16-23,
  // 32-39, 40-47 and 48-55: each 32-bit half stays below 2^24, so it
  // travels exactly in a float. The feed packs shirt, skin, hair, trousers,
  // part C and part A.
  uint64_t pack(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint32_t c5);

  // The colours in index order, each linear red, green and blue.
  std::span<const std::array<float, 3>> colours() const { return colours_; }
  std::size_t size() const { return colours_.size(); }

  // Set whenever a colour was added since the last clear.
  bool changed() const { return changed_; }
  void clear_changed() { changed_ = false; }

 private:
  std::vector<std::array<float, 3>> colours_;
  std::unordered_map<uint32_t, uint8_t> index_;
  bool changed_ = false;
};

}  // namespace people
