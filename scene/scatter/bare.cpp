#include "scene/scatter/bare.hpp"

#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "common/saturate.hpp"

namespace scene::roads {
namespace {

std::shared_mutex g_mutex;
std::shared_ptr<const Bare> g_grid;  // BARE_GRID
std::atomic<uint64_t> g_version{0};  // BARE_VERSION

}  // namespace

uint8_t Bare::at(double x, double z) const noexcept {
  return cell(common::saturate_floor<int32_t>(x), common::saturate_floor<int32_t>(z));
}

uint8_t Bare::cell(int32_t ix, int32_t iz) const noexcept {
  // Arithmetic shifts: floor division by 16, so cell -1 is in chunk -1.
  const auto it = chunks_.find(key(ix >> 4, iz >> 4));
  if (it == chunks_.end()) return 0;
  return it->second[static_cast<std::size_t>((ix & 15) | ((iz & 15) << 4))];
}

void Bare::mark(int32_t ix, int32_t iz, uint8_t value) {
  if (value == 0) return;
  Chunk& c = chunks_.try_emplace(key(ix >> 4, iz >> 4)).first->second;
  uint8_t& b = c[static_cast<std::size_t>((ix & 15) | ((iz & 15) << 4))];
  if (value > b) b = value;
}

std::shared_ptr<const Bare> bare() {
  std::shared_lock lock(g_mutex);
  return g_grid;
}

void publish(std::shared_ptr<const Bare> grid) {
  {
    std::unique_lock lock(g_mutex);
    g_grid.swap(grid);
  }
  // The previous grid (now in `grid`) is released after the lock.
  g_version.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t bare_version() noexcept { return g_version.load(std::memory_order_acquire); }

}  // namespace scene::roads
