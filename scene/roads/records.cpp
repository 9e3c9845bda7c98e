/*
 * Reduces a snapshot to one 64-bit number by which two states can be compared, and makes the state
 * that builds share. A generator is first wrapped together with its terrain view, then takes the
 * same path as any other terrain.
 */
#include "scene/roads/records.hpp"

#include <bit>
#include <string_view>

#include "common/siphash.hpp"

namespace roads {
namespace {

// The fields of a snapshot fed to the hash.
class SnapHasher {
 public:
  void byte(uint8_t b) noexcept { h_.write_byte(b); }
  void text(std::string_view s) noexcept {
    h_.write(s.data(), s.size());
    // Ends the text, so that "ab", "c" and "a", "bc" feed different bytes; 0xFF occurs in no valid
    // UTF-8.
    h_.write_byte(0xFF);
  }
  void number(double v) noexcept { h_.write_u64_le(std::bit_cast<uint64_t>(v)); }
  void flag(bool f) noexcept { h_.write_byte(f ? 1 : 0); }
  uint64_t finish() const noexcept { return h_.finish(); }

 private:
  common::SipHasher13 h_;  // zero keys
};

// A generator and its scene view in one allocation: the view is handed out
// through an aliasing pointer that keeps the generator alive.
struct HeldWorld {
  explicit HeldWorld(std::shared_ptr<const world::WorldGen> w) : world(std::move(w)), view(*world) {}
  // Must stay declared before view: members are initialised in this order, and view is built from
  // *world.
  std::shared_ptr<const world::WorldGen> world;
  scene::GenTerrain view;
};

}  // namespace

uint64_t snap_hash(const Snap& snap) noexcept {
  SnapHasher h;
  for (const Settle& s : snap.settles) {
    h.text(s.id);
    h.text(s.owner);
    h.number(s.x);
    h.number(s.z);
    h.flag(s.colony);
    h.flag(s.campsite);
    h.number(s.level);
  }
  for (const Bld& b : snap.blds) {
    h.text(b.settlement);
    h.byte(b.kind);
    h.number(b.gx);
    h.number(b.gz);
    h.number(b.rot);
    h.number(b.angle);
    h.number(b.len);
  }
  for (const auto& [key, owner] : snap.tiles) {
    h.text(key);
    h.text(owner);
  }
  for (const auto& [key, status] : snap.relations) {
    h.text(key);
    h.text(status);
  }
  return h.finish();
}

std::shared_ptr<Shared> Shared::over(std::shared_ptr<const world::WorldGen> world) {
  if (!world) return nullptr;
  auto held = std::make_shared<const HeldWorld>(world);
  std::shared_ptr<const scene::Terrain> terrain(held, &held->view);
  // held has its own copy of the generator pointer, so moving this one into the result leaves the
  // view's generator in place.
  return over(std::move(terrain), std::move(world));
}

std::shared_ptr<Shared> Shared::over(std::shared_ptr<const scene::Terrain> terrain,
                                     std::shared_ptr<const world::WorldGen> world) {
  if (!terrain) return nullptr;
  auto s = std::make_shared<Shared>();
  s->terrain_ = std::move(terrain);
  s->world_ = std::move(world);
  return s;
}

// Locks plans_mutex itself, so a caller already holding it must not call this. The returned
// pointer keeps the plan alive even if its entry is replaced later.
std::shared_ptr<const settlement::layout::VillagePlan> Shared::plan_of(const std::string& id) {
  const std::lock_guard lock(plans_mutex);
  const auto it = plans.find(id);
  return it == plans.end() ? nullptr : it->second.plan;
}

}  // namespace roads
