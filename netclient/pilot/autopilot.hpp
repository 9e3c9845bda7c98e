// The autopilot: plans a test tour over the terrain (around the nearest
// settlement, out across deep water and back, up against a cliff, and back
// to the settlement) and walks the local player along it without anyone at
// the controls, behaving like a restless player (random strafing, running,
// jumping and crouching) and sidestepping when it is stuck. It exercises the
// walker's movement prediction on real terrain; its findings and counters
// are reported to the scripts.
//
// Headings use the platform's sine, cosine and atan2 (the server never sees
// a plan), so plans may differ between platforms; on one platform the same
// seed, position, terrain and settlements always give the same plan, and the
// same frame times and walker states the same frames.
//
// Both planning and steering run on the calling thread (the engine's main
// thread) and are done when the call returns: a plan, with its findings, is
// there at once, and a sidestep's heading is chosen in the frame in which
// the sidestep begins. An Autopilot is used by one thread at a time.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "netclient/pilot/input.hpp"
#include "sim/walker/place.hpp"
#include "sim/walker/walker.hpp"

namespace world {
class WorldGen;
}

namespace pilot {

// What a leg of the route is for.
enum class Leg : uint8_t { Settlement, Water, Slope, Cliff, Back };
// "settlement", "water", "slope", "cliff" or "back".
std::string_view label(Leg leg);

struct Waypoint {
  Leg leg = Leg::Settlement;
  double x = 0, z = 0;
  std::string_view label() const { return pilot::label(leg); }
};

// A settlement position to plan around.
struct Target {
  double x = 0, z = 0;
};

class Autopilot {
 public:
  // The cliff search gives up a trial walk, and a cliff leg is left as
  // stuck, once the walker has been held back by steep ground this often.
  static constexpr uint32_t kHeldLimit = 30;

  // Plans a tour from the player's position (x, z) over `world`'s terrain
  // around the settlement nearest to it (targets with a coordinate that is
  // not finite are left out). The cliff search proves its candidates with
  // trial walkers that see the terrain, water and rivers only. `seed` seeds
  // the random behaviour. The ring searches are shared out to `threads`
  // threads (0: one per available processor) that end before the call
  // returns; the plan does not depend on their number.
  static Autopilot plan(const world::WorldGen& world, std::span<const Target> targets, int64_t seed, double x,
                        double z, unsigned threads = 0);
  // The same over any place: its height and water answer the terrain
  // questions, and the trial walkers step on it. With more than one thread
  // the place is read from all of them at once.
  static Autopilot plan(const ::walker::Place& ground, std::span<const Target> targets, int64_t seed, double x,
                        double z, unsigned threads = 1);

  // One frame of input steering `me` (the local walker) along the route over
  // `place` (the session's own walker world), after dt seconds (a frame time
  // that is negative or not finite counts as 0). Once the route is done:
  // standing still, facing where the walker faces. A sidestep that begins
  // in this frame tries its 16 headings (42 walker steps each over `place`)
  // before the frame is returned.
  InputFrame input(const ::walker::Walker& me, const ::walker::Place& place, double dt);

  // The label of the current waypoint; empty once the route is done.
  std::string_view leg() const;
  bool done() const { return index >= waypoints.size(); }

  // The next number of the random stream, in [0, 1).
  double draw();

  // The plan.
  std::vector<Waypoint> waypoints;
  std::vector<std::string> texts;  // what the planner found, in order

  // Following it.
  size_t index = 0;  // current leg; the route is done when it equals the number of waypoints
  uint64_t rng = 0;  // state of the random stream
  double strafe = 0;    // sideways input while strafing, else 0
  double reroll = 0;    // seconds until strafe and run are drawn again
  double crouch_in = 4; // seconds until the next crouch press
  double jump_in = 1;   // seconds until the next jump press
  double best = std::numeric_limits<double>::infinity();  // nearest distance reached to the waypoint
  double stall = 0;     // seconds since `best` last improved by more than 1
  double anchor_x = 0, anchor_z = 0;  // where the player last moved more than 0.5
  double still = 0;     // seconds spent within 0.5 of the anchor
  double dodge = 0;     // seconds left in the current sidestep
  double dodge_yaw = 0; // heading of the current sidestep
  double secs = 0;      // frame times summed
  uint32_t leg_sidesteps = 0, sidesteps = 0;
  uint32_t skipped = 0;  // waypoints given up after 8 seconds without progress
  bool run = false;
  bool cliff_watch = false;     // the held-step count was noted on this cliff leg
  uint32_t cliff_start = 0;     // the walker's held-step count when the cliff leg began

 private:
  void sidestep(const ::walker::Walker& me, const ::walker::Place& place, double wx, double wz);
};

}  // namespace pilot
