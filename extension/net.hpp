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
// block), net_state.cpp, net_buildings.cpp and net_weather.cpp. Main thread
// only.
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
#include <string>

#include "engine/math_types.hpp"
#include "engine/object.hpp"
#include "engine/packed.hpp"
#include "engine/variant.hpp"
#include "extension/world.hpp"
#include "netclient/bridge/net.hpp"
#include "netclient/bridge/snapshot.hpp"

namespace extension {

class ZelkNet : public engine::RefCounted {
  ZELK_ENGINE_CLASS(ZelkNet, engine::RefCounted)

 public:
  // ---- native code only (not registered) ----

  // The record: session, settings, bodies, rulers, steering, events,
  // message cursor, clock anchor, villagers.
  bridge::Net& core() noexcept { return net_; }
  const bridge::Net& core() const noexcept { return net_; }

  // ---- lib block (net.cpp) ----

  void set_trunks_on(bool on);
  void set_horse_on(bool on);
  void start(const std::string& server, const std::string& user, const std::string& password,
             const std::string& join_json, const std::string& new_world_json, const std::string& code);
  void set_token_file(const std::string& path);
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
  // Starts planning a route on a worker: the plan is not known yet when the
  // call returns, so the array is empty; `route` reports the plan ("planned",
  // and its findings under "texts") once it has arrived, a few frames later.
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

  // ---- villagers_net, map and settle blocks: declared here as they land ----

 private:
  bridge::Net net_;
  // Reused by `bodies` so that its vectors keep their capacity.
  mutable bridge::BodiesSnapshot snapshot_;
};

}  // namespace extension
