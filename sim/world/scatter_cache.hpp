// The cache of computed scatter chunks, and the texts that name a chunk and
// one scattered object. An item key ("cx,cz,id") is the identity of a tree or
// rock across client and server: depleted rocks and felled trees arrive from
// the server under these keys.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tsl/ordered_map.h>

#include "sim/world/scatter.hpp"

namespace world {

// Most recently computed chunks, keyed by world and chunk, at most kCapacity
// of them; the oldest insertion goes first. The lists handed out are shared
// and immutable and stay valid after the cache drops them.
//
// Thread safety: any thread may use a cache. The lock is held for one lookup
// or one insertion only, never while a chunk is computed, so two threads that
// miss the same chunk both compute it (the lists are equal) and the later
// insertion replaces the earlier one.
class ScatterCache {
 public:
  using List = std::shared_ptr<const std::vector<ScatterItem>>;
  static constexpr size_t kCapacity = 601;

  ScatterCache() = default;
  ScatterCache(const ScatterCache&) = delete;
  ScatterCache& operator=(const ScatterCache&) = delete;

  // The objects of chunk (cx, cz) of `world` (whole numbers: the floor of a
  // world coordinate over the chunk size), from the cache or computed now. A
  // hit does not change the entry's place in the eviction order.
  List chunk(const WorldGen& world, double cx, double cz);

  // Stores `list` as the chunk (cx, cz) of the world (seed, level), evicting
  // the oldest entry first when the cache is full. A key already present
  // takes the new list and keeps its place.
  void share(List list, double seed, double level, double cx, double cz);

  // The cached list of a chunk, or null; computes nothing, reorders nothing.
  List find(double seed, double level, double cx, double cz) const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  tsl::ordered_map<std::string, List> map_;
};

namespace scatter {

// The process-wide cache, created empty on first use from any thread and
// kept until the process ends or the library is unloaded (the library's
// threads are ended before it goes).
struct SharedCache {
  ScatterCache& operator*() const;
  ScatterCache* operator->() const { return &**this; }
};
inline constexpr SharedCache SCATTER{};

// "seed:level:cx,cz" in JavaScript number text, e.g. 2147483653:7:3,-2.
std::string chunk_key(double seed, double level, double cx, double cz);
// "cx,cz,id" in JavaScript number text, e.g. 3,-2,17; -0 is written 0.
std::string scatter_key(double cx, double cz, double id);
// Appends the same key to `out` (for callers that reuse one buffer).
void append_scatter_key(std::string& out, double cx, double cz, double id);

}  // namespace scatter
}  // namespace world
