// Shore sheets: shallow water spread a few units from the terrain's own water
// onto gentle, lower-lying shore, so that a walker or a drawn water surface
// sees no step where the terrain's water ends. Beyond the sheet's edge the
// surface dips below the ground, so the sheet fades out under the shore.
//
// Grids are square, n samples a side, row-major: index = row * n + column,
// rows along z, columns along x.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace world {

class WorldGen;

namespace shallows {

struct Sheet {
  std::vector<float> surface;  // n * n water surfaces
  std::vector<uint8_t> deep;   // n * n: 1 where the sheet flooded deeper than 0.15
};

// Spreads water from the wet samples (wet[i] = 1) onto neighbouring lower
// ground: at most round(4 / step) samples out (at least one), only where the
// water stays under 0.6 deep (0.6 to 1.2 floods without spreading further),
// never onto ground that falls away below its wet neighbours, and draining
// back where the sheet would spill down a slope. Samples at the sheet's edge
// get a surface below their ground. The inputs are copied, not changed.
// Errors: an array that does not hold n * n values, or a step that is not a
// positive number; "water sheet stopped" once `stop` is requested (it is
// looked at before every spreading pass and draining round).
std::expected<Sheet, std::string> water_sheet(std::span<const float> heights,
                                              std::span<const float> surface,
                                              std::span<const uint8_t> wet, double step,
                                              uint32_t n, std::stop_token stop = {});

}  // namespace shallows

// Per-generator cache of shore sheets for 32-unit tiles. Each tile holds the
// sheet surfaces at its 33 x 33 integer points, or nothing when no sheet
// reaches dry ground there. Safe from any thread: the lock is held only for
// a lookup or an insertion; a missing tile is built outside it, so two
// threads may build the same tile and the later insertion wins (equal value).
//
// The tiles are built over the terrain with building pads, so the cache
// follows the generator's pads revision: when the pads change, every tile
// built before is dropped.
class Shallows {
 public:
  Shallows() = default;
  Shallows(const Shallows&) = delete;
  Shallows& operator=(const Shallows&) = delete;

  // The level one stands on at (x, z): never below `water`, the terrain's
  // water level there (callers pass 0 below generation level 4). Non-finite
  // coordinates return `water` without touching the cache. While SEED_ONLY
  // is raised on this thread the tile is built without pads and neither read
  // from nor stored in the cache, which holds padded tiles only.
  double level_over(const WorldGen& gen, double x, double z, double water) const;

  // Number of cached tiles (with or without a sheet).
  size_t size() const;

  static constexpr int kTile = 32;            // tile side, world units
  static constexpr int kSide = kTile + 1;     // surfaces per tile side
  static constexpr int kMargin = 10;          // extra window around a tile
  static constexpr int kWindow = kTile + 1 + 2 * kMargin;  // 53
  static constexpr size_t kMaxTiles = 16384;  // cleared whole when reached

  using Tile = std::array<float, static_cast<size_t>(kSide) * kSide>;

  // Builds the tile (tx, tz) of `gen` without the cache: nullptr when it has
  // no sheet. Terrain queries honour SEED_ONLY on this thread.
  static std::shared_ptr<const Tile> build_tile(const WorldGen& gen, int64_t tx, int64_t tz);

 private:
  struct Key {
    int64_t x, z;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      const uint64_t a = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
      const uint64_t b = static_cast<uint64_t>(k.z) * 0xC2B2AE3D27D4EB4Full;
      return static_cast<size_t>(a ^ (b >> 29) ^ (b << 35));
    }
  };

  mutable std::mutex mutex_;
  // nullptr: the tile has no sheet.
  mutable std::unordered_map<Key, std::shared_ptr<const Tile>, KeyHash> tiles_;
  mutable uint64_t pads_rev_ = 0;  // the pads revision the tiles were built under
};

}  // namespace world
