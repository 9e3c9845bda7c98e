#include "scene/scatter/bare.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "common/saturate.hpp"

namespace roads {
namespace {

std::shared_mutex g_mutex;
std::shared_ptr<const Bare> g_grid;  // BARE_GRID
std::atomic<uint64_t> g_version{0};  // BARE_VERSION

}  // namespace

int32_t Bare::cell_of(double v) noexcept { return common::saturate_floor<int32_t>(v); }

void Bare::mark(int32_t ix, int32_t iz, uint8_t value) {
  if (value == 0) return;
  // Arithmetic shifts: floor division by 16, so cell -1 is in chunk -1.
  Chunk& c = chunks_.try_emplace(key(ix >> 4, iz >> 4), Chunk{}).first->second;
  uint8_t& b = c[index(ix, iz)];
  if (value > b) b = value;
}

uint8_t Bare::cell(int32_t ix, int32_t iz) const noexcept {
  const Chunk* c = chunk(ix >> 4, iz >> 4);
  return c ? (*c)[index(ix, iz)] : 0;
}

const Bare::Chunk* Bare::chunk(int32_t cx, int32_t cz) const noexcept {
  const auto it = chunks_.find(key(cx, cz));
  return it == chunks_.end() ? nullptr : &it->second;
}

std::shared_ptr<const Bare> bare() {
  const std::shared_lock lock(g_mutex);
  return g_grid;
}

void publish(std::shared_ptr<const Bare> grid) {
  {
    const std::unique_lock lock(g_mutex);
    g_grid.swap(grid);
  }
  // The previous grid (now in `grid`) is released after the lock.
  g_version.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t bare_version() noexcept { return g_version.load(std::memory_order_acquire); }

}  // namespace roads
