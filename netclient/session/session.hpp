// The game session of one player on one server: what the network engine
// class creates when the scripts start playing and drives once per rendered
// frame. It owns the room connection with the replicated state, the local
// player's pilot, the world generator of the server's seed, the collision
// world (rocks, building solids, warm spots, bridge decks), the interpolated
// view of the other bodies, the queue of typed game messages, the watch
// that waits for a lost server and joins again, and the save of a fresh
// sign-in's token, which outlives the connection that signed in.
//
// Everything here runs on the engine's main thread and never waits: the
// network thread, the health threads and the world builder are reached only
// through channels polled without blocking. Planning an autopilot route is
// the one call that does its work before it returns. The
// clock, the health query and the way a connection is opened come in
// through `Seam`, so that tests run the 2-second, half-second, 100 ms and
// 120-second rules on a clock of their own and over channels of their own.
//
// The engine class reads the public fields directly (room, pilot, view,
// world, rocks, solids, fires, messages, counters) and sets `decks`.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/channel.hpp"
#include "common/retry.hpp"
#include "json/value.hpp"
#include "netclient/conn/connection.hpp"
#include "netclient/conn/restart.hpp"
#include "netclient/conn/room.hpp"
#include "netclient/http/tokens.hpp"
#include "netclient/pilot/autopilot.hpp"
#include "netclient/pilot/input.hpp"
#include "netclient/pilot/pilot.hpp"
#include "netclient/session/buildings.hpp"
#include "netclient/session/messages.hpp"
#include "netclient/session/solids_build.hpp"
#include "netclient/session/world_build.hpp"
#include "netclient/views/records.hpp"
#include "netclient/views/world.hpp"
#include "sim/walker/rocks.hpp"
#include "sim/walker/scene.hpp"
#include "sim/walker/solids.hpp"

namespace world {
class WorldGen;
}

namespace session {

using Instant = std::chrono::steady_clock::time_point;

// What the session needs of its host.
struct Seam {
  // Time for every timer of the session; the restart watch sleeps on it.
  std::shared_ptr<restart::Clock> clock;
  // One health query of the server (restart::health).
  std::function<std::optional<restart::Health>(const std::string& url, std::stop_token stop)> health;
  // Starts the network thread for a config (conn::Connection::open).
  std::function<conn::Connection(conn::Config config)> open;
  // Whether generators with a drainage model are built on a worker.
  bool world_worker = true;

  // The steady clock, the real health query, the real network thread.
  static Seam real();
  restart::Seam restart() const { return restart::Seam{clock, health}; }
};

// Close codes after which the session waits for the server and joins again.
bool lost_code(uint16_t code) noexcept;

class Session {
 public:
  // Pings go out this often while joined, at most one outstanding.
  static constexpr std::chrono::seconds kPingEvery{2};
  // Warm spots, building solids and pads are refreshed at most this often
  // (and at once after every full state).
  static constexpr std::chrono::milliseconds kRefreshEvery{500};
  // After a loss the session gives up once this long has passed without
  // getting back in.
  static constexpr std::chrono::seconds kGiveUp{120};
  // Waits before the next try after a failed rejoin: the first, doubling
  // up to the last.
  static constexpr std::chrono::milliseconds kFirstBackoff{500};
  static constexpr std::chrono::milliseconds kMaxBackoff{8000};
  // Server error texts kept (the newest).
  static constexpr std::size_t kMaxServerErrors = 4096;
  // Reasons of failed builds kept for the engine class (the newest).
  static constexpr std::size_t kMaxJobFailures = 16;

  // Starts the network thread with a copy of the config and returns the
  // session in phase Connecting("starting"). Every connection of the
  // session hands a fresh sign-in's token to the session's own keeper
  // (`Config::keeper`, over the config's): its save goes on across lost
  // rooms and rejoins until the token is written or the session ends (its
  // destructor gives up a save still waiting for another process's lock,
  // within milliseconds). The keeper's warnings join the room's.
  static Session connect(conn::Config config, Seam seam = Seam::real());

  // Not noexcept: moving the queues it holds may need memory.
  Session(Session&&) = default;
  Session& operator=(Session&&) = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() = default;

