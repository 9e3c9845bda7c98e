#include "sim/world/scatter_cache.hpp"

#include "common/thread.hpp"
#include "sim/js/text.hpp"
#include "sim/world/world_gen.hpp"

namespace world {

ScatterCache::List ScatterCache::chunk(const WorldGen& world, double cx, double cz) {
  const double seed = static_cast<double>(world.seed);
  const double level = static_cast<double>(world.level);
  const std::string key = scatter::chunk_key(seed, level, cx, cz);
  {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it != map_.end()) return it->second;
  }
  List list = std::make_shared<const std::vector<ScatterItem>>(scatter::scatter_chunk(world, cx, cz));
  share(list, seed, level, cx, cz);
  return list;
}

void ScatterCache::share(List list, double seed, double level, double cx, double cz) {
  std::string key = scatter::chunk_key(seed, level, cx, cz);
  List evicted, replaced;  // freed after the lock is let go
  std::lock_guard lock(mutex_);
  if (map_.size() >= kCapacity) {
    evicted = std::move(map_.begin()->second);
    map_.erase(map_.begin());
  }
  auto [it, inserted] = map_.try_emplace(std::move(key), list);
  if (!inserted) {
    replaced = std::move(it.value());
    it.value() = std::move(list);
  }
}

ScatterCache::List ScatterCache::find(double seed, double level, double cx, double cz) const {
  const std::string key = scatter::chunk_key(seed, level, cx, cz);
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

size_t ScatterCache::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

namespace scatter {

ScatterCache& SharedCache::operator*() const {
  // Destroyed at exit, or when the library is unloaded, so that nothing of
  // it is left behind unreachable; the threads that fill it (scatter
  // rebuilds, world builds) are ended first by the guard made after it,
  // which therefore goes before it.
  static ScatterCache cache;
  static const struct EndThreadsFirst {
    ~EndThreadsFirst() { common::end_threads(); }
  } end_threads_first{};
  return cache;
}

std::string chunk_key(double seed, double level, double cx, double cz) {
  std::string out;
  out.reserve(32);
  js::push_num(out, seed);
  out += ':';
  js::push_num(out, level);
  out += ':';
  js::push_num(out, cx);
  out += ',';
  js::push_num(out, cz);
  return out;
}

void append_scatter_key(std::string& out, double cx, double cz, double id) {
  js::push_num(out, cx);
  out += ',';
  js::push_num(out, cz);
  out += ',';
  js::push_num(out, id);
}

std::string scatter_key(double cx, double cz, double id) {
  std::string out;
  out.reserve(24);
  append_scatter_key(out, cx, cz, id);
  return out;
}

}  // namespace scatter
}  // namespace world
