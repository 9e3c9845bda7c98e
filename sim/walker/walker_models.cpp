// The walker's horizontal movement models (canoe, glider, horse, ground) and
// the glider's lift.
#include <algorithm>
#include <cmath>

#include "sim/walker/step.hpp"

namespace walker {

using detail::clamp;
using detail::ease;
using detail::ground_at;
using detail::wrap;

// The hull keeps its speed along its heading (slow drag) and loses its
// sideways slip (fast drag); a stroke turns it toward the wanted heading and
// pushes it forward.
void Walker::canoe(Step& s, const Input& in, double dt) {
  const K& kk = s.k;
  const double h = hull_yaw;
  const double sh = std::sin(h), ch = std::cos(h);
  const double rx = vel.x - drift.x, rz = vel.z - drift.z;
  const double f = -sh * rx - ch * rz;
  const double lx = rx + sh * f, lz = rz + ch * f;
  const double f2 = f * std::exp(-kk.drag * dt);
  const double side = std::exp(-kk.side_drag * dt);
  vel.x = lx * side - sh * f2 + drift.x;
  vel.z = lz * side - ch * f2 + drift.z;

  const double tm = std::hypot(s.tx, s.tz);
  const double want = tm > 0.01 ? std::atan2(-s.tx, -s.tz) : h;
  const double diff = wrap(want - h);
  turn_dir = std::abs(diff) < 0.14 ? 0 : (diff <= 0 ? -1 : 1);

  hull_yaw = h + dt * hull_turn;
  hull_turn *= std::exp(-4 * dt);

  if (tm > 0.01 && in.stroke) {
    const double c = clamp(diff, -kk.turn_per_stroke, kk.turn_per_stroke);
    hull_turn += 4 * c;
    const double impulse = (1 - 1.5 * std::abs(c)) * kk.stroke_impulse;
    vel.x -= impulse * std::sin(hull_yaw);
    vel.z -= impulse * std::cos(hull_yaw);
    const double sp = std::hypot(vel.x, vel.z);
    if (sp > kk.canoe_speed) {
      vel.x = vel.x / sp * kk.canoe_speed;
      vel.z = vel.z / sp * kk.canoe_speed;
    }
  }
}

// The course turns toward the facing at a limited rate; forward input
// speeds the glide up toward `fast`, backward input slows it toward `slow`.
void Walker::glide(Step& s, double dt) {
  const K& kk = s.k;
  const double hv = std::hypot(vel.x, vel.z);
  const double course = hv > 0.5 ? std::atan2(-vel.x, -vel.z) : yaw;
  const double diff = wrap(yaw - course);
  const double limit = kk.turn * dt;
  const double course2 = course + clamp(diff, -limit, limit);
  const double gain = s.d_f > 0 ? kk.fast - kk.glide_speed : kk.glide_speed - kk.slow;
  const double target = kk.glide_speed + gain * s.d_f;
  const double speed = hv + (target - hv) * ease(1.2, dt);
  vel.x = -speed * std::sin(course2);
  vel.z = -speed * std::cos(course2);
  glide_bank += (clamp(diff, -0.6, 0.6) - glide_bank) * ease(3, dt);
}

// The horse goes where it heads, not where the rider looks: the right axis
// turns it, the forward axis drives it (backing up at a fifth of the speed).
void Walker::ride(Step& s, double dt) {
  const K& kk = s.k;
  const double sp = std::hypot(vel.x, vel.z);
  const double q = std::min(sp / std::max(kk.run_speed * speed_mul, 1.0), 1.0);
  const double want = s.a_r * (2.6 - 1.25 * q) * (on_ground ? 1 : 0.35);
  mount_turn += (want - mount_turn) * ease(3.5, dt);
  mount_yaw = wrap(mount_yaw - mount_turn * dt);
  if (!on_ground) return;  // in the air the horizontal velocity is kept
  const double sn = std::sin(mount_yaw), cs = std::cos(mount_yaw);
  const double f = -sn * vel.x - cs * vel.z;
  const double ft = s.speed * s.a_f * (s.a_f < 0 ? 0.2 : 1);
  const double rate = (ft * f < 0 || std::abs(ft) <= std::abs(f)) ? 3.5 : 2.2;
  const double f2 = f + (ft - f) * ease(rate, dt);
  vel.x = f2 * -sn;
  vel.z = f2 * -cs;
}

// Speeds up briskly to walking pace and more slowly beyond it, brakes at
// 30 m/s^2 and turns at 24 m/s^2.
void Walker::walk(Step& s, double dt) {
  const K& kk = s.k;
  const double vx = vel.x, vz = vel.z;
  const double sp = std::hypot(vx, vz);
  const bool moving = sp > 0.05;
  const double ux = moving ? vx / sp : 0, uz = moving ? vz / sp : 0;
  const double dvx = s.tx - vx, dvz = s.tz - vz;
  double along = 0, px = dvx, pz = dvz;
  if (moving) {
    along = dvx * ux + dvz * uz;
    px = dvx - along * ux;
    pz = dvz - along * uz;
  }
  if (along > 0) {
    const double a = sp < kk.walk_speed * speed_mul ? 30 : 13;
    along = std::min(along, a * dt);
  } else {
    along = std::max(along, -30 * dt);
  }
  double p = (std::hypot(s.tx, s.tz) > 0.05 ? 24 : 30) * dt;
  if (!moving) p *= 1.25;
  const double pm = std::hypot(px, pz);
  if (pm > p) {
    px *= p / pm;
    pz *= p / pm;
  }
  vel.x = vx + ux * along + px;
  vel.z = vz + uz * along + pz;
}

// Sink by airspeed, lift from campfires' warm air and from ridges ahead
// (fading out high above the ground); jump closes the glider.
void Walker::glide_lift(Step& s, const Place& place, const Input& in, double dt) {
  const K& kk = s.k;
  const double hv = std::hypot(vel.x, vel.z);
  const double c = clamp(hv, kk.slow, kk.fast);
  const double sink = kk.sink_slow + (kk.sink_fast - kk.sink_slow) * ((c - kk.slow) / (kk.fast - kk.slow));
  double dx = vel.x, dz = vel.z;
  if (hv > 0.5) {
    dx /= hv;
    dz /= hv;
  }
  const double ahead = ground_at(place, s.x0 + 15 * dx, s.z0 + 15 * dz);
  const double slope = clamp((ahead - s.g0) / 15, 0, 1);
  const double hr = s.y0 - s.g0;
  const double top = kk.ridge_top;
  double fade;
  if (hr <= 0.3 * top) {
    fade = 0;
  } else if (hr >= top) {
    fade = 1;
  } else {
    const double u = (hr - 0.3 * top) / (top - 0.3 * top);
    fade = (3 - 2 * u) * u * u;
  }
  lift = place.warm(s.x0, s.y0, s.z0) + slope * kk.ridge_lift * (1 - fade);
  vel.y += (lift - sink - vel.y) * ease(2.2, dt);
  if (in.jump) gliding = false;
}

}  // namespace walker