  // Ends the keeper of sign-ins now, before the session goes, so that what
  // it has to say on the way out can still be read: a save still waiting
  // for another process's lock is given up, and its "sign-in not kept:
  // can't lock ...: stopped while another save held it" joins the room's
  // warnings. A sign-in after this is saved at once, or not at all when
  // the lock is held.
  void end_keeper();

  // One frame: the network's events (states, game messages, errors; every
  // frame waiting is decoded, at most what the pump lets wait, and the view
  // is sampled once, at the latest state, and before a "self" or
  // "teleport"), the
  // restart watch, and while joined the ping, the refresh of warm spots,
  // solids and pads, the local player's own facts, its step (the
  // autopilot's input while a route is set, else `input`, else no input)
  // and its "move" message. dt is the frame time in seconds.
  void update(std::optional<pilot::InputFrame> input, float dt);

  // The drawable bodies interpolated to now, into `out` (emptied first).
  void bodies(std::vector<zelk::Body>& out) const;

  // Why the session is away, or empty: "connection lost: {error}" once it
  // gave up; "back in a moment (closed {code}, {seconds} s)" while it waits
  // for the server (whole seconds since the loss, truncated); "joining
  // again" while it joins again.
  std::string away() const;

  // The session's condition as one text: the away text when there is one,
  // else "connecting: {status}", "joining" (also while a joined session
  // still builds its world), "joined", "closed {code} {reason}" or
  // "failed: {error}".
  std::string phase_text() const;
  // The room is joined, the local player exists and no world is being
  // built.
  bool joined() const;

  // Median and 99th percentile of the kept round trips in milliseconds;
  // none without any.
  std::optional<std::pair<double, double>> ping_stats() const;

  // Plans an autopilot route from the local player around the nearest
  // settlement of the state (Autopilot::plan, done when the call returns)
  // and follows it from the next update on, in place of any earlier route.
  // The plan's texts, one line for each thing the planner found; none (and
  // the earlier route stays) without a world, a pilot or a decoded state.
  // `seed` seeds the route's random behaviour.
  std::optional<std::vector<std::string>> plan_route(int64_t seed);

  // Sends a typed game message on the room's connection, after those sent
  // before it; a null payload sends the type alone. The room counts it
  // first, whatever becomes of it (room::Room::send). Before the first join
  // it waits on the connection until the room socket opens. While joining
  // again it waits for the new room and goes out once that is joined,
  // before anything sent later. While there is no connection (waiting for
  // the server, given up, closed for good) it is dropped without notice:
  // what the player did while nothing could carry it is never played on
  // the server that comes back.
  void send(std::string_view type, json::Value payload);

