// The bare-ground grid: for every one-unit cell of the ground plane, how
// strongly what the settlements lay on it (building footprints and door
// paths, village squares and streets, country roads) wears the ground bare,
// 0 (untouched) to 255 (fully bare). One process-wide value: the road build
// (scene/roads) fills a complete new `Bare` with `mark` at the end of each
// build and publishes it; readers on any thread (the scatter's rebuild,
// queries and masks, which hide items on cells of kHidden and above, and the
// road service's windows and point values) take the current grid and look
// cells up in it.
//
// Storage is sparse: 16 x 16-cell chunks, created on the first write into
// them, 256 bytes each, byte (ix & 15) | ((iz & 15) << 4). A cell is the
// floor of a world coordinate as a signed 32-bit integer (saturating, NaN as
// cell 0), and its chunk is (ix >> 4, iz >> 4), so cell -1 lies in chunk -1
// at local index 15. Writes never lower a byte (they take the maximum).
//
// Thread safety: a published grid is immutable. `bare()` holds the slot's
// read lock only while copying the reference; lookups run on the copy
// without a lock. `publish` holds the write lock only for the exchange and
// then raises the version, so a reader that sees a new version and then
// fetches the grid gets that grid or a newer one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace roads {

class Bare {
 public:
  using Chunk = std::array<uint8_t, 256>;

  // Bytes of 200 and above (country roads 217, cores 255) hide scatter.
  static constexpr uint8_t kHidden = 200;

  // The cell of a world coordinate: floor, saturated to 32 bits, NaN as 0.
  static int32_t cell_of(double v) noexcept;
  static std::size_t index(int32_t ix, int32_t iz) noexcept {
    return static_cast<std::size_t>((ix & 15) | ((iz & 15) << 4));
  }

  // Raises the cell (ix, iz) to `value` (never lowers a byte). A zero value
  // changes nothing and creates no chunk.
  void mark(int32_t ix, int32_t iz, uint8_t value);
  // The byte of cell (ix, iz); 0 when its chunk is absent.
  uint8_t cell(int32_t ix, int32_t iz) const noexcept;
  // The byte of the cell holding the world point (x, z).
  uint8_t at(double x, double z) const noexcept { return cell(cell_of(x), cell_of(z)); }
  // The chunk (cx, cz), or null when no cell of it was written.
  const Chunk* chunk(int32_t cx, int32_t cz) const noexcept;

  // Chunks of 16 x 16 cells that hold a mark.
  std::size_t chunks() const noexcept { return chunks_.size(); }

  friend bool operator==(const Bare&, const Bare&) = default;

 private:
  struct Hash {
    std::size_t operator()(uint64_t k) const noexcept {
      return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) ^ (k >> 29));
    }
  };
  static uint64_t key(int32_t cx, int32_t cz) noexcept {
    return (static_cast<uint64_t>(static_cast<uint32_t>(cx)) << 32) | static_cast<uint32_t>(cz);
  }

  std::unordered_map<uint64_t, Chunk, Hash> chunks_;
};

// The published grid, or null before the first publication.
std::shared_ptr<const Bare> bare();
// Replaces the published grid (the previous one lives on with its readers)
// and then raises the version by one, also when the grid equals the old one.
void publish(std::shared_ptr<const Bare> grid);
// Publications so far; starts at 0.
uint64_t bare_version() noexcept;

}  // namespace roads
