// Reading chunk item records in the item queries and masks: the kind byte
// of a record, the chunk window over a world rectangle, and the bare-ground
// test.
#pragma once

#include <cstdint>

#include "common/saturate.hpp"
#include "scene/scatter/bare.hpp"
#include "scene/scatter/chunk_items.hpp"

namespace scene::scatter {

// The kind code clamped to 0..255 and truncated (not-a-number gives 0).
inline uint8_t kind_byte(float code) noexcept { return common::saturate_cast<uint8_t>(static_cast<double>(code)); }

// The chunks covering [xa, xb] x [za, zb]: cx from floor(xa / 64) to
// floor(xb / 64), likewise cz, as saturating 32-bit integers (not-a-number
// gives 0). Empty when a lower end exceeds its upper end.
struct ChunkRange {
  int32_t x0 = 0, x1 = -1, z0 = 0, z1 = -1;
  bool empty() const noexcept { return x1 < x0 || z1 < z0; }
  // The part within [lo, hi] on both axes.
  ChunkRange clipped(int32_t lo, int32_t hi) const noexcept {
    ChunkRange r = *this;
    if (r.x0 < lo) r.x0 = lo;
    if (r.z0 < lo) r.z0 = lo;
    if (r.x1 > hi) r.x1 = hi;
    if (r.z1 > hi) r.z1 = hi;
    return r;
  }
};

inline ChunkRange chunk_range(double xa, double xb, double za, double zb) noexcept {
  return {common::saturate_floor<int32_t>(xa / kChunkSize), common::saturate_floor<int32_t>(xb / kChunkSize),
          common::saturate_floor<int32_t>(za / kChunkSize), common::saturate_floor<int32_t>(zb / kChunkSize)};
}

// Whether a record at (x, z) stands on bare ground (byte 200 or more).
inline bool on_bare(const roads::Bare* bare, double x, double z) noexcept {
  return bare != nullptr && bare->at(x, z) >= roads::Bare::kHidden;
}

}  // namespace scene::scatter
