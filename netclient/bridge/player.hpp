// The local player as the scripts read and nudge it: the drawn position,
// heading and velocity of the predicted walker, its stance and water, glide
// and riding state, its last fall, the warm air above fires, the autopilot's
// progress; and the controls (a shove, a pace, the bridge decks, the fall
// acknowledged). Each reads or writes a few fields of the session, its pilot
// or its autopilot and answers a neutral value while they do not exist.
//
// Units: world units, y up; radians; seconds. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "netclient/bridge/net.hpp"

namespace bridge {

// The heading drawn for the walker: the hull's while boating, else the
// horse's while riding, else its own, narrowed to 32 bits.
float drawn_yaw(const walker::Walker& w) noexcept;

// The pilot's drawn position; (0, 0, 0) without a session or a pilot.
std::array<float, 3> me(const Net& net);
// drawn_yaw of the pilot's walker; 0 without one.
float me_yaw(const Net& net);
// The walker's velocity narrowed to 32 bits; (0, 0, 0) without one.
std::array<float, 3> me_velocity(const Net& net);

// Replaces the session's bridge decks by the records of seven values (x0,
// z0, x1, z1, y0, y1, arch) cut from `flat`; a trailing incomplete record
// is ignored. Nothing without a session.
void set_decks(Net& net, std::span<const double> flat);
// Adds to the walker's push velocity, each axis on its own; an axis whose
// push would stop being finite (a NaN or infinite argument, or a sum that
// overflows) keeps its push as it was, since a push that is not finite would
// carry the player to a position that is not a number, or pin it to the
// world's edge, for good.
void shove(Net& net, double vx, double vz);
// The pace a speed factor becomes: 1 when not finite, else within 0..2.
double clamp_pace(double k) noexcept;
void set_pace(Net& net, double k);
// The walker's fall record set back to "no fall yet".
void fall_taken(Net& net);

// Plans an autopilot route from the walker (Session::plan_route) and gives
// the plan's texts; empty when the session lacks a world, a pilot or a
// decoded state (the current route then stays), and without a session.
std::vector<std::string> plan_route(Net& net, int64_t seed);

struct RouteView {
  bool planned = false;  // a route exists
  bool done = false;
  uint64_t at = 0;       // the current leg, at most `of`
  uint64_t of = 0;       // waypoints
  uint64_t skipped = 0;
  uint64_t sidesteps = 0;
  std::string leg;       // the current waypoint's label; empty when done or none
  double secs = 0;       // frame times given to the autopilot
};
RouteView route(const Net& net);

struct Fall {
  double ago = 0;  // walker clock minus the fall's time, seconds
  double x = 0, z = 0, dx = 0, dz = 0;
};

// The walker's state, in the order the scripts get it.
struct MeStateView {
  bool swimming = false;
  double shallows = 0;
  bool wet = false, wading = false, crouching = false, on_ground = false, climbing = false, gliding = false,
       boating = false, scrambling = false;
  double speed = 0;  // horizontal
  double hull_yaw = 0;
  double water = 0;
  bool paddle_intent = false;
  double stroke_phase = 0, stroke_side = 0;
  double glide_bank = 0, lift = 0;
  bool riding = false;
  double mount_yaw = 0;
  Fall fall;
};
// None without a session or a pilot.
std::optional<MeStateView> me_state(const Net& net);

struct WarmAir {
  double lift = 0;     // 0 when no fire is in reach
  uint64_t fires = 0;  // every fire of the session, in reach or not
};
WarmAir warm_air(const Net& net, double x, double y, double z);

}  // namespace bridge
