// The scattered objects of the world as obstacles for the walker: rocks,
// bushes and trees block it and rocks can be stood on; objects the server
// reports as used up (felled, broken, picked) no longer block. Also holds the
// tree trunks handed over by the world scene and whether the walker rides a
// horse.
//
// Every operation works through a shared reference and may be called from
// any thread: the depleted set and the trunk slot have their own locks. Lock
// order: the set's lock, then whatever the scatter source takes; the trunk
// lock is taken only after the set's lock is released, and the trunk
// queries run on a reference taken out of it with no lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "json/value.hpp"
#include "sim/trunks/trunks.hpp"
#include "sim/walker/fn_ref.hpp"
#include "sim/walker/place.hpp"

namespace world {
class WorldGen;
}

namespace walker {

// One scattered object as the collision reads it.
struct ScatterObject {
  double x = 0, y = 0, z = 0;  // foot position; y as the scatter computed it
  double scale = 1;            // size factor
  uint32_t id = 0;             // number within its chunk
  uint8_t kind = 0;            // scatter kind 0..10
};

// The scatter of one 64-unit chunk: calls `visit` for each object of chunk
// (cx, cz) of `world` in increasing id order. cx and cz are whole numbers.
// The source keeps its own cache; it is called with the depleted set's lock
// held and must not call back into the Rocks.
using ScatterSource = std::function<void(const world::WorldGen& world, double cx, double cz,
                                         FnRef<void(const ScatterObject&)> visit)>;

// The world's own scatter behind a chunk cache of its own: what a session's
// rocks see.
ScatterSource cached_scatter();

// Collision radius and height of a scatter kind at scale 1 (world
// SCATTER_RADIUS and SCATTER_HEIGHT); kinds beyond 0..10 have none.
double scatter_radius(uint8_t kind);
double scatter_height(uint8_t kind);

inline constexpr uint8_t kBush = 2;
inline constexpr uint8_t kRock = 3;

class Rocks {
 public:
  // Over the world's scatter, with a chunk cache of its own.
  Rocks();
  // Over any scatter source; an empty source has no scattered objects.
  explicit Rocks(ScatterSource source);

  // Marks keys as depleted (inserted) or back (removed).
  void set_depleted(std::string_view key, bool depleted);
  void set_depleted(const char* key, bool depleted) { set_depleted(std::string_view(key), depleted); }
  void set_depleted(const std::string& key, bool depleted) { set_depleted(std::string_view(key), depleted); }
  // The string elements of a JSON array; other values are skipped.
  void set_depleted(const json::Value& keys, bool depleted);
  bool is_depleted(std::string_view key) const;
  size_t depleted_count() const;

  // Replaces the trunks (none clears them) and the walking body's height.
  void set_trunks(std::shared_ptr<const trunks::Trunks> set, double body_height);
  void set_horse(bool riding) { horse_.store(riding, std::memory_order_relaxed); }
  bool horse() const { return horse_.load(std::memory_order_relaxed); }

  // Pushes the walking body (radius PLAYER_RADIUS) out of scattered objects,
  // then out of trunks; y is read, never changed.
  void collide(const world::WorldGen& world, Vec3& pos) const;
  // Pushes a vertical cylinder of `radius` spanning heights lo..hi out of
  // scattered objects (bushes excepted), then out of trunks.
  void push_circle(const world::WorldGen& world, Vec3& pos, double radius, double lo, double hi) const;
  // The highest rock surface under the point.
  std::optional<double> rock_top(const world::WorldGen& world, double x, double z) const;

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using KeySet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;

  // Calls visit(cx, cz, object) for the objects near (x, z) that may reach
  // within `margin` of it and are not depleted, under the set's lock.
  template <class Visit>
  void scan(const world::WorldGen& world, double x, double z, double margin, Visit&& visit) const;
  std::pair<std::shared_ptr<const trunks::Trunks>, double> trunks() const;

  ScatterSource source_;
  mutable std::mutex set_mutex_;
  KeySet depleted_;
  mutable std::mutex trunk_mutex_;
  std::shared_ptr<const trunks::Trunks> trunks_;
  double body_height_ = 0;
  std::atomic<bool> horse_{false};
};

}  // namespace walker
