// The network engine class without the engine: what `ZelkNet` holds for the
// scripts (the session, the settings of the next start, the drawable bodies
// of the frame, realm rulers, animal steering, the swing and bow-draw events
// of the frame, the cursor into the game-message queue, the world clock's
// anchor and the villagers) and the frame step that drives it all. The
// engine class converts engine values, calls this, and packs the results.
//
// Main thread only; nothing here blocks (a session dropped lets go of its
// network thread without waiting for it). Dropping the record drops the
// session and so ends its connection.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "netclient/conn/connection.hpp"
#include "netclient/pilot/input.hpp"
#include "netclient/session/session.hpp"
#include "netclient/state/clock.hpp"
#include "netclient/views/rulers.hpp"
#include "netclient/views/steer.hpp"
#include "netclient/views/world.hpp"
#include "netclient/villagers/villagers_net.hpp"
#include "sim/trunks/trunks.hpp"

namespace bridge {

// The six texts of `start`, as the scripts give them.
struct StartTexts {
  std::string server, user, password;
  std::string join_json;       // join options; "room" names the room
  std::string new_world_json;  // a JSON object asks for a new world
  std::string code;            // an existing world's code; empty for none
};

// The session settings of `start`: the server, user and password as given;
// the room from the join options' "room" text ("world" when it is missing or
// not a text; the member is removed whatever its type); join options that
// are not valid JSON become {}; a new world only for a JSON object; the code
// and the kept-token file only when not empty; no token.
conn::Config make_config(const StartTexts& texts, std::string_view token_file);

// One frame of the scripts' input.
struct FrameInput {
  double dt = 0;  // seconds
  float forward = 0, right = 0, yaw = 0;
  int64_t buttons = 0;
  bool crouch = false;
};

// The session's input frame: the low 8 bits of the buttons, with the crouch
// bit (0x10) set when crouch is held.
pilot::InputFrame input_frame(const FrameInput& in) noexcept;

// The height of the walking body against tree trunks: a rider sits higher.
inline constexpr double kRiderTrunkHeight = 2.5999999999999996;  // bits 0x4004CCCCCCCCCCCC
inline constexpr double kWalkerTrunkHeight = 1.65;

// What the rocks of the session's collision world take from the trunk set
// the scatter streamer published: the set only while trunk collisions are on
// and it was built for the seed of the session's world generator.
struct TrunkHandOver {
  std::shared_ptr<const trunks::Trunks> set;  // null clears the trunks
  double height = kWalkerTrunkHeight;
};
TrunkHandOver trunk_hand_over(std::shared_ptr<const trunks::Trunks> published, const world::WorldGen* world,
                              bool trunks_on, bool riding);

class Net {
 public:
  // Makes the session's host services; the real ones unless a test gives
  // its own.
  using SeamMaker = std::function<session::Seam()>;

  Net() = default;
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // Connects a new session with the settings of `texts` and the kept-token
  // file, then drops the previous one: one in its room leaves it, one still
  // on its way there (looking up, connecting, signing in) is stopped.
  // The message cursor starts again with the new session's queue.
  void start(const StartTexts& texts);

  // One frame (see the top of net.cpp for the order): nothing without a
  // session. `published` is the trunk set the scatter streamer published
  // last (null when none).
  void update(const FrameInput& in, std::shared_ptr<const trunks::Trunks> published);

  // "idle" without a session; else the session's phase text.
  std::string phase() const;
  // A session whose room is joined, with a pilot and a built world.
  bool joined() const;
  std::string session_id() const;
  uint64_t pads_rev() const;
  // The current world's seed and generation version; 0 without one.
  uint32_t seed() const;
  uint8_t gen_version() const;
  // The session's world generator, shared; null without one.
  std::shared_ptr<const world::WorldGen> world() const;
  // The session's decoded state; null without a session or before the join
  // handshake.
  const schema::Decoder* decoder() const;

  // The weather clock of the state's root ("weatherClock"); -1 without a
  // session, a decoded state or a number there.
  double weather_clock() const;
  // The day fraction at `now` (state::Clock); -1 as there.
  double time_of_day(state::Clock::Instant now) const;

  // Game messages: `send` parses the JSON text (anything but valid JSON is
  // the null payload, which sends the type alone); `take_messages` hands out
  // every queued message as (type, compact JSON text), oldest first, and
  // empties the queue: to `out` one at a time, each payload released once
  // its text is made (a message whose text cannot be had in memory is
  // dropped with a warning), or all at once.
  void send(std::string_view type, std::string_view json_text);
  void take_messages(const std::function<void(std::string&& type, std::string&& text)>& out);
  std::vector<std::pair<std::string, std::string>> take_messages();
  // Switches on the recording of room frames in the session's current room
  // (up to state::Recording::kMaxBytes of them); a recording under way goes
  // on.
  void record();
  // Writes the recording and the decoded state into `dir`. Errors: "no
  // session", "nothing recorded (record was not called)", "no decoded state
  // yet", and those of state::save_record.
  std::expected<void, std::string> save_record(std::string_view dir) const;
  // The network thread's warnings since the last call (the kept sign-in
  // not read or not stored), oldest first, then the recording's (full:
  // later frames not recorded), then the game-message queue's (messages
  // dropped or not read), for the engine's error output.
  std::vector<std::string> take_warnings();
  // The warnings of the session that the last `start` replaced, said on
  // its way out (a sign-in whose save was given up); take_warnings answers
  // them first.
  std::vector<std::string> parting_warnings;

  // Settings and views, as the engine class's record holds them.
  // Held by pointer: replacing it moves no session (a session's move may
  // need memory, and the replacing must not fail half way).
  std::unique_ptr<session::Session> session;
  std::string token_file;  // for the next start; empty for none
  bool trunks_on = true;   // tree-trunk collisions for the local player
  bool horse_on = true;    // the walker's mount collisions
  std::vector<zelk::Body> bodies;  // refilled by every update with a session
  zelk::Rulers rulers;
  zelk::AnimalSteer steer;
  std::vector<std::string> swings;  // ids of the last update's "swingAnim"
  std::vector<std::string> draws;   // ids of the last update's "bowDrawAnim" with "on"
  // The number of the next game message the update has not looked at yet:
  // a sequence number, not a position, so that messages pushed out of a
  // full queue shift nothing and every new one is seen once.
  uint64_t seen = 0;
  mutable state::Clock clock;  // the anchor of time_of_day
  villagers_net::VillagersNet villagers;

  // Host services for the sessions started from now on (tests).
  SeamMaker seam = [] { return session::Seam::real(); };

 private:
  void pick_messages();
};

}  // namespace bridge
