/*
 * Turns a snapshot of plain records into the lookups that the tools ask. The View's constructor
 * does the work once: it takes over the records, indexes tiles and settlements by key, then
 * derives the home point, the rule records and the campfire plots; later calls only read these.
 * world_env supplies the world side, with tiles and scatter going through two caches shared by the
 * whole process.
 */
#include "sim/settle_view/view.hpp"

#include <utility>

#include "common/fatal.hpp"
#include "common/saturate.hpp"
#include "sim/map/hex.hpp"
#include "sim/settlement/world_ground.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/world_gen.hpp"

namespace settle {

using settlement::BuildingType;
using settlement::XZ;

map::territory::TileCache& TileCacheRef::operator*() const {
  static map::territory::TileCache cache;
  return cache;
}

world::ScatterCache& ScatterCacheRef::operator*() const {
  static world::ScatterCache cache;
  return cache;
}

Env world_env(std::shared_ptr<const world::WorldGen> world, settlement::placement::Depleted depleted) {
  if (!world) common::fatal("settlement view without a world generator");
  Env env;
  env.ground = std::make_shared<settlement::placement::WorldGround>(world);
  env.scatter = settlement::placement::world_chunk_items(world, *SCATTER);
  // The lambda holds its own shared pointer, so the generator lives at least as long as any copy
  // of this Env.
  env.tile = [world](double q, double r) { return TILES->get(*world, q, r); };
  env.depleted = std::move(depleted);
  return env;
}

uint8_t kind_of(std::string_view name) noexcept {
  const auto kind = BuildingType::from_name(name);
  return kind ? kind->byte() : BuildingType::kNone;
}

std::optional<settlement::Placed> placed_of(const BuildingRec& b) {
  const auto kind = BuildingType::from_name(b.type);
  if (!kind) return std::nullopt;
  settlement::Placed p;
  p.angle = b.angle;
  p.len = b.len;
  p.gx = b.gx.value_or(0);
  p.gz = b.gz.value_or(0);
  p.rot = b.rot.value_or(0);
  p.kind = *kind;
  p.form = b.form ? common::saturate_cast<uint8_t>(*b.form) : 0;
  return p;
}

View::View(Snapshot snapshot, Env env) : snap_(std::move(snapshot)), env_(std::move(env)) {
  if (!env_.ground) common::fatal("settlement view without ground");
  // Ownership tests compare against this one value, so a player without a realm owns tiles under
  // the user id.
  realm_ = snap_.own.realm.empty() ? snap_.own.user_id : snap_.own.realm;

  tiles_.reserve(snap_.tiles.size());
  // try_emplace leaves an existing key alone, so the first of two equal keys wins. The map's keys
  // view the strings inside snap_, whose records must not change from here on.
  for (size_t i = 0; i < snap_.tiles.size(); ++i) tiles_.try_emplace(snap_.tiles[i].key, i);

  settlements_.reserve(snap_.settlements.size());
  for (size_t i = 0; i < snap_.settlements.size(); ++i) settlements_.try_emplace(snap_.settlements[i].id, i);

  if (!snap_.own.settlement.empty()) {
    // settlement_at reads the index filled just above; before that loop it would find nothing and
    // home_ would stay empty.
    if (const SettlementRec* s = settlement_at(snap_.own.settlement)) home_ = XZ{s->x, s->z};
  }

  placed_.reserve(snap_.buildings.size());
  for (const BuildingRec& b : snap_.buildings) {
    // Records of no known kind are dropped, so an index into placed_ need not match one into
    // snap_.buildings.
    if (auto p = placed_of(b)) placed_.push_back(*p);
    // The campfires of existing settlements: their ground stays clear.
    if (b.type == "campfire" && b.gx && b.gz && settlement_at(b.settlement) != nullptr) {
      const settlement::Rect r = settlement::building_rect(BuildingType::kCampfire, *b.gx, *b.gz, b.rot.value_or(0));
      plots_.push_back({(r.x0 + r.x1) * 0.5, (r.z0 + r.z1) * 0.5});
    }
  }
}

const TileRec* View::tile(std::string_view key) const {
  const auto it = tiles_.find(key);
  return it == tiles_.end() ? nullptr : &snap_.tiles[it->second];
}

std::optional<std::string> View::owner(std::string_view key) const {
  const TileRec* t = tile(key);
  if (t == nullptr) return std::nullopt;
  // An existing tile with an empty owner gives an empty string, not none; callers can tell the two
  // apart.
  return t->owner;
}

const SettlementRec* View::settlement_at(std::string_view id) const {
  const auto it = settlements_.find(id);
  return it == settlements_.end() ? nullptr : &snap_.settlements[it->second];
}

bool View::owns(double x, double z) const {
  const auto lookup = [this](std::string_view key) { return owner(key); };
  return settlement::placement::owns_point(lookup, realm_, home_, x, z);
}

}  // namespace settle