  // The room: connection, phase, decoder, identity, counters, ping history
  // and recording.
  room::Room room;
  // The local player's movement; absent until its own body is first
  // sampled, then kept for the session's life.
  std::optional<pilot::Pilot> pilot;
  // The server's boot value noted at the latest full state.
  std::optional<restart::Boot> boot;
  // The running restart watch.
  std::optional<restart::Watch> watch;
  // The session's own settings; they take the signed-in token and, when
  // joining again, the world.
  conn::Config config;
  // Interpolated bodies and the local player's sampled position.
  zelk::World view;
  // The collision world. Replaced, never changed in place, so that a
  // worker holding the previous one may go on reading it. Solids that need
  // more than a few new base heights are built on a worker; the previous
  // ones serve until they arrive.
  std::shared_ptr<const walker::Solids> solids;
  std::shared_ptr<walker::Rocks> rocks;
  std::vector<walker::Fire> fires;
  // Road and bridge decks, set by the engine class.
  std::vector<walker::Deck> decks;
  // Typed game messages received, newest 4096 kept (and no more than the
  // queue's bound of memory).
  MessageQueue messages;
  // "{code} {message}" per error frame of the server, newest kMaxServerErrors.
  std::deque<std::string> server_errors;
  // Why a build ended without its result, one text each ("world build: out
  // of memory", "solids build: ..."), newest kMaxJobFailures, for the
  // engine's error output: the engine class takes them. Failures of each
  // build are counted in a row (common/retry.hpp): only the 1st, 2nd, 4th,
  // 8th, ... gives a text, with the count after the first ("world build:
  // out of memory (failed 8 times in a row)"). A failed world build is
  // started again (on a worker when one can be had) at the next update
  // after a first failure, and after a delay that grows to 4 s after more,
  // until the world comes; the session reads as joining meanwhile, and a
  // full state without a seed ends the wait. Failed solids are built again
  // at a refresh, once their delay allows, the previous ones serving
  // meanwhile. A build that arrives ends its run of failures.
  std::deque<std::string> job_failures;
  // Set when the session gave up waiting for the server; it stays so.
  std::optional<std::string> gave_up;
  // The route being followed.
  std::optional<pilot::Autopilot> autopilot;
  Instant started;
  std::optional<Instant> last_refresh;
  std::optional<Instant> first_state;  // arrival of the first full state
  std::optional<Instant> last_ping;
  // Base heights of the buildings, remembered per building record.
  zelk::BaseHeights bases;
  // The generator of `world_key`; none while it is being built.
  std::shared_ptr<world::WorldGen> world;
  double gen_ms = 0;  // the latest generator build, milliseconds
  uint64_t buildings_hash = 0;
  uint64_t pads_hash = 0;
  uint64_t pads_rev = 0;  // times the session replaced the generator's pads
  std::optional<WorldKey> world_key;
  uint32_t rejoins = 0;
  // A reconnection is under way and the player's position has not been
  // taken from the new state yet.
  bool rejoining = false;

  // The loss being waited out: the close code of the latest failure and
  // when the first one happened.
  struct Loss {
    uint16_t code = 0;
    Instant since;
  };
  std::optional<Loss> loss;
  // Rejoins that failed since the loss began.
  uint32_t failed_rejoins = 0;

 private:
  Session(room::Room r, conn::Config c, Seam s, Instant now, tokens::Keeper keeper,
          std::shared_ptr<common::Channel<std::string>> keeper_warnings);

  void on_state(Instant at, bool full);
  // Starts the world the decoded state names when it is not the one held
  // (forgets the key when it names none).
  void note_world();
  void sample(Instant at);
  void sample_pending();
  void on_message(std::string& type, wire::Packed& payload);
  void handle(const std::string& type, const json::Value& payload);
  void queue_batch(const wire::Packed& payload);
  void take_world();
  void take_solids();
  // Counts a failure of a build in `retry` and notes it when it is one to
  // tell.
  void note_failure(std::string_view job, std::string_view why, common::Retry& retry) noexcept;
  void start_world(WorldKey key);
  void launch_world();
  // The generator of `world_key` is being built, or waits to be built again.
  bool building_world() const noexcept { return world_build_.has_value() || (world_key && !world); }
  void restart_logic(Instant now);
  // Starts the watch; one that cannot be had is tried again shortly.
  void start_watch(uint16_t code, Instant now);
  void reconnect(Instant now);
  void take_keeper_warnings();
  void refresh();
  void step(std::optional<pilot::InputFrame> input, float dt, Instant now);
  walker::Scene scene() const;

  Seam seam_;
  // What this update may still decode of the messages it handles.
  ReadBudget budget_;
  // The arrival of the latest patch not yet sampled into the view.
  std::optional<Instant> pending_sample_;
  // A full state came whose world has not been looked at yet.
  bool world_due_ = false;
  std::optional<WorldBuild> world_build_;
  // Solids whose new base heights are sampled on a worker.
  std::optional<SolidsBuild> solids_build_;
  // The runs of failed world and solids builds, on the session's clock.
  common::Retry world_retry_;
  common::Retry solids_retry_;
  // The token the scripts gave, to fall back to when a rejoin fails.
  std::optional<std::string> given_token_;
  // When to start the next watch after a failed rejoin.
  std::optional<Instant> retry_at_;
  // Saves the fresh tokens of the session's sign-ins, whichever connection
  // signed in; its warnings wait here until the next update takes them.
  std::shared_ptr<common::Channel<std::string>> keeper_warnings_;
  tokens::Keeper keeper_;
};

}  // namespace session
