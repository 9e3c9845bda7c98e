// The walker's step, in the order its stages depend on each other: input,
// water state, speed, target velocity, the movement model, ladders, vertical
// velocity, collisions, steep ground, water edges and height.
#include <algorithm>
#include <cmath>

#include "sim/walker/step.hpp"

namespace walker {

using detail::clamp;
using detail::ground_at;

// Advances the player by one time step. update samples the place at the start position, settles
// the water mode and speed, lets one movement model set the horizontal velocity, then moves,
// collides and corrects the position before fixing the height. Step holds the start values that
// later stages measure against and return to when a move is refused. Mode flags, timers and
// velocity persist between steps, so on_ground still holds the previous step's result until the
// vertical stage, and changing the order of stages changes what they read.
Walker::Walker(double x, double y, double z, double yaw_)
    : pos{x, y, z}, yaw(yaw_), mount_yaw(yaw_), wade_limit(k().wade_depth), hull_yaw(yaw_) {}

void Walker::teleport(const Place& place, double x, double y, double z, std::optional<double> new_yaw) {
  const double h = place.height(x, z);
  double ny = y;
  // The negated comparison also replaces a NaN y with the terrain height, while a NaN terrain
  // height leaves y as given.
  if (!std::isnan(h) && !(y >= h)) ny = h;
  pos = {x, ny, z};
  vel = {0, 0, 0};
  if (new_yaw && std::isfinite(*new_yaw)) {
    yaw = *new_yaw;
    mount_yaw = *new_yaw;
  }
}

// With NaN water both limits come from the ground: ground 10 and allowance 5 give 8.05 to 14.95,
// so a y of 20 is sent as 14.95. A NaN y fails both comparisons and yields the lower limit.
double sendable_y(double y, double ground, double water, double allowance) {
  const K& kk = k();
  const double swim_line = water + kk.swim_depth;
  const double low_base = std::isnan(swim_line) ? ground : (swim_line < ground ? swim_line : ground);
  const double lo = (low_base - 2) + 0.05;
  const double high_base = std::isnan(water) ? ground : (water > ground ? water : ground);
  const double hi = (high_base + allowance) - 0.05;
  if (y > hi) return hi;
  return lo < y ? y : lo;
}

void Walker::update(const Input& in, const Place& place, double dt) {
  const K& kk = k();
  auto ground = [&place](double x, double z) { return ground_at(place, x, z); };

  // 1. Input.
  Step s{kk, pos.x, pos.y, pos.z, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  clock += dt;
  if (std::isfinite(in.yaw)) yaw = in.yaw;
  const double right = std::isfinite(in.right) ? in.right : 0;
  const double forward = std::isfinite(in.forward) ? in.forward : 0;
  s.a_r = clamp(right, -1, 1);
  s.a_f = clamp(forward, -1, 1);
  const double m = std::hypot(right, forward);
  // Only input longer than 1 is shortened: both axes at 1 give 0.707 each, so diagonals are no
  // faster, while a half-pushed axis stays at half.
  const double div = m > 1 ? m : 1;
  s.d_r = right / div;
  s.d_f = forward / div;

  // 2. Sample.
  s.g0 = ground(s.x0, s.z0);
  s.w0 = place.water(s.x0, s.z0);
  water = s.w0;

  // 3. Water state.
  const bool deep = s.g0 - s.w0 < kk.swim_depth - 0.2;
  // A canoe already in use gets 2 m more height before it stops counting as low, so bobbing above
  // the line does not end the mode.
  const double line = s.w0 + kk.swim_depth + 0.3 + (boating ? 2 : 0);
  const bool low = deep && s.y0 <= line;
  // Keeps a canoe going in water over 0.4 m deep, even where it is too shallow to count as deep.
  const bool afloat = boating && s.w0 - s.g0 > 0.4;
  bool leave = false;
  if (afloat) {
    if (s.y0 <= s.w0 + 1 || low) {
      boating = has_canoe;
      swimming = low && !has_canoe;
    } else {
      leave = true;
    }
  } else if (low) {
    boating = has_canoe;
    swimming = !has_canoe;
  } else {
    leave = true;
  }
  if (leave) boating = swimming = false;
  if (low || boating) {
    shallows = 0;
  } else {
    // Feet are never taken below the ground, and a NaN y falls back to it. With standing water at
    // 5.0, ground at 4.6 and y at 4.4, the depth is 0.4, which sets both wet and wading.
    const double feet = std::isnan(s.y0) ? s.g0 : (s.y0 > s.g0 ? s.y0 : s.g0);
    const double depth = place.standing(s.x0, s.z0) - feet;
    shallows = depth > 0 ? depth : 0;
  }
  wet = shallows > 0.05;
  wading = shallows > 0.3;

  // 4. Modes and speed.
  if (swimming || boating || riding || !has_glider) gliding = false;
  if (in.crouch_toggle) crouching = !crouching;
  bool canoe_speed = false;
  if (in.run || swimming || boating) {
    crouching = false;
    if (boating) {
      s.speed = kk.canoe_speed;
      canoe_speed = true;
    } else if (swimming) {
      s.speed = kk.swim_speed;
    } else {
      s.speed = kk.run_speed;
    }
  } else {
    s.speed = crouching ? kk.walk_speed * 0.5 : kk.walk_speed;
  }
  // The canoe's speed is exempt from the pilot's multiplier and from the wading slowdown.
  if (!canoe_speed) {
    s.speed *= speed_mul;
    if (shallows > 0.3) s.speed *= 0.6;
  }

  // 5. Target velocity, hull and horse headings, river drift.
  const double sy = std::sin(yaw), cy = std::cos(yaw);
  // Rotates the input into world axes: at yaw 0, full forward gives tx = 0 and tz = -speed.
  s.tx = s.speed * (cy * s.d_r - sy * s.d_f);
  s.tz = s.speed * (-sy * s.d_r - cy * s.d_f);
  if (boating) {
    paddle_intent = s.tx * s.tx + s.tz * s.tz > 0.01;
  } else {
    hull_yaw = yaw;
    hull_turn = 0;
    paddle_intent = false;
  }
  // On foot the horse's heading follows the player's, so a ride starts facing the same way with no
  // leftover turn.
  if (!riding) {
    mount_yaw = yaw;
    mount_turn = 0;
  }
  flow_timer -= dt;
  // The river flow is sampled every 0.25 s and held in between.
  if (flow_timer <= 0) {
    flow_timer = 0.25;
    if (swimming || boating) {
      const Flow f = place.flow(s.x0, s.z0);
      drift = {kk.current * f.strength * f.dx, kk.current * f.strength * f.dz};
    } else {
      drift = {0, 0};
    }
  }

  // 6. Horizontal velocity.
  if (boating) {
    canoe(s, in, dt);
  } else if (gliding) {
    glide(s, dt);
  } else if (riding && !swimming) {
    ride(s, dt);
  } else if (on_ground && !swimming) {
    walk(s, dt);
  } else {
    // Swimmers and airborne walkers ease toward the target: in a 1/60 s step they cover about 18%
    // of the difference in water but only 4% in the air.
    const double rate = swimming ? 12 : 2.5;
    const double gx = s.tx + (swimming ? 0.6 * drift.x : 0);
    const double gz = s.tz + (swimming ? 0.6 * drift.z : 0);
    const double e = detail::ease(rate, dt);
    vel.x += (gx - vel.x) * e;
    vel.z += (gz - vel.z) * e;
  }

  // 7. Ladders.
  std::optional<double> top;
  if (!boating && !riding && !gliding && !swimming) top = place.ladder(s.x0, s.z0);
  climbing = top && *top - 0.05 > s.y0 && s.d_f > 0.3;
  // Sideways motion stops until the feet are within 0.6 m of the top, after which the walker can
  // move on to the floor there.
  if (climbing && *top - 0.6 > s.y0) vel.x = vel.z = 0;

  // 8. Vertical velocity.
  if (boating) {
    // Speed proportional to the height error: 0.1 m too low rises at 0.6 m/s, settling 0.25 m
    // under the water level.
    vel.y = ((s.w0 - 0.25) - s.y0) * 6;
  } else if (swimming) {
    vel.y = ((kk.swim_depth + s.w0) - s.y0) * 4;
  } else if (climbing) {
    vel.y = 2.4;
    on_ground = false;
  } else if (gliding) {
    glide_lift(s, place, in, dt);
  } else {
    vel.y -= kk.gravity * dt;
    if (!on_ground && !riding && has_glider) {
      const double above = s.y0 - s.g0;
      // The glider opens by itself in a fast enough fall with enough height below, or on jump from
      // 60% of that height.
      if ((above > kk.room && vel.y < -kk.open_fall) || (in.jump && above > kk.room * 0.6)) gliding = true;
    } else if (in.jump && on_ground) {
      vel.y = kk.jump_speed * (riding ? jump_mul : 1);
      on_ground = false;
    }
  }

  // 9. Move and collide.
  pos.x = s.x0 + (vel.x + shove.x) * dt;
  pos.z = s.z0 + (vel.z + shove.z) * dt;
  const double decay = std::exp(-9 * dt);
  shove.x *= decay;
  shove.z *= decay;
  const Vec3 before = pos;
  place.collide(pos);
  if (riding) place.collide_mount(pos, mount_yaw);
  // An exact comparison, taken before the world clamp, so the clamp is not counted. A step adds at
  // most one even if both collision calls moved the walker.
  if (!(pos.x == before.x && pos.y == before.y && pos.z == before.z)) ++pushes;
  pos.x = clamp(pos.x, 1, kk.world_size - 1);
  pos.z = clamp(pos.z, 1, kk.world_size - 1);

  // 10. Steep ground.
  double g1 = ground(pos.x, pos.z);
  const double dist = std::hypot(pos.x - s.x0, pos.z - s.z0);
  const double rise = g1 - s.g0;
  bool steep = false;
  if (on_ground && dist > 0.0001 && rise / dist > 1.1) {
    // A rise of 0.9 m in one step is steep outright. A smaller one is judged over the metre behind
    // the new point: 0.3 m up in 0.1 m passes if the ground there is only 0.4 m lower, so small
    // lips do not stop a walker.
    if (rise >= 0.9) {
      steep = true;
    } else {
      const double ux = (pos.x - s.x0) / dist, uz = (pos.z - s.z0) / dist;
      steep = g1 - ground(pos.x - ux, pos.z - uz) > 1.375;
    }
  }
  if (steep) {
    ++held_steps;
    climb_timer += dt;
    if (climb_timer > 2 && !scrambling) {
      // Starting again from -3 spaces out the costly flood fill: under unbroken holding the next
      // one comes 5 s later.
      climb_timer = -3;
      if (!walks_out(ground, s.x0, s.z0, 60, 2)) scrambling = true;
    }
    if (scrambling) {
      // Limits the climb to 1.6 m/s horizontally. At 1/60 s that is 0.027 m, so a 0.1 m move is
      // cut to about 27%. The ground must then be sampled again at the shortened position.
      const double kk_step = std::min(1.6 * dt / dist, 1.0);
      pos.x = s.x0 + kk_step * (pos.x - s.x0);
      pos.z = s.z0 + kk_step * (pos.z - s.z0);
      g1 = ground(pos.x, pos.z);
    } else {
      pos.x = s.x0;
      pos.z = s.z0;
      vel.x = vel.z = 0;
      g1 = s.g0;
    }
  } else if (on_ground && dist > 0.0001) {
    climb_timer = std::max(0.0, climb_timer - dt);
  }
  if (scrambling) {
    // While scrambling, the way out is checked every 0.5 s, and normal holding returns once the
    // walker could leave on foot.
    trap_timer -= dt;
    if (trap_timer <= 0) {
      trap_timer = 0.5;
      if (walks_out(ground, pos.x, pos.z, 60, 2)) scrambling = false;
    }
  }

  // 11. Water edges.
  if (dist > 0.0001) {
    const double w1 = place.water(pos.x, pos.z);
    bool back = false;
    // Only downhill moves are refused, so a horse already deeper than its limit can still climb
    // out.
    if (riding && on_ground && s.g0 > g1 && g1 - w1 < wade_limit) {
      back = true;
    } else if (swimming && g1 - w1 < kk.swim_depth - 0.2 && std::abs(w1 - s.w0) / dist > 0.3) {
      back = true;
    } else if (boating && std::abs(w1 - s.w0) / dist > 0.3) {
      // The attempted move must be stored before the position is reset below, or fall_step would
      // be zero.
      fall_at = clock;
      fall_from = {s.x0, s.z0};
      fall_step = {pos.x - s.x0, pos.z - s.z0};
      back = true;
    }
    if (back) {
      pos.x = s.x0;
      pos.z = s.z0;
      vel.x = vel.z = 0;
      g1 = s.g0;
    }
  }

  // 12. Height. The 0.6 snap keeps a walker on the ground down slopes and
  // steps.
  pos.y += vel.y * dt;
  // A jump or a ladder has already cleared on_ground in this step, so the snap cannot pull the
  // walker back down.
  if (pos.y <= g1 || (on_ground && pos.y - g1 < 0.6 && vel.y <= 0)) {
    pos.y = g1;
    vel.y = 0;
    on_ground = true;
    gliding = false;
    walked_m += dist;
  } else {
    on_ground = false;
  }
}

}  // namespace walker
