// The once-only gate around the game data build. One `Store` holds one
// build: not built -> building -> built or failed, where built and failed are
// final. The library has one global store over the compiled-in registry;
// tests make their own over substitute registries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <expected>

namespace tables {
struct Tables;
using FileEntry = std::pair<std::string_view, std::string_view>;

namespace detail {

// Decodes every entry of `registry` into the member named after it. The
// error is the full fatal message ("tables/data/<name>.json doesn't fit its
// struct: ..."). Never calls `common::fatal`.
std::expected<std::unique_ptr<Tables>, std::string> load_from(std::span<const FileEntry> registry);

class Store {
 public:
  // `owns` false: the built value is never freed.
  constexpr explicit Store(std::span<const FileEntry> registry, bool owns = true) noexcept
      : registry_(registry), owns_(owns) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // The built value. Fast path: one acquire load. The first caller builds;
  // others wait. A failed build, and every later call, is a fatal error. A
  // build that throws (memory ran out) is not a failed one: its exception
  // reaches its caller and the next call builds again.
  const Tables& get() {
    if (const Tables* t = value_.load(std::memory_order_acquire)) [[likely]]
      return *t;
    return build();
  }

  // How many builds this store has started and not given up for want of
  // memory (0 or 1).
  int builds_started() const noexcept { return builds_.load(std::memory_order_relaxed); }

 private:
  enum State : uint8_t { kNotBuilt, kBuilding, kBuilt, kFailed };
  [[gnu::cold, gnu::noinline]] const Tables& build();

  std::atomic<const Tables*> value_{nullptr};
  std::atomic<uint8_t> state_{kNotBuilt};
  std::atomic<int> builds_{0};
  std::mutex mutex_;
  std::span<const FileEntry> registry_;
  bool owns_;
};

}  // namespace detail
}  // namespace tables
