// ZelkNet's map block: the territory map screen's queries (hex grid, tiles,
// claimable hexes, attack problems, the own realm, homes, country roads,
// trips) and the map base image job. Bridges over the territory core
// (sim/territory): each method reads the replicated territory into plain
// records, calls one core function and packs its answer.
#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "engine/load_registry.hpp"
#include "extension/helpers.hpp"
#include "extension/job_failure.hpp"
#include "extension/net.hpp"
#include "netclient/territory/map_state.hpp"
#include "sim/territory/territory.hpp"

namespace extension {
namespace {

engine::Vector2i vec2i(const territory::Vec2i& v) { return engine::Vector2i{v.x, v.y}; }
engine::Vector2 vec2(const territory::Vec2f& v) { return engine::Vector2{v.x, v.y}; }

// The map's reading of the replicated state; none without a session or
// before the state is decoded.
std::optional<territory::MapState> map_state(const bridge::Net& net) {
  const schema::Decoder* d = net.decoder();
  if (d == nullptr) return std::nullopt;
  return zelk::read_map_state(*d, net.session_id());
}

const territory::MapState* ptr(const std::optional<territory::MapState>& s) { return s ? &*s : nullptr; }

territory::Rgb rgb(const engine::Color& c) {
  return territory::Rgb{static_cast<double>(c.r), static_cast<double>(c.g), static_cast<double>(c.b)};
}

}  // namespace

engine::Vector2i ZelkNet::map_world_to_hex(double x, double z) const { return vec2i(territory::world_to_hex(x, z)); }

engine::Vector2 ZelkNet::map_hex_to_world(int64_t q, int64_t r) const { return vec2(territory::hex_to_world(q, r)); }

engine::PackedVector2Array ZelkNet::map_hex_corners(int64_t q, int64_t r, double scale) const {
  std::vector<engine::Vector2> out;
  for (const territory::Vec2f& c : territory::hex_corners(q, r, scale)) out.push_back(vec2(c));
  return engine::PackedVector2Array(std::move(out));
}

engine::Array ZelkNet::map_hex_neighbors(int64_t q, int64_t r) const {
  engine::Array out;
  for (const territory::Vec2i& n : territory::hex_neighbors(q, r)) out.push_back(engine::Variant(vec2i(n)));
  return out;
}

engine::Dictionary ZelkNet::map_tile(int64_t q, int64_t r) const {
  engine::Dictionary d;
  const auto world = net_.world();
  const auto t = territory::tile(world.get(), q, r, territory::map_caches());
  if (!t) return d;
  put(d, "biome", t->biome);
  put(d, "land", t->land);
  put(d, "height", t->height);
  put(d, "food", t->food);
  put(d, "wood", t->wood);
  put(d, "stone", t->stone);
  return d;
}

engine::Array ZelkNet::map_claimable() const {
  engine::Array out;
  const auto state = map_state(net_);
  const auto world = net_.world();
  for (const territory::Vec2i& h : territory::claimable(ptr(state), world.get(), territory::map_caches()))
    out.push_back(engine::Variant(vec2i(h)));
  return out;
}

engine::String ZelkNet::map_attack_problem(int64_t q, int64_t r) const {
  const auto state = map_state(net_);
  return engine::String(territory::attack_problem(ptr(state), q, r, territory::now_ms()));
}

engine::String ZelkNet::map_realm() const { return engine::String(territory::realm(ptr(map_state(net_)))); }

engine::Dictionary ZelkNet::map_homes() const {
  engine::Dictionary d;
  for (const auto& [owner, id] : territory::homes(ptr(map_state(net_)))) put(d, owner, id);
  return d;
}

engine::Array ZelkNet::map_roads() const {
  engine::Array out;
  const auto state = map_state(net_);
  const auto world = net_.world();
  for (const std::vector<territory::Vec2f>& line : territory::roads(ptr(state), world.get(), territory::map_caches())) {
    std::vector<engine::Vector2> points;
    points.reserve(line.size());
    for (const territory::Vec2f& p : line) points.push_back(vec2(p));
    out.push_back(engine::Variant(engine::PackedVector2Array(std::move(points))));
  }
  return out;
}

engine::PackedVector3Array ZelkNet::map_all_hexes() const {
  const auto world = net_.world();
  std::vector<engine::Vector3> out;
  const std::vector<territory::Vec3f> hexes = territory::all_hexes(world.get(), territory::map_caches());
  out.reserve(hexes.size());
  for (const territory::Vec3f& h : hexes) out.push_back(engine::Vector3{h.x, h.y, h.z});
  return engine::PackedVector3Array(std::move(out));
}

engine::Array ZelkNet::map_trips(double x, double z) const {
  engine::Array out;
  for (const territory::Trip& t : territory::trips(ptr(map_state(net_)), x, z)) {
    engine::Dictionary d;
    put(d, "id", t.id);
    put(d, "name", t.name);
    put(d, "d", t.d);
    out.push_back(engine::Variant(std::move(d)));
  }
  return out;
}

bool ZelkNet::map_base_start(int64_t px, const engine::PackedColorArray& palette,
                             const engine::PackedFloat32Array& trees, engine::Color water) const {
  auto world = net_.world();
  if (!world) return false;
  territory::BaseParams params;
  params.size = territory::base_size(px);
  params.palette.reserve(palette.size());
  for (const engine::Color& c : palette) params.palette.push_back(rgb(c));
  params.trees.reserve(trees.size());
  for (const float t : trees) params.trees.push_back(static_cast<double>(t));
  params.water = rgb(water);
  return territory::map_base().start(territory::world_source(std::move(world)), std::move(params));
}

engine::ImageRef ZelkNet::map_base_take(int64_t /*px*/) const {
  // The picture carries its own size: a take with another px than the start
  // still gets the picture, whole.
  // One picture job for the process, so one hand-over rule for it too.
  static HandOver hand_over;
  if (!hand_over.ready()) {
    // A picture that the engine had no room for waits its delay; a job's
    // own failure is still said as soon as it is noticed.
    report_job_failure("ZelkNet.map_base_start", territory::map_base().take_failure());
    return {};
  }
  std::optional<territory::BaseImage> image = territory::map_base().take();
  report_job_failure("ZelkNet.map_base_start", territory::map_base().take_failure());
  if (!image) return {};
  return hand_over([&] {
    const int64_t side = image->size;
    try {
      return engine::image::create_from_data(side, side, false, engine::image::Format::RGBA8,
                                              engine::PackedByteArray(image->rgba));
    } catch (...) {
      // Seconds of work: kept for the next take rather than lost with the
      // call, whatever the engine refused.
      territory::map_base().give_back(std::move(*image));
      throw;
    }
  });
}

void ZelkNet::warm_map(double dt) {
  // A warming job that failed is said once (a failure that lasts now and
  // then); the tiles of a world whose warming failed are asked for again
  // below, once the warmer's delay after failures allows.
  const territory::Warmer::Failures failed = map_warmer_.take_failures();
  if (!failed.tiles.why.empty()) {
    report_job_failure("ZelkNet.update", "map tiles", failed.tiles);
    map_warmth_.tiles_world.reset();
  }
  report_job_failure("ZelkNet.update", "map roads", failed.roads);
  auto world = net_.world();
  if (!world) return;
  // A new world: its 1591 tiles are computed on a worker, not by the first
  // map call on this thread. Owner comparison never mistakes a new world at
  // a freed one's address for the old one.
  const bool same = !map_warmth_.tiles_world.owner_before(world) && !world.owner_before(map_warmth_.tiles_world) &&
                    !map_warmth_.tiles_world.expired();
  if (!same && map_warmer_.tiles(world)) map_warmth_.tiles_world = world;
  // The roads about once a second; an unchanged territory costs the warmer a
  // comparison. A NaN or negative dt does not move the timer.
  if (dt > 0) map_warmth_.since_roads += std::min(dt, MapWarmth::kRoadsEvery);
  if (map_warmth_.since_roads < MapWarmth::kRoadsEvery) return;
  auto state = map_state(net_);
  if (!state) return;
  map_warmth_.since_roads = 0;
  map_warmer_.roads(std::move(*state), std::move(world));
}

namespace {

const engine::MethodBlock<ZelkNet> kNetMap([](engine::ClassBinder<ZelkNet>& c) {
  c.bind("map_world_to_hex", &ZelkNet::map_world_to_hex, "x", "z");
  c.bind("map_hex_to_world", &ZelkNet::map_hex_to_world, "q", "r");
  c.bind("map_hex_corners", &ZelkNet::map_hex_corners, "q", "r", "scale");
  c.bind("map_hex_neighbors", &ZelkNet::map_hex_neighbors, "q", "r");
  c.bind("map_tile", &ZelkNet::map_tile, "q", "r");
  c.bind("map_claimable", &ZelkNet::map_claimable);
  c.bind("map_attack_problem", &ZelkNet::map_attack_problem, "q", "r");
  c.bind("map_realm", &ZelkNet::map_realm);
  c.bind("map_homes", &ZelkNet::map_homes);
  c.bind("map_roads", &ZelkNet::map_roads);
  c.bind("map_all_hexes", &ZelkNet::map_all_hexes);
  c.bind("map_trips", &ZelkNet::map_trips, "x", "z");
  c.bind("map_base_start", &ZelkNet::map_base_start, "px", "palette", "trees", "water");
  c.bind("map_base_take", &ZelkNet::map_base_take, "px");
});

}  // namespace

}  // namespace extension
