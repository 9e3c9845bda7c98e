// The bare-ground grid: for every one-unit cell of the ground plane, how
// strongly what the settlements lay on it (building footprints and door
// paths, village squares and streets, country roads) wears the ground bare,
// 0 (untouched) to 255 (fully bare). The road build writes a complete new
// grid each time and hands it to a `BareSink`; readers on any thread take
// the newest grid from the sink and look cells up in their own copy.
//
// Storage is sparse: 16 x 16-cell chunks, created on the first write into
// them, 256 bytes each, byte (ix & 15) | ((iz & 15) << 4). A cell is the
// floor of a world coordinate as a signed 32-bit integer (saturating, NaN as
// cell 0), and its chunk is (ix >> 4, iz >> 4), so cell -1 lies in chunk -1
// at local index 15. Writes never lower a byte (they take the maximum).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace roads {

class Bare {
 public:
  using Chunk = std::array<uint8_t, 256>;

  // The cell of a world coordinate: floor, saturated to 32 bits, NaN as 0.
  static int32_t cell_of(double v) noexcept;
  static uint64_t key(int32_t cx, int32_t cz) noexcept {
    return static_cast<uint64_t>(static_cast<uint32_t>(cx)) << 32 | static_cast<uint32_t>(cz);
  }
  static std::size_t index(int32_t ix, int32_t iz) noexcept {
    return static_cast<std::size_t>((ix & 15) | ((iz & 15) << 4));
  }

  // Raises cell (ix, iz) to at least v (a write of 0 creates nothing).
  void mark(int32_t ix, int32_t iz, uint8_t v);
  // The byte of cell (ix, iz); 0 when its chunk is absent.
  uint8_t cell(int32_t ix, int32_t iz) const noexcept;
  // The byte of the cell holding the world point (x, z).
  uint8_t at(double x, double z) const noexcept { return cell(cell_of(x), cell_of(z)); }
  // The chunk (cx, cz), or null when no cell of it was written.
  const Chunk* chunk(int32_t cx, int32_t cz) const noexcept;

  std::size_t chunks() const noexcept { return chunks_.size(); }
  const std::unordered_map<uint64_t, Chunk>& all() const noexcept { return chunks_; }

  friend bool operator==(const Bare&, const Bare&) = default;

 private:
  std::unordered_map<uint64_t, Chunk> chunks_;
};

// Where finished grids go and where readers find the newest. Every member is
// safe to call from any thread. A published grid is never changed again.
class BareSink {
 public:
  virtual ~BareSink() = default;
  // Makes `grid` the current grid, then raises the version by one (also
  // when the grid equals the previous one).
  virtual void publish(std::shared_ptr<const Bare> grid) = 0;
  // The current grid, shared; null before the first publication.
  virtual std::shared_ptr<const Bare> current() const = 0;
  // The number of publications so far.
  virtual uint64_t version() const = 0;
};

// A sink that keeps the grid itself: a reader-writer lock around the shared
// reference (held only to exchange or copy it) and an atomic version.
class BareStore final : public BareSink {
 public:
  void publish(std::shared_ptr<const Bare> grid) override;
  std::shared_ptr<const Bare> current() const override;
  uint64_t version() const override { return version_.load(std::memory_order_acquire); }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const Bare> grid_;
  std::atomic<uint64_t> version_{0};
};

// A square window of whole chunks, row by row in z.
struct BareWindow {
  std::vector<uint8_t> data;  // n * n bytes; byte (z - z0) * n + (x - x0)
  int64_t x0 = 0;
  int64_t z0 = 0;
  int64_t n = 0;
};

// The largest window side `window` hands out, in cells (a 16 MiB window):
// larger requests are cut to it.
inline constexpr int64_t kMaxWindowSide = 4096;

// The window of `grid` around (x, z) with side 16 k, k = n / 16 (truncated,
// from the low 32 bits of n read as signed) but at least 1 and at most
// kMaxWindowSide / 16: first chunk floor((X - 8k) / 16) with X the
// coordinate truncated to a 32-bit integer (saturating, NaN as 0).
BareWindow window(const Bare& grid, double x, double z, int64_t n);

}  // namespace roads
