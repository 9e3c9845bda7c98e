// The scatter streamer's chunk cache: chunk coordinates to the shared,
// immutable item list of that chunk. The streamer, its rebuild workers and
// the engine thread's item queries share one cache.
//
// Thread safety: every method takes the cache's mutex for its own map work
// only (a lookup pass, an insertion, a trim); no chunk is ever built or
// scanned under it. Lists handed out stay valid after the cache drops them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scene/scatter/placement.hpp"

namespace scene::scatter {

struct ChunkKey {
  int32_t cx = 0, cz = 0;
  friend bool operator==(const ChunkKey&, const ChunkKey&) = default;
};

using ChunkList = std::shared_ptr<const std::vector<float>>;
using CachedChunk = std::pair<ChunkKey, ChunkList>;

class ChunkCache {
 public:
  ChunkCache() = default;
  ChunkCache(const ChunkCache&) = delete;
  ChunkCache& operator=(const ChunkCache&) = delete;

  // The list of a chunk, or null.
  ChunkList find(ChunkKey key) const;
  // Stores a list, replacing what another thread may have put there.
  void insert(ChunkKey key, ChunkList list);

  // The wanted chunks that are not cached, in the given order.
  std::vector<ChunkKey> missing(std::span<const ChunkKey> wanted) const;
  // Drops every chunk whose squared chunk distance from `centre` exceeds
  // `max_d2`, then returns the wanted chunks that are still cached, with
  // their lists, in the given order: one pass under the lock.
  std::vector<CachedChunk> trim_and_collect(ChunkKey centre, int64_t max_d2, std::span<const ChunkKey> wanted);

  // The cached chunks with cx in [x0, x1] and cz in [z0, z1], ordered by cz
  // and then cx. Costs the smaller of the window's and the cache's size, so
  // any window is cheap.
  std::vector<CachedChunk> window(int32_t x0, int32_t x1, int32_t z0, int32_t z1) const;

  // Drops every chunk whose 64-unit square overlaps a rectangle (strictly:
  // a rectangle that only touches a chunk's edge keeps it); the number
  // dropped.
  std::size_t drop_overlapping(std::span<const Rect> rects);

  void clear();
  std::size_t size() const;

 private:
  struct Hash {
    std::size_t operator()(const ChunkKey& k) const noexcept {
      const uint64_t v = (static_cast<uint64_t>(static_cast<uint32_t>(k.cx)) << 32) |
                         static_cast<uint32_t>(k.cz);
      return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) ^ (v >> 31));
    }
  };

  mutable std::mutex mutex_;
  std::unordered_map<ChunkKey, ChunkList, Hash> map_;
};

}  // namespace scene::scatter
