// Following the planned tour frame by frame: progress and time-outs, the
// head-on cliff leg, stuck detection with sidesteps, and the restless
// player's random strafing, running, crouching and jumping.
#include "netclient/pilot/autopilot.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace pilot {
namespace {

constexpr double kTau = 2 * std::numbers::pi;
constexpr double kStep = 1.0 / 60.0;

constexpr double kArrive = 3;    // a waypoint this close is reached
constexpr double kProgress = 1;  // progress counts when the distance drops by more than this
constexpr double kTimeout = 8;   // seconds without progress before a waypoint is given up
constexpr double kBudge = 0.5;   // moving less than this from the anchor is standing still
constexpr double kStuck = 1;     // seconds standing still before a sidestep
// Sidestep trials: 16 headings, each walked for 0.7 s; one that ends at
// least kTrialGain from the start counts.
constexpr int kHeadings = 16;
constexpr int kTrialSteps = 42;
constexpr double kTrialGain = 1;

// Facing (x, z) from (fx, fz).
double heading(double fx, double fz, double x, double z) { return std::atan2(-(x - fx), -(z - fz)); }

InputFrame frame(double forward, double right, double yaw, uint8_t buttons) {
  return {static_cast<float>(forward), static_cast<float>(right), static_cast<float>(yaw), buttons};
}

// The sidestep heading: of 16 headings from `base` round the circle, the one
// whose trial walk ends nearest (wx, wz) among those that get at least
// kTrialGain away from the start (the earlier one of two equally near);
// `base` when none does. On this thread: shared out, the trial walks
// contend for the locks of the collision world's caches and gain nothing.
double choose_heading(const ::walker::Walker& me, const ::walker::Place& place, double base, double wx, double wz) {
  double chosen = base;
  double nearest = std::numeric_limits<double>::infinity();
  bool any = false;
  ::walker::Input in;
  in.forward = 1;
  for (int j = 0; j < kHeadings; ++j) {
    in.yaw = j * 0.0625 * kTau + base;
    ::walker::Walker trial = me;
    for (int i = 0; i < kTrialSteps; ++i) trial.update(in, place, kStep);
    const double mx = trial.pos.x - me.pos.x, mz = trial.pos.z - me.pos.z;
    if (!(std::sqrt(mx * mx + mz * mz) >= kTrialGain)) continue;
    const double ex = wx - trial.pos.x, ez = wz - trial.pos.z;
    const double d = std::sqrt(ex * ex + ez * ez);
    if (!any || d < nearest) {
      any = true;
      nearest = d;
      chosen = in.yaw;
    }
  }
  return chosen;
}

}  // namespace

std::string_view Autopilot::leg() const { return done() ? std::string_view() : waypoints[index].label(); }

double Autopilot::draw() {
  rng = rng * 6364136223846793005u + 1442695040888963407u;
  return static_cast<double>(rng >> 11) * 0x1p-53;
}

InputFrame Autopilot::input(const ::walker::Walker& me, const ::walker::Place& place, double dt) {
  // A frame time that is not a number would stop every timer for good.
  if (!(dt >= 0) || !std::isfinite(dt)) dt = 0;
  secs += dt;
  if (done()) return frame(0, 0, me.yaw, 0);

  const Waypoint w = waypoints[index];
  const double dx = w.x - me.pos.x, dz = w.z - me.pos.z;
  const double dist = std::sqrt(dx * dx + dz * dz);

  bool timed_out = false;
  if (dist < best - kProgress) {
    best = dist;
    stall = 0;
  } else {
    stall += dt;
    timed_out = stall > kTimeout;
  }

  const bool cliff = w.leg == Leg::Cliff;
  bool stuck = false;
  if (cliff) {
    if (!cliff_watch) {
      cliff_watch = true;
      cliff_start = me.held_steps;
    }
    stuck = me.held_steps >= cliff_start && me.held_steps - cliff_start >= kHeldLimit;
  }

  const bool arrived = dist < kArrive;
  if (arrived || timed_out || stuck) {
    if (timed_out && !arrived && !stuck) ++skipped;
    ++index;
    best = std::numeric_limits<double>::infinity();
    stall = 0;
    dodge = 0;
    leg_sidesteps = 0;
    cliff_watch = false;
  }
  // The rest of this frame still steers by w.
  const double toward = heading(me.pos.x, me.pos.z, w.x, w.z);

  if (cliff && !stuck) {
    // Walked head-on, so that the walker meets the steep ground.
    anchor_x = me.pos.x;
    anchor_z = me.pos.z;
    still = 0;
    return frame(1, 0, toward, 0);
  }

  // Stuck detection.
  const double ax = me.pos.x - anchor_x, az = me.pos.z - anchor_z;
  if (std::sqrt(ax * ax + az * az) > kBudge) {
    anchor_x = me.pos.x;
    anchor_z = me.pos.z;
    still = 0;
    dodge -= dt;
  } else {
    still += dt;
    dodge -= dt;
    if (still > kStuck && dodge <= 0) sidestep(me, place, w.x, w.z);
  }

  // The restless player.
  reroll -= dt;
  if (reroll <= 0) {
    const double u1 = draw(), u2 = draw(), u3 = draw();
    reroll = u1 * 4 + 1;
    run = u2 < 0.6;
    strafe = u3 < 0.25 ? 2 * draw() - 1 : 0;
  }
  uint8_t buttons = run ? kRun : 0;
  crouch_in -= dt;
  if (crouch_in <= 0) {
    crouch_in = draw() * 8 + 2;
    buttons |= kCrouch;
  }
  jump_in -= dt;
  if (jump_in <= 0) {
    jump_in = draw() * 3 + 0.5;
    buttons |= kJump;
  }

  const double u = draw();
  if (dodge > 0) return frame(1, 0, dodge_yaw, static_cast<uint8_t>(buttons & ~kCrouch));
  return frame(1, strafe, toward + (u - 0.5) * 0.2, buttons);
}

void Autopilot::sidestep(const ::walker::Walker& me, const ::walker::Place& place, double wx, double wz) {
  ++leg_sidesteps;
  ++sidesteps;
  still = 0;
  // Longer sidesteps as a leg keeps getting stuck: 1.2 to 1.8 s for the
  // first, 2.4 to 3.0 s from the fourth on.
  const double k = leg_sidesteps < 4 ? leg_sidesteps : 4;
  dodge = draw() * 0.6 + k * 0.4 + 0.8;
  const double base = draw() * kTau;
  dodge_yaw = choose_heading(me, place, base, wx, wz);
}

}  // namespace pilot
