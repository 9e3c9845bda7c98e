#include "tables/tables.hpp"

#include <charconv>

#include "common/fatal.hpp"

namespace tables {

namespace detail {

// The process-wide store. Its value is freed only at the very end: its
// destructor is registered when the library (or program) is loaded, before
// anything that starts a thread, so it runs after the library's threads
// have been ended (common::end_threads at exit or unload), when no reader
// is left; an unloaded library leaves nothing of it behind.
constinit Store g_store{std::span<const FileEntry>(FILES), true};

Store::~Store() {
  if (owns_) delete value_.load(std::memory_order_acquire);
}

const Tables& Store::build() {
  std::unique_lock lock(mutex_);
  for (;;) {
    switch (state_.load(std::memory_order_acquire)) {
      case kBuilt:
        return *value_.load(std::memory_order_acquire);
      case kFailed:
        lock.unlock();
        common::fatal("tables: the game data failed to build earlier; it is not built again");
      case kBuilding:
        // Wait for the building thread without holding the lock.
        lock.unlock();
        state_.wait(kBuilding, std::memory_order_acquire);
        lock.lock();
        continue;
      case kNotBuilt:
        break;
    }
    state_.store(kBuilding, std::memory_order_relaxed);
    builds_.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    std::expected<std::unique_ptr<Tables>, std::string> built;
    try {
      built = load_from(registry_);
    } catch (...) {
      // Not a misfit of the data but a want of memory (nothing else
      // throws here): the data is sound, so a later call builds it again.
      // The callers waiting for this build wake and one of them tries.
      builds_.fetch_sub(1, std::memory_order_relaxed);
      state_.store(kNotBuilt, std::memory_order_release);
      state_.notify_all();
      throw;
    }
    if (!built) {
      state_.store(kFailed, std::memory_order_release);
      state_.notify_all();
      common::fatal(built.error());
    }
    const Tables* t = built->release();
    value_.store(t, std::memory_order_release);
    state_.store(kBuilt, std::memory_order_release);
    state_.notify_all();
    return *t;
  }
}

}  // namespace detail

Tables Tables::load() {
  auto built = detail::load_from(FILES);
  if (!built) common::fatal(built.error());
  return std::move(**built);
}

void Tables::index_biomes() {
  for (uint32_t id = 0; id < kBiomeCount; ++id) {
    biome_pos_[id] = -1;
    const std::string key = std::to_string(id);
    for (size_t i = 0; i < world.BIOMES.size(); ++i) {
      if (world.BIOMES.nth(i).first == key) {
        biome_pos_[id] = static_cast<int32_t>(i);
        break;
      }
    }
  }
}

const BiomeDef* Tables::biome(uint32_t id) const {
  char buf[12];
  const auto res = std::to_chars(buf, buf + sizeof buf, id);
  return world.BIOMES.find(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

std::string_view file(std::string_view name) {
  for (const auto& [n, text] : FILES)
    if (n == name) return text;
  common::fatal("tables: no game data document is named \"" + std::string(name) + "\"");
}

}  // namespace tables
