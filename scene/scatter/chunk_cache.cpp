/*
 * Keeps a hash map of chunk lists behind one mutex, which every method that touches the map holds
 * until it returns. The calls fit together as missing() to find gaps, insert() for each list built
 * meanwhile, then trim_and_collect() to prune and gather. The lock is free between those calls, so
 * other threads may add or drop chunks and the result can hold fewer chunks than were wanted.
 */
#include "scene/scatter/chunk_cache.hpp"

#include <algorithm>

namespace scene::scatter {

ChunkList ChunkCache::find(ChunkKey key) const {
  std::lock_guard lock(mutex_);
  const auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

// Do not store a null list: missing() would count the chunk as cached while find() answers null
// for it.
void ChunkCache::insert(ChunkKey key, ChunkList list) {
  std::lock_guard lock(mutex_);
  map_.insert_or_assign(key, std::move(list));
}

std::vector<ChunkKey> ChunkCache::missing(std::span<const ChunkKey> wanted) const {
  std::vector<ChunkKey> out;
  std::lock_guard lock(mutex_);
  for (const ChunkKey& k : wanted)
    if (!map_.contains(k)) out.push_back(k);
  return out;
}

std::vector<CachedChunk> ChunkCache::trim_and_collect(ChunkKey centre, int64_t max_d2,
                                                      std::span<const ChunkKey> wanted) {
  std::vector<CachedChunk> out;
  std::lock_guard lock(mutex_);
  std::erase_if(map_, [&](const auto& e) {
    // Widened before subtracting, since two 32-bit coordinates can lie further apart than 32 bits
    // hold. With max_d2 25, an offset of (3, 4) gives 25 and stays, while (4, 4) gives 32 and
    // goes.
    const int64_t dx = static_cast<int64_t>(e.first.cx) - centre.cx;
    const int64_t dz = static_cast<int64_t>(e.first.cz) - centre.cz;
    return dx * dx + dz * dz > max_d2;
  });
  // Runs after the trim, so a wanted chunk beyond the radius is left out.
  for (const ChunkKey& k : wanted) {
    const auto it = map_.find(k);
    if (it != map_.end()) out.emplace_back(k, it->second);
  }
  return out;
}

std::vector<CachedChunk> ChunkCache::window(int32_t x0, int32_t x1, int32_t z0, int32_t z1) const {
  std::vector<CachedChunk> out;
  // Must come before the count: x0 = 5 and x1 = 4 would give a width of 0, and x1 = 3 would wrap
  // to a huge unsigned one.
  if (x1 < x0 || z1 < z0) return out;
  const uint64_t cells = (static_cast<uint64_t>(static_cast<int64_t>(x1) - x0) + 1) *
                         (static_cast<uint64_t>(static_cast<int64_t>(z1) - z0) + 1);
  std::lock_guard lock(mutex_);
  // A small window is looked up cell by cell, which already yields the promised order. The
  // counters are 64-bit so that a bound at the 32-bit maximum still ends the loop.
  if (cells <= map_.size()) {
    for (int64_t cz = z0; cz <= z1; ++cz)
      for (int64_t cx = x0; cx <= x1; ++cx) {
        const ChunkKey k{static_cast<int32_t>(cx), static_cast<int32_t>(cz)};
        const auto it = map_.find(k);
        if (it != map_.end()) out.emplace_back(k, it->second);
      }
    return out;
  }
  for (const auto& [k, list] : map_)
    if (k.cx >= x0 && k.cx <= x1 && k.cz >= z0 && k.cz <= z1) out.emplace_back(k, list);
  // The map is walked in hash order, so this branch has to sort.
  std::sort(out.begin(), out.end(), [](const CachedChunk& a, const CachedChunk& b) {
    return a.first.cz != b.first.cz ? a.first.cz < b.first.cz : a.first.cx < b.first.cx;
  });
  return out;
}

std::size_t ChunkCache::drop_overlapping(std::span<const Rect> rects) {
  if (rects.empty()) return 0;
  std::lock_guard lock(mutex_);
  return std::erase_if(map_, [&](const auto& e) {
    // Chunk -1 spans -64 to 0. A rectangle over x 64 to 100 spares chunk 0 and can drop chunk 1.
    const double x0 = static_cast<double>(e.first.cx) * 64;
    const double z0 = static_cast<double>(e.first.cz) * 64;
    for (const Rect& r : rects)
      if (r.x0 < x0 + 64 && r.x1 > x0 && r.z0 < z0 + 64 && r.z1 > z0) return true;
    return false;
  });
}

void ChunkCache::clear() {
  std::lock_guard lock(mutex_);
  map_.clear();
}

std::size_t ChunkCache::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

}  // namespace scene::scatter
