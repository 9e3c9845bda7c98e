// ZelkNet: the engine class through which the scripts run one network
// session. `start` connects, `update` drives the session once per rendered
// frame with the player's input, and the other methods read what the frame
// left behind: the phase, the drawable bodies, the local player, the
// settlement buildings and settlements, the game messages, the replicated
// state, the building export, the world clock, the recording and the
// statistics. A bridge only: the record and the frame step are the
// engine-free bridge::Net (netclient/bridge); this class converts engine
// values, forwards and packs.
//
// Without a session every method answers its neutral value ("idle", false,
// 0, -1 for the clocks, the empty text, an empty container, nil) and changes
// nothing; no method raises a call error of its own.
//
// The methods come in blocks, one per source file: net.cpp (the class's own
// block), net_villagers.cpp, net_map.cpp, net_state.cpp, net_settle.cpp,
// net_weather.cpp and net_buildings.cpp. Main thread only.
//
// Adding a block (the villager, map and settlement blocks): a source file
// `extension/net_<module>.cpp` defines the block's member functions,
// declared in the section marked for it below, and registers them with
//
//   const engine::MethodBlock<ZelkNet> kBlock([](engine::ClassBinder<ZelkNet>& c) { ... });
//
// Inside a method, `core()` is the record (bridge/net.hpp):
//   - the session: `core().session` (optional; none before `start`);
//   - its decoded state: `core().decoder()` (null without a session or
//     before the join handshake);
//   - its world generator: `core().world()` (shared; null until built), the
//     collision world: `core().session->rocks`, `->solids`;
//   - the frame's body list: `core().bodies` (refilled by every `update`);
//   - the villagers: `core().villagers` (a villagers_net::VillagersNet; its
//     knock-down queue is filled by `update`, its drawn lists are written
//     into the bodies snapshot by `bodies`).
// A read-only method is a const member; the record's parts it reads are
// reached through `core()` const.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/image.hpp"
#include "engine/math_types.hpp"
#include "engine/object.hpp"
#include "engine/packed.hpp"
#include "engine/variant.hpp"
#include "extension/world.hpp"
#include "netclient/bridge/net.hpp"
#include "netclient/bridge/snapshot.hpp"
#include "sim/territory/warm.hpp"

namespace extension {

class ZelkNet : public engine::RefCounted {
  ZELK_ENGINE_CLASS(ZelkNet, engine::RefCounted)

 public:
  ZelkNet() = default;
  // Says what the session had left to say on its way out (a sign-in whose
  // save was given up) before it goes.
  ~ZelkNet() override;
  ZelkNet(const ZelkNet&) = delete;
  ZelkNet& operator=(const ZelkNet&) = delete;

  // ---- native code only (not registered) ----

  // The record: session, settings, bodies, rulers, steering, events,
  // message cursor, clock anchor, villagers.
  bridge::Net& core() noexcept { return net_; }
  const bridge::Net& core() const noexcept { return net_; }
  // The session's map warmer (see `warm_map`); its jobs stop when this
  // object is freed.
  territory::Warmer& map_warmer() noexcept { return map_warmer_; }

  // ---- lib block (net.cpp) ----

  void set_trunks_on(bool on);
  void set_horse_on(bool on);
  void start(const std::string& server, const std::string& user, const std::string& password,
             const std::string& join_json, const std::string& new_world_json, const std::string& code);
  void set_token_file(const std::string& path);
  // Also prints the network thread's warnings (a kept sign-in that could
  // not be read or stored) to the engine's error output, and, once each,
  // why a job the session runs by itself ended without its result, as
  // "ZelkNet.update: " and the job and reason: "world build: ", "solids
  // build: " (the session's builds), "map tiles: ", "map roads: " (the
  // map's warming), then e.g. "out of memory". A failure that lasts is said
  // on the 1st, 2nd, 4th, 8th, ... failure of its job in a row only, with
  // the count ("... (failed 8 times in a row)"), and the job is started
  // again after a delay that grows to 4 s (common/retry.hpp).
  void update(double dt, float forward, float right, float yaw, int64_t buttons, bool crouch);
  engine::String phase() const;
  bool joined() const;
  engine::String session_id() const;
  int64_t pads_rev() const;
  // A new ZelkWorld sharing the session's generator; null without one.
  engine::Ref<ZelkWorld> land() const;
  int64_t seed() const;
  engine::Vector3 me() const;
  float me_yaw() const;
  engine::Vector3 me_velocity() const;
  void set_decks(const engine::PackedFloat64Array& d);
  void shove(double vx, double vz);
  void set_pace(double k);
  // Plans a route from the player (done when the call returns) and gives
  // what the planner found, one text each; empty without the session's
  // world, pilot or decoded state.
  engine::PackedStringArray plan_route(int64_t seed);
  engine::Dictionary route() const;
  engine::Dictionary me_state() const;
  engine::Dictionary warm_air(double x, double y, double z) const;
  void fall_taken();
  engine::Dictionary bodies() const;
  engine::Dictionary structures() const;
  engine::Array settlements() const;
  void send(const std::string& ty, const std::string& json);
  engine::Array messages();
  void record();
  // False, with the reason on the engine's error output, when nothing was
  // saved.
  bool save_record(const std::string& dir) const;
  engine::Dictionary stats() const;

  // ---- state block (net_state.cpp) ----

