// Scattered objects and trunks as obstacles, and the depleted set.
#include "sim/walker/rocks.hpp"

#include <cmath>
#include <string_view>

#include "sim/world/scatter.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/world_gen.hpp"
#include "tables/tables.hpp"

namespace walker {
namespace {

// Half the width of the window around the query point whose chunks are
// scanned.
constexpr double kWindow = 4;
// Beyond this the window would not step through whole chunks; nothing in or
// near the world lies that far out.
constexpr double kMaxCoordinate = 1e12;

double dome(double base, double scale, double q) { return base + scale * (0.25 + 0.7 * std::sqrt(1 - q * q)); }

}  // namespace

ScatterSource cached_scatter() {
  auto cache = std::make_shared<world::ScatterCache>();
  return [cache](const world::WorldGen& gen, double cx, double cz, FnRef<void(const ScatterObject&)> visit) {
    const world::ScatterCache::List list = cache->chunk(gen, cx, cz);
    for (const world::ScatterItem& it : *list) visit(ScatterObject{it.x, it.y, it.z, it.scale, it.id, it.kind});
  };
}

double scatter_radius(uint8_t kind) {
  return kind < world::ScatterKind::kCount ? world::scatter::TABLE->radius[kind] : 0.0;
}
double scatter_height(uint8_t kind) {
  return kind < world::ScatterKind::kCount ? world::scatter::TABLE->height[kind] : 0.0;
}

Rocks::Rocks() : source_(cached_scatter()) {}
Rocks::Rocks(ScatterSource source) : source_(std::move(source)) {}

void Rocks::set_depleted(std::string_view key, bool depleted) {
  std::lock_guard lock(set_mutex_);
  if (depleted) {
    depleted_.emplace(key);
  } else {
    const auto it = depleted_.find(key);
    if (it != depleted_.end()) depleted_.erase(it);
  }
}

void Rocks::set_depleted(const json::Value& keys, bool depleted) {
  if (!keys.is_array()) return;
  std::lock_guard lock(set_mutex_);
  for (const json::Value& v : keys.as_array()) {
    if (!v.is_string()) continue;
    if (depleted) {
      depleted_.emplace(v.as_string());
    } else {
      const auto it = depleted_.find(std::string_view(v.as_string()));
      if (it != depleted_.end()) depleted_.erase(it);
    }
  }
}

bool Rocks::is_depleted(std::string_view key) const {
  std::lock_guard lock(set_mutex_);
  return depleted_.find(key) != depleted_.end();
}

size_t Rocks::depleted_count() const {
  std::lock_guard lock(set_mutex_);
  return depleted_.size();
}

void Rocks::set_trunks(std::shared_ptr<const trunks::Trunks> set, double body_height) {
  std::shared_ptr<const trunks::Trunks> old;
  {
    std::lock_guard lock(trunk_mutex_);
    old = std::exchange(trunks_, std::move(set));
    body_height_ = body_height;
  }
  // The previous set is released here, outside the lock.
}

std::pair<std::shared_ptr<const trunks::Trunks>, double> Rocks::trunks() const {
  std::lock_guard lock(trunk_mutex_);
  return {trunks_, body_height_};
}

template <class Visit>
void Rocks::scan(const world::WorldGen& world, double x, double z, double margin, Visit&& visit) const {
  std::lock_guard lock(set_mutex_);
  if (!source_) return;
  // The window is fixed by the position at entry; a position that is not a
  // finite number near the world has no chunks.
  if (!(std::abs(x) < kMaxCoordinate && std::abs(z) < kMaxCoordinate)) return;
  const double c = tables::tables().world.CHUNK_SIZE;
  if (!(c >= 2 * kWindow)) return;
  const double row0 = std::floor((z - kWindow) / c), row1 = std::floor((z + kWindow) / c);
  const double col0 = std::floor((x - kWindow) / c), col1 = std::floor((x + kWindow) / c);
  std::string key;
  for (double cz = row0; cz <= row1; cz += 1) {
    for (double cx = col0; cx <= col1; cx += 1) {
      source_(world, cx, cz, [&](const ScatterObject& o) {
        const double r0 = (o.kind == kBush ? 0.4 : scatter_radius(o.kind)) * o.scale;
        if (r0 == 0) return;  // not an obstacle (NaN does not skip)
        if (!visit.near(o, r0 + margin)) return;
        if (!depleted_.empty()) {
          key.clear();
          world::scatter::append_scatter_key(key, cx, cz, static_cast<double>(o.id));
          if (depleted_.find(std::string_view(key)) != depleted_.end()) return;
        }
        visit(o, r0);
      });
    }
  }
}

namespace {

// The walking body against one object.
struct BodyPush {
  const world::WorldGen& world;
  Vec3& pos;
  double rp;
  bool near(const ScatterObject& o, double reach) const {
    return !(std::abs(pos.x - o.x) > reach || std::abs(pos.z - o.z) > reach);
  }
  void operator()(const ScatterObject& o, double r) {
    const double b = o.y + world.pad_shift(o.x, o.z);
    if (pos.y > b + scatter_height(o.kind) * o.scale + 1) return;  // the body is above it
    const double dx = pos.x - o.x, dz = pos.z - o.z;
    const double d2 = dx * dx + dz * dz;
    if (d2 <= 1e-6) return;  // exactly at the centre no direction exists
    if ((rp + r) * (rp + r) <= d2) return;
    const double d = std::sqrt(d2);
    if (o.kind == kRock) {
      const double q = std::min(std::min(d, 0.85 * r) / r, 1.0);
      // Standing on the rock rather than against it.
      if (pos.y > dome(b, o.scale, q) - 0.3) return;
    }
    pos.x = o.x + dx / d * (rp + r);
    pos.z = o.z + dz / d * (rp + r);
  }
};

// One circle of a horse's body against one object.
struct CirclePush {
  const world::WorldGen& world;
  Vec3& pos;
  double radius, lo, hi;
  bool near(const ScatterObject& o, double reach) const {
    return !(std::abs(pos.x - o.x) > reach || std::abs(pos.z - o.z) > reach);
  }
  void operator()(const ScatterObject& o, double) {
    if (o.kind == kBush) return;  // bushes stop the walker, not the horse
    const double r = scatter_radius(o.kind) * o.scale;
    if (r == 0) return;
    const double b = o.y + world.pad_shift(o.x, o.z);
    if (b > hi || lo > b + scatter_height(o.kind) * o.scale) return;
    const double dx = pos.x - o.x, dz = pos.z - o.z;
    const double d2 = dx * dx + dz * dz;
    if (d2 <= 1e-6) return;
    if ((radius + r) * (radius + r) <= d2) return;
    const double d = std::sqrt(d2);
    pos.x = o.x + dx / d * (radius + r);
    pos.z = o.z + dz / d * (radius + r);
  }
};

// The rock tops under a point.
struct TopScan {
  const world::WorldGen& world;
  double x, z;
  std::optional<double> best;
  bool near(const ScatterObject& o, double reach) const {
    return !(std::abs(x - o.x) > reach || std::abs(z - o.z) > reach);
  }
  void operator()(const ScatterObject& o, double) {
    if (o.kind != kRock) return;
    const double big_r = scatter_radius(kRock) * o.scale;
    const double d = std::hypot(x - o.x, z - o.z);
    if (!(d < 0.85 * big_r)) return;
    const double top = dome(o.y + world.pad_shift(o.x, o.z), o.scale, std::min(d / big_r, 1.0));
    if (!best || top > *best) best = top;
  }
};

}  // namespace

void Rocks::collide(const world::WorldGen& world, Vec3& pos) const {
  const double rp = tables::tables().world.PLAYER_RADIUS;
  BodyPush push{world, pos, rp};
  scan(world, pos.x, pos.z, rp, push);
  const auto [set, height] = trunks();
  if (set) set->collide(pos, height);
}

void Rocks::push_circle(const world::WorldGen& world, Vec3& pos, double radius, double lo, double hi) const {
  CirclePush push{world, pos, radius, lo, hi};
  scan(world, pos.x, pos.z, radius, push);
  const auto [set, height] = trunks();
  (void)height;
  if (set) set->push_circle(pos, radius, lo, hi);
}

std::optional<double> Rocks::rock_top(const world::WorldGen& world, double x, double z) const {
  TopScan tops{world, x, z, std::nullopt};
  scan(world, x, z, 0, tops);
  return tops.best;
}

}  // namespace walker
