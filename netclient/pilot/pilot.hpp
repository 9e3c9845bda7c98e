// The local player's pilot: moves the player between server states by
// stepping its walker at a fixed 1/60 s from the frame input, feeds the
// walker the player's own replicated facts (class, horse bond, mounted,
// dead, stamina, inventory), keeps the canoe paddling rhythm, counts time
// spent swimming, boating, in the air and crouching, and builds the
// throttled "move" message that tells the server where the player is.
//
// Client-side prediction: nothing here has to agree bit for bit with the
// server. Owned and driven by the game session on the engine's main thread:
// once per frame `advance`, then `move_message`. Not thread-safe.
//
// Units: world units, y up; yaws in radians (yaw a faces (-sin a, -cos a)).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "json/value.hpp"
#include "netclient/pilot/input.hpp"
#include "sim/walker/place.hpp"
#include "sim/walker/walker.hpp"

namespace pilot {

// A drawing position, narrowed for the renderer.
struct Vec3f {
  float x = 0, y = 0, z = 0;
};

// The pilot's counters as the session's statistics report them.
struct Stats {
  uint32_t moves = 0;          // move messages built
  uint32_t teleports = 0;      // server teleports
  uint32_t moves_clamped = 0;  // move messages whose height was clamped
  uint32_t snapbacks = 0;      // teleports of less than 25 units
  double swim_s = 0, boat_s = 0, air_s = 0, crouch_s = 0;  // seconds
  double walked_m = 0;     // distance walked on the ground, world units
  uint32_t pushes = 0;     // steps in which collisions moved the player
  uint32_t held_steps = 0; // steps held back by steep ground
};

class Pilot {
 public:
  using Clock = std::chrono::steady_clock;

  // The fixed step, and the most simulated time one frame may add (a longer
  // frame, a hitch or a NaN frame time, counts as this much).
  static constexpr double kStep = 1.0 / 60.0;
  static constexpr float kMaxFrame = 0.25f;
  // At most one move message per this interval (the game data's
  // MOVE_SEND_INTERVAL_MS).
  static constexpr std::chrono::milliseconds kMoveInterval{100};
  // Move messages go out only when the position moved by at least this much
  // (sum of the absolute changes of x, y and z) or the yaw turned by at least
  // kMinTurn, or the crouch, glide or climb flag changed.
  static constexpr double kMinMove = 0.02;
  static constexpr double kMinTurn = 0.01;
  // Height allowance of a move message above ground or water while not
  // gliding (gliding allows survival GLIDE.ceiling).
  static constexpr double kWalkCeiling = 30;
  // A teleport shorter than this is counted as a snap-back.
  static constexpr double kSnapback = 25;

  // A pilot for a player at (x, y, z) facing yaw.
  Pilot(double x, double y, double z, double yaw);

  // The player's own facts. The session writes dead, riding, scout, bond,
  // mount_yaw and fighter from the replicated player record every frame;
  // stamina, canoe and glider come from "self" messages (on_self); pace from
  // the engine side (1: normal speed).
  std::optional<double> mount_yaw;  // the horse's heading as the server reports it
  double stamina = 100;
  double bond = 0;  // bond with the player's horse, 0..100
  double pace = 1;  // extra speed factor
  bool canoe = false, glider = false;  // the inventory holds one
  bool dead = false, riding = false, scout = false, fighter = false;

  // The predicted body. The engine side may push it (shove) and reset its
  // fall record; the session teleports it through `teleport` and `rejoin_at`.
  ::walker::Walker walker;

  // Steps the walker through the simulated time of one frame of dt seconds
  // (negative counts as 0, NaN and more than kMaxFrame as kMaxFrame; what is
  // left under one step carries over) and returns the drawing position.
  Vec3f advance(const InputFrame& input, const ::walker::Place& place, float dt);
  // The drawing position: the walker between its positions before and after
  // the latest step, by the share of a step accumulated since.
  Vec3f drawn() const;

  // The "move" payload when one is due at `now`, else none: never while
  // dead; at most one per kMoveInterval; only after a change (see kMinMove).
  // ground and water are the terrain height and water level under the
  // walker; they bound the sent height. A sent message is counted.
  std::optional<json::Value> move_message(Clock::time_point now, double ground, double water);

  // Applies a "self" message: "stamina" when it is a number; with an
  // "inventory", whether it holds a "canoe" and a "glider" (numbers above 0).
  void on_self(const json::Value& payload);

  // The server moved the player: counts a teleport (and a snap-back when it
  // is shorter than kSnapback horizontally), puts the walker there (lifted to
  // the ground, at rest; a finite yaw turns it) and draws it there at once.
  void teleport(const ::walker::Place& place, double x, double y, double z, std::optional<double> yaw);
  // After a reconnection: the walker at the server's position at rest, drawn
  // there at once, buttons forgotten, and the next move message unthrottled.
  // The yaw does not change.
  void rejoin_at(double x, double y, double z);

  Stats stats() const;
  double stroke_phase() const { return stroke_phase_; }  // 0..1 through a paddle cycle
  double stroke_side() const { return stroke_side_; }    // -1 or 1; 0 before the first step
  double pending() const { return acc_; }                // simulated seconds not yet stepped

 private:
  void step(const InputFrame& input, const ::walker::Place& place);
  void paddle();
  void turn_side();

  std::optional<Clock::time_point> last_sent_;
  double stroke_phase_ = 0, stroke_side_ = 0;
  ::walker::Vec3 prev_;
  double acc_ = 0;
  ::walker::Vec3 sent_pos_;
  double sent_yaw_;
  double swim_s_ = 0, boat_s_ = 0, air_s_ = 0, crouch_s_ = 0;
  uint32_t teleports_ = 0, snapbacks_ = 0, moves_ = 0, moves_clamped_ = 0;
  bool stroke_ = false;
  bool sent_crouch_ = false, sent_glide_ = false, sent_climb_ = false;
  uint8_t held_ = 0, pressed_ = 0;
};

}  // namespace pilot