  engine::Variant state(const std::string& path) const;
  int64_t state_sig(const std::string& path) const;
  int64_t patches() const;
  engine::Variant table(const std::string& name) const;
  void set_teams(const engine::PackedStringArray& red, const engine::PackedStringArray& blue);
  void set_sides(const engine::PackedStringArray& owners, const engine::PackedInt32Array& colours);
  engine::Color ruler_color(const std::string& id) const;

  // ---- buildings block (net_buildings.cpp) ----

  engine::Dictionary buildings() const;
  double time_of_day() const;
  int64_t gen_version() const;
  engine::String rules() const;

  // ---- weather block (net_weather.cpp) ----

  double weather_clock() const;

  // ---- villagers_net block (net_villagers.cpp) ----

  // Advances the villagers near `camera` by dt (at most 0.1 s a step) and
  // answers how many are drawn; 0 without a session, a decoded state or a
  // world generator.
  int64_t villagers_step(double dt, engine::Vector3 camera);
  void villagers_off(bool off);
  // (villagers in all groups, villagers drawn after the last step).
  engine::Vector2i villagers_count() const;
  // {"settlement", "i", "x", "z"} of the nearest drawn villager of one of
  // `settlements` that a player at (x, z) facing `yaw` reaches with a weapon
  // of `range`; {} when none.
  engine::Dictionary villager_strikeable(double x, double z, double yaw, double range,
                                         const engine::PackedStringArray& settlements) const;

  // ---- map block (net_map.cpp) ----
  // Read-only queries over the replicated territory and the session's world;
  // the answers of the core's territory map (sim/territory/territory.hpp).

  engine::Vector2i map_world_to_hex(double x, double z) const;
  engine::Vector2 map_hex_to_world(int64_t q, int64_t r) const;
  engine::PackedVector2Array map_hex_corners(int64_t q, int64_t r, double scale) const;
  engine::Array map_hex_neighbors(int64_t q, int64_t r) const;
  engine::Dictionary map_tile(int64_t q, int64_t r) const;
  engine::Array map_claimable() const;
  engine::String map_attack_problem(int64_t q, int64_t r) const;
  engine::String map_realm() const;
  engine::Dictionary map_homes() const;
  engine::Array map_roads() const;
  engine::PackedVector3Array map_all_hexes() const;
  engine::Array map_trips(double x, double z) const;
  // Starts drawing the map base image of the session's world on a worker (a
  // job started earlier is stopped and its picture dropped); false without a
  // world or when no thread can start.
  bool map_base_start(int64_t px, const engine::PackedColorArray& palette, const engine::PackedFloat32Array& trees,
                      engine::Color water) const;
  // The finished picture once, as an RGBA8 Image of the size the job drew
  // (px is not needed to know it); nil before, while it runs and after. A
  // job that failed (memory that runs out, say) is said once on the
  // engine's error output as "ZelkNet.map_base_start: " and the reason, by
  // the take that notices it (a failure that lasts on its 1st, 2nd, 4th,
  // 8th, ... time in a row only, with the count); nil then, and the next
  // start draws again. A job stopped by a later start says nothing.
  engine::ImageRef map_base_take(int64_t px) const;

  // Called by `update` every frame with a session: keeps the map's caches
  // warm on workers of this object's own (the tiles of a new world, the
  // roads about once a second), so that the map calls find their answers
  // ready.
  void warm_map(double dt);

  // ---- settle block (net_settle.cpp) ----
  // Read-only tools of the settlement screens over the replicated state and
  // the session's world (sim/settle_view/settle.hpp).

  engine::Dictionary settle_found(double x, double z) const;
  engine::Dictionary settle_ghost(const std::string& kind, double px, double pz, int64_t rot, double fine) const;
  engine::Dictionary settle_dock_snap(double px, double pz, int64_t rot, double fine, int64_t reach) const;
  engine::String settle_wall(double gx, double gz, double angle, double len) const;
  bool settle_owns(double x, double z) const;
  engine::Dictionary settle_at(double x, double z) const;
  engine::PackedVector3Array settle_border() const;
  engine::Dictionary settle_tile(double x, double z) const;
  engine::Vector3 settle_income(const std::string& settlement) const;
  engine::Dictionary settle_simulate(engine::Vector3 store, double citizens, const engine::Dictionary& counts,
                                     double dt, double level, bool working) const;
  engine::Dictionary settle_levels(double level, double citizens, const engine::Dictionary& counts,
                                   double food) const;
  engine::String settle_level_short(double target, double level, double citizens, const engine::Dictionary& counts,
                                    double food) const;
  double settle_wall_cost(double len) const;

 private:
  // What `warm_map` remembers between frames: the world whose tiles it last
  // asked for (weak, so the map never keeps a world alive, and never taken
  // for another world that happens to reuse its address) and the seconds
  // since it last asked for the roads.
  struct MapWarmth {
    static constexpr double kRoadsEvery = 1.0;
    std::weak_ptr<const world::WorldGen> tiles_world;
    double since_roads = kRoadsEvery;
  };
  MapWarmth map_warmth_;
  // Its workers plan for this session alone: freeing the object asks them
  // to stop (without waiting), so that none runs on for seconds.
  territory::Warmer map_warmer_{territory::map_caches()};

 private:
  bridge::Net net_;
  // Reused by `bodies` so that its vectors keep their capacity.
  mutable bridge::BodiesSnapshot snapshot_;
};

}  // namespace extension
