// The records that pass between the road service and its worker: the state
// shared by every build of one world (`Shared`), the snapshot of the
// replicated settlement state one build works on (`Snap`), and what a build
// hands back (`Built`, one `Item` per changed village or road). None holds
// an engine value; all may move to another thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scene/roads/bridges.hpp"
#include "scene/roads/mesh.hpp"
#include "scene/world/terrain.hpp"
#include "sim/map/territory.hpp"
#include "sim/settlement/country.hpp"
#include "sim/settlement/layout.hpp"
#include "sim/settlement/links.hpp"
#include "sim/settlement/roads.hpp"
#include "sim/world/world_gen.hpp"

namespace roads {

// One settlement of the replicated state, as the country-road rules read it.
using Settle = settlement::roads::Settle;

// One building of the snapshot (its own map key is not kept).
struct Bld {
  uint8_t kind = 0;  // a settlement::BuildingType byte
  uint8_t form = 0;  // "form" clamped to 0..255 and truncated
  double gx = 0, gz = 0, rot = 0;
  double angle = 0, len = 0;
  std::string settlement;
  friend bool operator==(const Bld&, const Bld&) = default;
};

// The replicated settlement state one build works on, each list in the
// entry order of its root map.
struct Snap {
  std::vector<Settle> settles;
  std::vector<Bld> blds;
  std::vector<std::pair<std::string, std::string>> tiles;      // hex key -> owner
  std::vector<std::pair<std::string, std::string>> relations;  // relation key -> status
  friend bool operator==(const Snap&, const Snap&) = default;
};

// SipHash-1-3 under zero keys over every field a build depends on, in the
// order of the lists: per settlement its id, owner, x, z, colony, campsite
// and level; per building its settlement, kind, gx, gz, rot, angle and len
// (not its form); per tile and relation the key and the text. Texts are fed
// as their bytes and a 0xFF, numbers as their 8 little-endian bytes, flags
// and kinds as one byte.
uint64_t snap_hash(const Snap& snap) noexcept;

// One mesh item: a village ("v" + settlement id), a country road ("r" +
// the id of the settlement it serves) or the preview ("preview").
struct Item {
  std::string id;
  std::string sig;  // what the mesh was made from (empty for the preview)
  Ribbon ground;    // the ground mesh
  Tris bridge;      // the bridges' planks, rails, posts and rings
  std::vector<Bridge> bridges;
  bool road = false;  // a country road or the preview
};

// What a build hands back.
struct Built {
  std::vector<Item> items;  // new or changed items: villages, then roads
  std::vector<std::pair<std::string, std::string>> live;  // every item (id, sig)
  uint64_t villages = 0;  // settlements of the snapshot
  uint64_t roads = 0;     // country roads found
  double ms = 0;          // the whole build, bare grid published
  double villages_ms = 0; // up to the end of the villages
};

// The state every build of one world shares: the terrain, the village plans
// kept across builds (each with the key it was made for) and the planners'
// caches. Thread-safe: the plans are guarded by their mutex, held from the
// lookup through planning and storing; the caches guard themselves.
class Shared {
 public:
  // Over a world generator (null: none).
  static std::shared_ptr<Shared> over(std::shared_ptr<const world::WorldGen> world);
  // Over any terrain; `world`, when given, is the generator whose building
  // pads the service watches (tests pair a hand-built terrain with one).
  static std::shared_ptr<Shared> over(std::shared_ptr<const scene::Terrain> terrain,
                                      std::shared_ptr<const world::WorldGen> world = nullptr);

  const scene::Terrain& terrain() const noexcept { return *terrain_; }
  const std::shared_ptr<const world::WorldGen>& world() const noexcept { return world_; }

  struct Plan {
    std::string key;
    std::shared_ptr<const settlement::layout::VillagePlan> plan;
  };
  std::mutex plans_mutex;
  std::unordered_map<std::string, Plan> plans;  // settlement id -> plan
  settlement::roads::RoadCache road_cache;
  settlement::roads::OpenLand open_land;
  map::territory::TileCache tiles;

  // The kept plan of a settlement, or null.
  std::shared_ptr<const settlement::layout::VillagePlan> plan_of(const std::string& id);

 private:
  std::shared_ptr<const scene::Terrain> terrain_;
  std::shared_ptr<const world::WorldGen> world_;
};

}  // namespace roads
