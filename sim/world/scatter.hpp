// Scattered vegetation and small objects: the eleven scatter kinds, their
// densities per biome and collision sizes, and the placement of the objects
// of one 64-unit chunk. Nothing is stored: every client recomputes a chunk
// from the world generator exactly as the server does, because a tree or a
// rock is named in game messages by its chunk and its number in the chunk.
//
// Units: world units, y up; rotation in radians.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace world {

class WorldGen;

// A scatter kind number 0..10; 255 stands for no kind.
struct ScatterKind {
  enum Id : uint8_t {
    Broadleaf = 0,
    Pine = 1,
    Bush = 2,
    Rock = 3,
    Pebble = 4,
    Flower = 5,
    Fern = 6,
    Reed = 7,
    Cactus = 8,
    Mushroom = 9,
    Fruit = 10,
  };
  static constexpr uint8_t kCount = 11;
  static constexpr uint8_t kNone = 255;

  // The kind whose name equals `name` byte for byte, or kNone.
  static uint8_t from_name(std::string_view name) noexcept;
  // The name of a kind 0..10 ("broadleaf", ...); empty for any other value.
  static std::string_view name(uint8_t kind) noexcept;
  // Collision radius of a kind 0..10 at scale 1 (0 for any other value).
  static double radius(uint8_t kind);
};

// One scattered object of a chunk.
struct ScatterItem {
  double x = 0;         // world x of the object's foot
  double y = 0;         // height it stands at
  double z = 0;         // world z
  double scale = 0;     // size factor, 1 = the model's own size
  double rotation = 0;  // yaw in radians, [0, 2π)
  uint32_t id = 0;      // row × 16 + column of its cell, 0..255
  uint8_t kind = 0;     // ScatterKind
  bool operator==(const ScatterItem&) const = default;
};

namespace scatter {

// The numbers the scatter reads from the world and items documents.
struct Table {
  // Chance that a cell's draw selects a kind, by [biome][kind].
  std::array<std::array<double, ScatterKind::kCount>, 11> density{};
  std::array<double, ScatterKind::kCount> radius{};  // collision radius at scale 1
  std::array<double, ScatterKind::kCount> height{};  // height at scale 1
  std::array<bool, ScatterKind::kCount> swing{};     // chopped or broken with a swing
};

// The process-wide table, built from the game data on first use by whichever
// thread comes first (concurrent first users wait) and never changed after.
// A document that lacks a biome or a kind's size is fatal at that first use.
struct TableRef {
  const Table& operator*() const;
  const Table* operator->() const { return &**this; }
};
inline constexpr TableRef TABLE{};

// Cell and chunk sizes in world units (the world document's SCATTER_CELL and
// CHUNK_SIZE).
inline constexpr double kCell = 4.0;
inline constexpr double kChunk = 64.0;
inline constexpr int kCellsPerSide = 16;

// The objects of chunk (cx, cz) (whole numbers, negative allowed), in
// increasing id order. A pure function of the world's seed, level and terrain:
// building pads are ignored while it runs on this thread. Any thread.
std::vector<ScatterItem> scatter_chunk(const WorldGen& world, double cx, double cz);

// The grove weight at (x, z) in [0, 1]: smooth value noise of 70- and 24-unit
// cells seeded with `seed`. NaN only for NaN input.
double grove_mask(double seed, double x, double z) noexcept;

// The height at which a round object of `scale` rests at (x, z) on ground of
// height h: the lowest of eight probes around it, at most 0.8 × scale below
// h, raised by a tenth of the scale.
double seat(const WorldGen& world, double x, double z, double h, double scale);

}  // namespace scatter
}  // namespace world
