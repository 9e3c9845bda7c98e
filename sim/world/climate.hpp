// Biomes: the eleven ground kinds a climate sample falls into, named and
// coloured by the world document. The rules are fixed thresholds evaluated
// in a fixed order, so client and server agree on every boundary.
#pragma once

#include <cstdint>

namespace tables {
struct BiomeDef;
}

namespace world {

struct Biome {
  enum Id : uint8_t {
    Ocean = 0,
    Beach = 1,
    Grassland = 2,
    Forest = 3,
    Savanna = 4,
    Desert = 5,
    Taiga = 6,
    Tundra = 7,
    Mountain = 8,
    Snow = 9,
    River = 10,
  };
  static constexpr uint8_t kCount = 11;

  // The biome's record in the world document; an id it lacks is fatal.
  static const tables::BiomeDef& info(uint8_t id);
};

// The climate inputs of the biome rules at one point.
struct Climate {
  double height = 0;  // terrain height, pads included
  double river = 0;
  double bank = 0;
  double water = 0;
  double moisture = 0;
  double temperature = 0;
};

// The biome of a point of generation level `level`: the first rule that
// applies. Comparisons with NaN are false.
uint8_t classify_biome(uint8_t level, const Climate& c) noexcept;

}  // namespace world
