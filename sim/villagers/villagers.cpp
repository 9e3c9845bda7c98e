// The villagers' frame loop: citizen counts, knock-downs, twins, flight,
// the campfire at night, and handing the rest to the day routine.
#include "sim/villagers/villagers.hpp"

#include <array>
#include <cmath>
#include <unordered_set>

#include "sim/js/math.hpp"
#include "sim/villagers/motion.hpp"

namespace villagers {

using detail::ground_y;
using detail::hdist;
using detail::heading_of;
using detail::kTwoPi;
using detail::turn;

size_t pick(double u, size_t n) noexcept {
  // With n at 0 the n - 1 below would wrap around, so this returns 0, which is no valid index into
  // an empty list.
  if (n == 0) return 0;
  const double t = std::trunc(u * static_cast<double>(n));
  // Negated so that NaN also ends here; converting NaN to size_t is undefined.
  if (!(t >= 0)) return 0;
  if (t >= static_cast<double>(n - 1)) return n - 1;
  return static_cast<size_t>(t);
}

uint8_t trade_kind_of(uint32_t index) noexcept {
  switch (index % 4) {
    case 0: return trade::kFarm;
    case 1: return trade::kWater;
    case 2: return trade::kGather;
    default: return trade::kWood;
  }
}

// Splits two of the four kinds further. Of indices 0 to 9, 1 and 9 are fishers and 5 carries
// water; 6 is the elder (6 & 12 is 4), 2 a potter. The order of cases has to match trade_kind_of.
const char* trade_of(uint32_t index) noexcept {
  switch (index % 4) {
    case 0: return "farm";
    case 1: return index % 8 == 1 ? "fisher" : "water";
    case 2: return (index & 12) == 4 ? "elder" : "potter";
    default: return "wood";
  }
}

Villager Villager::make(uint32_t index, double hx, double hz, Rng& rng) {
  Villager v;
  v.trade_kind = trade_kind_of(index);
  v.trade = trade_of(index);
  v.home = {hx, hz};
  // Each draw has its own statement because the stream is shared: swapping two of them changes
  // this villager, and adding one changes everything drawn afterwards.
  const double a1 = kTwoPi * rng.next();
  const double r1 = 21.6 * rng.next();  // within 0.6 of the home radius
  v.fire_timer = 3 + 10 * rng.next();
  const double a2 = kTwoPi * rng.next();
  const double r2 = 27 * rng.next();  // within 0.75 of the home radius
  v.pos = {hx + r1 * js::math::cos_v8(a1), 0, hz + r1 * js::math::sin_v8(a1)};
  v.target = {hx + r2 * js::math::cos_v8(a2), hz + r2 * js::math::sin_v8(a2)};
  // Steps of 2.4 radians spread neighbouring indices around the fire: index 3 gets 7.2, about 0.92
  // past a full turn. The radius cycles through 2.4, 2.85 and 3.3, and those on the outermost ring
  // are the ones that stand.
  v.seat_angle = 2.4 * index;
  v.seat_radius = 2.4 + 0.45 * (index % 3);
  v.sits = index % 3 != 2;
  return v;
}

// Seat and work motion count only at speed 0, so a villager walking with a work code set shows as
// laden or idle. Down is tested against 0, not the clock, so it shows until update clears
// down_until.
uint8_t state_code(const Villager& v) noexcept {
  if (v.down_until > 0) return state::kDown;
  if (v.seated && v.speed == 0) return state::kSeated;
  if (v.work != work::kNone && v.speed == 0) return v.work;
  if (v.load != load::kNone) return state::kLaden;
  return state::kIdle;
}

std::string villager_key(std::string_view id, uint32_t index) {
  std::string k = "vil:";
  k.append(id).append(":").append(std::to_string(index));
  return k;
}

std::string twin_key(std::string_view id, uint32_t index) {
  std::string k = "cit:";
  k.append(id).append(":").append(std::to_string(index));
  return k;
}

void Villagers::sync(std::span<const Home> homes) {
  Rng r(rng.value_or(Rng::kSeed));
  for (const Home& home : homes) {
    auto& group = groups[home.id];
    // trunc(max(citizens, 0)) capped at ten; NaN gives none.
    size_t n = 0;
    // The cap is tested before the cast because converting a double too large for size_t, such as
    // infinity, is undefined. A count of 3.7 gives 3.
    if (home.citizens > 0) n = home.citizens >= kMaxPerSettlement ? kMaxPerSettlement : static_cast<size_t>(home.citizens);
    while (group.size() < n) group.push_back(Villager::make(static_cast<uint32_t>(group.size()), home.x, home.z, r));
    // Groups grow and shrink at the tail only, so the remaining villagers keep their index, and
    // with it their key and trade.
    if (group.size() > n) group.erase(group.begin() + static_cast<std::ptrdiff_t>(n), group.end());
  }
  std::unordered_set<std::string_view> live;
  for (const Home& home : homes) live.insert(home.id);
  for (auto it = groups.begin(); it != groups.end();) {
    if (live.contains(it->first)) ++it;
    else it = groups.erase(it);
  }
  rng = r.state();
}

void Villagers::down(std::string_view settlement, uint64_t index, std::optional<XZ> by, double x, double z,
                     double ms) {
  auto it = groups.find(std::string(settlement));
  if (it == groups.end() || index >= it->second.size()) return;
  Villager& v = it.value()[static_cast<size_t>(index)];
  double yaw = 0;
  if (by) {
    // A heading h faces (-sin h, -cos h), so the arguments are villager minus striker. With the
    // villager at the origin and the striker at z = 5, atan2(0, -5) gives pi, which faces +z.
    yaw = js::math::atan2_v8(x - by->x, z - by->z);
    if (!std::isfinite(yaw)) yaw = 0;
  }
  v.yaw = yaw;
  detail::drop_errand(v);
  if (std::isfinite(x) && std::isfinite(z)) {
    v.pos.x = x;
    v.pos.z = z;
  }
  v.speed = 0;
  // Measured on the simulation's own clock: at clock 12, an ms of 3000 keeps it down until 15.
  v.down_until = clock + ms / 1000;
}

size_t Villagers::total() const noexcept {
  size_t n = 0;
  for (const auto& [id, group] : groups) n += group.size();
  return n;
}

namespace {

double dist3(const Vec3& a, const Vec3& b) noexcept {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// One settlement's frame, shared by its villagers.
struct Settlement {
  const Home& home;
  const Place& place;
  Rng& rng;
  double dt;
  const XZ* danger;
  // Set at camp or in danger: errands and work motions end.
  bool retreat;
  bool camp;
  Frame& out;
};

void show(Frame& out, const Home& home, uint32_t i, const Villager& v) {
  out.shown.push_back(Shown{villager_key(home.id, i), v.trade, v.pos.x, v.pos.y, v.pos.z, v.yaw, v.item, v.load,
                            state_code(v)});
}

// Runs straight at the twin (no `via`), at most 5.5 a second.
void run_to_twin(Settlement& s, uint32_t i, Villager& v, const Twin& t) {
  v.catch_up += s.dt;
  v.visible = true;
  if (v.errand || v.work != work::kNone) {
    detail::drop_errand(v);
    v.wait = 0;
  }
  v.busy = false;
  v.seated = false;
  v.speed = 5.5;
  double dx = t.x - v.pos.x, dz = t.z - v.pos.z;
  const double dist = hdist(v.pos.x, v.pos.z, t.x, t.z);
  // While sidestepping, the direction is turned a quarter: (3, 0) becomes (0, 3). The distance was
  // taken before that, so the cap on the step still refers to the twin.
  if (v.sidestep > 0) {
    v.sidestep -= s.dt;
    const double ox = dx;
    dx = -dz;
    dz = ox;
  }
  double step = 5.5 * s.dt;
  if (!std::isnan(dist) && dist < step) step = dist;
  double len = std::sqrt(dx * dx + dz * dz);
  // Standing exactly on the twin gives length 0; the floor keeps the division below finite.
  if (!(len >= 1e-9)) len = 1e-9;
  const Vec3 moved = detail::move(v, s.place, dx / len * step, dz / len * step);
  // `moved` is the position before the buildings pushed back. With dt 0.1 the step is 0.55, so a
  // push above 0.275 starts 0.8 to 1.4 seconds of sidestepping. The random draw is made only in
  // that case.
  if (hdist(moved.x, moved.z, v.pos.x, v.pos.z) > step / 2 && v.sidestep <= 0) v.sidestep = 0.8 + 0.6 * s.rng.next();
  turn(v.yaw, heading_of(dx, dz), 7, s.dt);
  v.pos.y = ground_y(s.place, v.pos.x, v.pos.z);
  // Hides the twin's body while the villager is still drawn, so the two don't appear together.
  s.out.hide.push_back(twin_key(s.home.id, i));
  show(s.out, s.home, i, v);
}

// Looks toward the danger for a moment, then makes for a spot beside the
// campfire (or the home point) on the side away from it.
void flee(Settlement& s, uint32_t i, Villager& v) {
  // Starting up to 0.6 below zero staggers the group: each looks for 1.4 to 2 seconds before it
  // runs.
  if (!v.flee) v.flee = -0.6 * s.rng.next();
  *v.flee += s.dt;
  const double t = *v.flee;
  v.busy = false;
  v.seated = false;
  v.wait = 0;
  v.speed = 0;
  const XZ d = *s.danger;
  const double facing = js::math::atan2_v8(-(d.x - v.pos.x), -(d.z - v.pos.z));
  if (t <= 1.4) {
    turn(v.yaw, facing, t < 1.4 ? 7 : 5, s.dt);
  } else {
    const XZ c = s.home.campfire ? *s.home.campfire : v.home;
    // The atan2 term is the direction from the danger through the centre, and the rest shifts it
    // by -0.8 to 0.8 radians per villager. A seat angle of 2.4 leaves 0.8 - 0.8, so that villager
    // stands directly opposite the danger.
    const double theta = std::fmod(v.seat_angle, 1.6) + js::math::atan2_v8(c.z - d.z, c.x - d.x) - 0.8;
    const double r = v.seat_radius + 0.6;
    const XZ p{c.x + r * js::math::cos_v8(theta), c.z + r * js::math::sin_v8(theta)};
    const double dist = hdist(v.pos, p);
    if (dist > 0.4) {
      detail::walk_direct(v, s.place, s.rng, p, dist > 6 ? 3.4 : 1.3, 5, s.dt);
    } else {
      v.speed = 0;
      turn(v.yaw, facing, 5, s.dt);
    }
  }
  v.pos.y = ground_y(s.place, v.pos.x, v.pos.z);
  show(s.out, s.home, i, v);
}

// Walks to its seat at the fire and sits, or stands there and gestures now
// and then.
void campfire(Settlement& s, uint32_t i, Villager& v) {
  const XZ c = *s.home.campfire;
  XZ seat;
  // Tries the villager's own angle, then further ones 0.5 radians apart until one is free. If all
  // twelve are blocked, the last is kept and the stuck timer below ends the attempt.
  for (int k = 0; k < 12; ++k) {
    const double a = v.seat_angle + 0.5 * k;
    seat = {c.x + v.seat_radius * js::math::cos_v8(a), c.z + v.seat_radius * js::math::sin_v8(a)};
    if (!s.place.at(seat.x, seat.z)) break;
  }
  const double dist = hdist(v.pos, seat);
  // Only getting more than 0.05 nearer than ever before counts as progress, so jittering against a
  // wall still runs up the timer. After 6 seconds without progress the villager settles where it
  // is.
  if (v.best_dist - 0.05 > dist) {
    v.best_dist = dist;
    v.stuck_time = 0;
  } else {
    v.stuck_time += s.dt;
  }
  if (dist > 0.3 && v.stuck_time < 6) {
    detail::walk_direct(v, s.place, s.rng, seat, 1.3, 5, s.dt);
    v.seated = false;
  } else {
    v.speed = 0;
    turn(v.yaw, heading_of(c.x - v.pos.x, c.z - v.pos.z), 5, s.dt);
    v.seated = v.sits;
    if (!v.sits) {
      // Alternates 1.4 seconds of gesture with 8 to 20 seconds of standing still.
      v.fire_timer -= s.dt;
      if (v.fire_timer < 0) {
        if (v.work == work::kGesture) {
          v.work = work::kNone;
          v.fire_timer = 8 + 12 * s.rng.next();
        } else {
          v.work = work::kGesture;
          v.fire_timer = 1.4;
        }
      }
    }
  }
  v.busy = false;
  v.wait = 0;
  v.pos.y = ground_y(s.place, v.pos.x, v.pos.z);
  show(s.out, s.home, i, v);
}

}  // namespace

Frame Villagers::update(std::span<const Home> homes, const Place& place, double dt, Vec3 camera, bool night,
                        std::span<const XZ> dangers, const TwinLookup& twins) {
  // A clock that ran backwards or became NaN would upset every down_until comparison.
  if (!(std::isfinite(dt) && dt >= 0)) dt = 0;
  Rng r(rng.value_or(Rng::kSeed));
  clock += dt;
  Frame out;
  // A twin at a position that is not finite would carry its villager off
  // for good: it counts as none.
  const auto twin_of = [&](std::string_view id, uint32_t i) -> std::optional<Twin> {
    if (!twins) return std::nullopt;
    std::optional<Twin> t = twins(id, i);
    if (t && !(std::isfinite(t->x) && std::isfinite(t->z))) return std::nullopt;
    return t;
  };

  for (const Home& home : homes) {
    auto git = groups.find(home.id);
    if (git == groups.end()) continue;
    std::vector<Villager>& group = git.value();

    const XZ* danger = nullptr;
    // Takes the first danger in range in list order, not the nearest.
    for (const XZ& d : dangers)
      if (hdist(home.x, home.z, d.x, d.z) < kDangerRange) {
        danger = &d;
        break;
      }

    std::array<std::optional<Twin>, kMaxPerSettlement> tw;
    // Asks for all ten indices even when the group is smaller, since twins beyond the group are
    // the ones a villager can take over from further down.
    for (uint32_t i = 0; i < kMaxPerSettlement; ++i) {
      tw[i] = twin_of(home.id, i);
      if (tw[i]) remembered[home.id][i] = *tw[i];
    }

    const bool camp = night && home.campfire.has_value();
    Settlement s{home, place, r, dt, danger, camp || danger != nullptr, camp, out};
    const size_t len = group.size();
    bool any_twin = false;
    for (size_t idx = 0; idx < len; ++idx) {
      const auto i = static_cast<uint32_t>(idx);
      Villager& v = group[idx];
      // Cleared before any early exit below, so a stroke counts for one frame only.
      v.beat = false;
      const std::optional<Twin> t = i < kMaxPerSettlement ? tw[i] : twin_of(home.id, i);
      any_twin = any_twin || t.has_value();

      // Its twin is gone after dying: take the place of a live twin that
      // has no villager of its own (an index beyond the group).
      if (!t && v.twin_dead) {
        v.twin_dead = false;
        if (const auto rit = remembered.find(home.id); rit != remembered.end()) {
          for (auto e = rit->second.begin(); e != rit->second.end(); ++e)
            if (e->first >= len && !e->second.dead) {
              v.pos.x = e->second.x;
              v.pos.z = e->second.z;
              // Removed so that the next villager in this loop doesn't take the same place. The
              // erase invalidates `e`, so the loop has to end here.
              rit->second.erase(e);
              break;
            }
        }
      }

      if (t) {
        v.twin_dead = t->dead;
        // Runs only when in view, more than 2.5 away and not yet 8 seconds into the chase.
        // Otherwise it snaps, and stays snapped while the twin exists, following its position
        // unseen; once the twin is gone, the villager carries on from there.
        if (!v.snapped && v.catch_up < 8 && hdist(v.pos.x, v.pos.z, t->x, t->z) > 2.5 &&
            dist3(v.pos, camera) < kViewRange) {
          run_to_twin(s, i, v, *t);
        } else {
          v.snapped = true;
          v.visible = false;
          v.pos.x = t->x;
          v.pos.z = t->z;
        }
        continue;
      }
      v.snapped = false;
      v.catch_up = 0;

      if (v.down_until > clock) {
        v.visible = dist3(v.pos, camera) < kViewRange;
        if (v.visible) {
          v.pos.y = ground_y(place, v.pos.x, v.pos.z);
          show(out, home, i, v);
        }
        continue;
      }
      if (v.down_until > 0) {  // the time is up: back on its feet near home
        v.down_until = 0;
        const double a = kTwoPi * r.next();
        const double x = home.x + 4 * js::math::cos_v8(a), z = home.z + 4 * js::math::sin_v8(a);
        if (std::isfinite(x) && std::isfinite(z)) {
          v.pos.x = x;
          v.pos.z = z;
        }
        v.pos.y = 0;
        v.wait = 0;
      }

      v.visible = dist3(v.pos, camera) < kViewRange;
      // Out of view nothing below runs: no timers, no draws, and any errand waits as it was.
      // Knock-downs are handled above and so still expire.
      if (!v.visible) continue;

      // Evening and danger end whatever the villager was doing; the gesture
      // it makes at the fire is the fire's own and lasts its 1.4 s.
      const bool fire_gesture = camp && !danger && v.work == work::kGesture;
      if (s.retreat && (v.errand || (v.work != work::kNone && !fire_gesture))) {
        detail::drop_errand(v);
        v.wait = 0;
      }
      if (danger) {
        flee(s, i, v);
        continue;
      }
      // Forgotten once the danger has passed, so the next alarm draws a new delay.
      v.flee.reset();
      if (camp) {
        campfire(s, i, v);
        continue;
      }
      v.seated = false;
      // Resets the seat progress by day so that the next evening's walk isn't judged by the last
      // one.
      v.best_dist = std::numeric_limits<double>::infinity();
      v.stuck_time = 0;
      if (v.work == work::kGesture) v.work = work::kNone;
      detail::day_routine(v, home, place, r, dt);
      v.pos.y = ground_y(place, v.pos.x, v.pos.z);
      show(out, home, i, v);
    }
    // Only twins of the group's own villagers keep the memory alive. This comes after the loop so
    // that a villager whose twin has just vanished can still find a replacement in it.
    if (!any_twin) remembered.erase(home.id);
  }
  // Saves the local stream's state so that the next sync or update continues the same sequence.
  rng = r.state();
  return out;
}

std::vector<std::string> worked(const Villagers& villagers) {
  std::vector<std::string> keys;
  for (const auto& [id, group] : villagers.groups)
    for (size_t i = 0; i < group.size(); ++i)
      if (group[i].visible && group[i].beat) keys.push_back(villager_key(id, static_cast<uint32_t>(i)));
  return keys;
}

}  // namespace villagers
