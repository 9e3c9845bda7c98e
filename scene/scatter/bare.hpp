// The bare-ground grid: for every one-unit cell of the ground plane, how
// strongly the ground is worn bare by what settlements put on it (building
// footprints and door paths, village squares and streets, country roads).
// One process-wide value: the road service builds a complete new grid at
// the end of each road build and publishes it; readers on any thread take
// the current grid and look cells up in it. The scatter hides items on
// cells of kHidden and above; lower values only shade the ground.
//
// Hand-over: the road service (scene/roads, not built yet) fills a `Bare`
// with `mark` and hands it to `publish`; this module holds the slot and the
// reading side. Tests publish through the same call.
//
// Thread safety: a published grid is immutable. `bare()` holds the slot's
// read lock only while copying the reference; lookups run on the copy
// without a lock. `publish` holds the write lock only for the exchange and
// then raises the version, so a reader that sees a new version and then
// fetches the grid gets that grid or a newer one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace scene::roads {

class Bare {
 public:
  // Bytes of 200 and above (country roads 217, cores 255) hide scatter.
  static constexpr uint8_t kHidden = 200;

  // The byte of the cell of (x, z): cell ix = floor(x), iz = floor(z) as
  // saturating 32-bit integers (NaN gives 0); 0 where nothing was marked.
  uint8_t at(double x, double z) const noexcept;
  // Same, by cell.
  uint8_t cell(int32_t ix, int32_t iz) const noexcept;

  // Raises the cell (ix, iz) to `value` (never lowers a byte). A zero value
  // changes nothing and creates no chunk.
  void mark(int32_t ix, int32_t iz, uint8_t value);

  // Chunks of 16 x 16 cells that hold a mark.
  std::size_t chunks() const noexcept { return chunks_.size(); }

 private:
  using Chunk = std::array<uint8_t, 256>;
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

}  // namespace scene::roads
