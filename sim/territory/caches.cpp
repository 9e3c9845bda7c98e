#include "sim/territory/caches.hpp"

#include <algorithm>

#include "common/thread.hpp"

namespace territory {

std::optional<RoadLines> RoadAnswers::find(const std::string& signature) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [key, lines] : entries_) {
    if (key == signature) return lines;
  }
  return std::nullopt;
}

void RoadAnswers::store(std::string signature, RoadLines lines) {
  const std::lock_guard lock(mutex_);
  for (auto& [key, old] : entries_) {
    if (key == signature) {
      old = std::move(lines);
      return;
    }
  }
  if (entries_.size() >= kCapacity) entries_.erase(entries_.begin());
  entries_.emplace_back(std::move(signature), std::move(lines));
}

std::size_t RoadAnswers::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

Caches& map_caches() {
  static Caches caches;
  // Made after the caches, so that at exit it goes before them: the map's
  // workers (those of sessions still alive, or of freed ones still ending)
  // use the caches until they have ended.
  static const struct EndWorkersFirst {
    ~EndWorkersFirst() { common::end_threads(); }
  } end_workers_first{};
  return caches;
}

}  // namespace territory
