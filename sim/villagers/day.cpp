// The day routine: wandering near home, and errands by trade (farming,
// fishing, fetching water, chopping, gathering, mining) with the load
// carried home at the end.
#include <cmath>

#include "sim/js/math.hpp"
#include "sim/villagers/motion.hpp"

namespace villagers::detail {
namespace {

// Within this of its target a villager has reached it.
constexpr double kReach = 0.6;
constexpr double kWalkSpeed = 1.3;
// Pushes after which an errand's walk is given up.
constexpr uint32_t kMaxBlocked = 11;

XZ around(XZ c, double r, double a) {
  return {c.x + r * js::math::cos_v8(a), c.z + r * js::math::sin_v8(a)};
}

// A point of the farm at least 0.8 inside its edges.
XZ in_farm(const Rect& f, Rng& rng) {
  const double x = f.x0 + 0.8 + rng.next() * (f.x1 - f.x0 - 1.6);
  const double z = f.z0 + 0.8 + rng.next() * (f.z1 - f.z0 - 1.6);
  return {x, z};
}

void wander(Villager& v, Rng& rng) {
  const double a = kTwoPi * rng.next();
  const double r = 27 * rng.next();
  v.target = around(v.home, r, a);
}

Errand errand_to(XZ goal) {
  Errand e;
  e.goal = goal;
  return e;
}

// An errand at a scattered object found by find_work.
void start_job(Villager& v, Job j, const Villager::Work& w) {
  Errand e = errand_to(w.stand);
  e.item_at = w.item;
  e.key = w.key;
  e.job = j;
  v.errand = std::move(e);
  v.target = w.stand;
}

// Out along a dock to fish from near its far end, on one side or the other.
void start_fishing(Villager& v, const Home& home, Rng& rng) {
  const Dock& dock = home.docks[pick(rng.next(), home.docks.size())];
  const double ex = dock.b.x - dock.a.x, ez = dock.b.z - dock.a.z;
  double len = std::sqrt(ex * ex + ez * ez);
  if (!(len >= 1e-6)) len = 1e-6;
  FishingTrip f;
  f.dir = {ex / len, ez / len};
  const bool left = rng.next() < 0.5;
  f.casts = 2 + static_cast<int32_t>(std::trunc(2 * rng.next()));
  f.start = {dock.a.x + 0.6 * f.dir.x, dock.a.z + 0.6 * f.dir.z};
  const double k = left ? -0.45 : 0.45;
  const XZ b{dock.b.x - 0.3 * f.dir.x, dock.b.z - 0.3 * f.dir.z};
  Errand e = errand_to({b.x - k * f.dir.z, b.z + k * f.dir.x});
  e.path.push_back(f.start);
  e.fishing = f;
  v.target = f.start;
  v.errand = std::move(e);
  v.item = item::kPole;
}

// Step 6: what to do next, by trade.
void choose(Villager& v, const Home& home, const Place& place, Rng& rng) {
  switch (v.trade_kind) {
    case trade::kFarm: {
      if (!home.farms.empty() && rng.next() < 0.8) {
        const Rect& farm = home.farms[pick(rng.next(), home.farms.size())];
        const XZ goal = in_farm(farm, rng);
        v.farm_left = 2 + static_cast<int32_t>(std::trunc(3 * rng.next()));
        v.errand = errand_to(goal);
        v.target = goal;
        return;
      }
      break;
    }
    case trade::kWater: {
      if (!home.docks.empty() && rng.next() < 0.4) {
        start_fishing(v, home, rng);
        return;
      }
      if (rng.next() < 0.6) {
        if (!v.water_spot.searched) {
          v.water_spot.searched = true;
          v.water_spot.spot = find_water(place, v.home.x, v.home.z);
        }
        if (v.water_spot.spot) {
          v.errand = errand_to(*v.water_spot.spot);
          v.target = *v.water_spot.spot;
          return;
        }
      }
      break;
    }
    case trade::kWood: {
      if (rng.next() < 0.6) {
        if (auto w = Villager::find_work(Job::kChop, place, rng, v.home.x, v.home.z)) {
          start_job(v, Job::kChop, *w);
          v.item = item::kAxe;
        } else {
          // Nothing to fell nearby: a walk to the edge of the settlement.
          const double a = kTwoPi * rng.next();
          const double r = 36 * (1.05 + 0.3 * rng.next());
          const XZ goal = around(v.home, r, a);
          v.errand = errand_to(goal);
          v.target = goal;
        }
        return;
      }
      break;
    }
    case trade::kGather: {
      if (rng.next() < 0.45) {
        const Job j = rng.next() < 0.55 ? Job::kGather : Job::kMine;
        if (auto w = Villager::find_work(j, place, rng, v.home.x, v.home.z)) {
          start_job(v, j, *w);
          v.item = j == Job::kGather ? item::kNone : item::kPick;
          return;
        }
      }
      break;
    }
    default: break;
  }
  wander(v, rng);
}

// Turns back home with what the errand gave.
void start_back(Villager& v, Errand& e, Rng& rng) {
  e.returning = true;
  e.arrived = false;
  e.blocked = 0;
  uint8_t code = load::kNone;
  if (e.job) {
    code = *e.job == Job::kChop ? load::kWood : *e.job == Job::kGather ? load::kFruit : load::kStone;
  } else if (v.trade_kind == trade::kWood) {
    code = load::kWood;
  } else if (v.trade_kind == trade::kFarm) {
    code = load::kCrop;
  } else if (v.trade_kind == trade::kWater) {
    code = load::kWater;
  }
  v.item = item::kNone;
  v.load = code;
  v.work = work::kNone;
  v.target = around(v.home, 2.5, kTwoPi * rng.next());
}

void clear_work(Villager& v) {
  v.work = work::kNone;
  if (v.item == item::kPot) v.item = item::kNone;
}

// Step 4: the errand's current point is reached.
void reach(Villager& v, Rng& rng) {
  Errand& e = *v.errand;
  if (!e.path.empty()) {
    e.path.erase(e.path.begin());
    if (!e.path.empty()) v.target = e.path.front();
    else v.target = e.returning ? around(v.home, 2.5, v.seat_angle) : e.goal;
    return;
  }
  e.arrived = true;
  if (e.fishing && !e.returning) {
    e.fishing->phase = 0;
    e.fishing->phase_time = 0;
    e.fishing->phase_len = 1.83;
    v.wait = 999;  // held in place; the fishing phases end the stay
    v.busy = false;
    v.work = work::kCast;
  } else if (e.returning) {
    v.wait = 1.5;
    v.busy = true;
    v.load = load::kNone;
    v.work = work::kNone;
  } else {
    v.wait = 5 + 4 * rng.next();
    v.busy = true;
    if (e.item_at && e.job) {
      v.work = job(*e.job).work;
      v.wait += 3;
    }
    if (v.trade_kind == trade::kFarm) {
      const double u = rng.next();
      if (u < 0.45) {
        v.work = work::kFarm;
      } else if (u < 0.75) {
        v.work = work::kFarm2;
      } else {
        v.work = work::kFarmPot;
        v.item = item::kPot;
      }
    }
  }
}

// One frame of fishing at the spot: cast, wait for a bite, reel in; after
// the last cast the way back begins, along the dock.
void fish(Villager& v, Errand& e, Rng& rng, double dt) {
  FishingTrip& f = *e.fishing;
  const double facing = heading_of(f.dir.x, f.dir.z);
  f.phase_time += dt;
  if (f.phase_time < f.phase_len) {
    turn(v.yaw, facing, 6, dt);
    return;
  }
  bool over = false;
  if (f.phase == 0) {
    f.phase = 1;
    f.phase_time = 0;
    f.phase_len = 6 + 8 * rng.next();
    v.work = work::kBiteWait;
  } else if (f.phase == 1) {
    f.bite = rng.next() < 0.5;
    f.phase = 2;
    f.phase_time = 0;
    f.phase_len = f.bite ? 2.3 : 2.77;
    v.work = f.bite ? work::kReelCatch : work::kReelEmpty;
  } else {
    if (f.bite) f.catches += 1;
    f.casts -= 1;
    if (f.casts > 0) {
      f.phase = 0;
      f.phase_time = 0;
      f.phase_len = 1.83;
      v.work = work::kCast;
    } else {
      over = true;
    }
  }
  if (!over) {
    turn(v.yaw, facing, 6, dt);
    return;
  }
  e.returning = true;
  e.arrived = false;
  e.blocked = 0;
  e.path.assign(1, f.start);
  v.wait = 0;
  v.target = f.start;
  v.work = work::kNone;
  if (f.catches > 0) {
    v.item = item::kNone;
    v.load = load::kFish;
  }
}

// Step 3: a stroke now and then while occupied without a work motion.
void stroke(Villager& v, Rng& rng) {
  if (v.busy && v.work == work::kNone && v.beat_timer <= 0) {
    v.beat = true;
    v.beat_timer = 1.1 + 0.6 * rng.next();
  }
}

// The end of a stay at the goal (or of unloading at home).
void end_stay(Villager& v, const Home& home, const Place& place, Rng& rng) {
  Errand& e = *v.errand;
  if (v.trade_kind == trade::kFarm && !e.returning) {
    v.farm_left -= 1;
    if (v.farm_left > 0) {
      for (const Rect& f : home.farms) {
        if (v.pos.x >= f.x0 - 1 && v.pos.x <= f.x1 + 1 && v.pos.z >= f.z0 - 1 && v.pos.z <= f.z1 + 1) {
          clear_work(v);
          const XZ goal = in_farm(f, rng);
          e.goal = goal;
          v.target = goal;
          e.arrived = false;
          return;
        }
      }
    }
  }
  clear_work(v);
  if (!e.returning) {
    start_back(v, e, rng);
  } else {
    drop_errand(v);
    choose(v, home, place, rng);
  }
}

// Step 5: after a frame of waiting, whether the stay or pause is over.
void end_test(Villager& v, const Home& home, const Place& place, Rng& rng, double dt) {
  if (!v.errand) {
    if (v.wait <= 0) {
      clear_work(v);
      choose(v, home, place, rng);
    }
    return;
  }
  Errand& e = *v.errand;
  if (!e.returning && e.item_at) {
    const XZ it = *e.item_at;
    const double offset = e.job ? job(*e.job).yaw_offset : 0;
    turn(v.yaw, js::math::atan2_v8(-(it.x - v.pos.x), -(it.z - v.pos.z)) + offset, 6, dt);
    // The object may be felled or built over meanwhile: look about once a
    // second and stop soon when it is gone.
    if (e.key && v.wait > 0.2 && e.arrived) {
      v.check_timer -= dt;
      if (v.check_timer < 0) {
        v.check_timer = 1.0;
        if (!place.standing(*e.key, it.x, it.z)) v.wait = 0.2;
      }
    }
  }
  if (v.wait > 0) return;
  if (e.arrived) {
    end_stay(v, home, place, rng);
  } else if (e.blocked >= kMaxBlocked) {
    drop_errand(v);
    choose(v, home, place, rng);
  }
}

// Step 7: one frame of the day walk toward the target, 1.3 a second.
void walk(Villager& v, const Place& place, Rng& rng, double dt) {
  v.speed = kWalkSpeed;
  const XZ w = place.via(v.pos.x, v.pos.z, v.target.x, v.target.z);
  double dx = w.x - v.pos.x, dz = w.z - v.pos.z;
  double len = std::sqrt(dx * dx + dz * dz);
  if (!(len >= 1e-9)) len = 1e-9;
  dx /= len;
  dz /= len;
  if (v.sidestep > 0) {
    v.sidestep -= dt;
    const double ox = dx;
    if (v.side > 0) {
      dx = -dz;
      dz = ox;
    } else {
      dx = dz;
      dz = -ox;
    }
  }
  // A push is noticed by the change of x + z, as it always has been; a push
  // along (1, -1) goes unnoticed.
  const Vec3 moved = move(v, place, dx * (kWalkSpeed * dt), dz * (kWalkSpeed * dt));
  const double before = moved.x + moved.z;
  const double after = v.pos.x + v.pos.z;
  if (std::abs(after - before) > 0.0001 && v.sidestep <= 0) {
    v.wait = 0.3 + 0.4 * rng.next();
    v.sidestep = 3 + 2 * rng.next();
    if (!v.errand || v.errand->blocked == 0) v.side = rng.next() < 0.5 ? 1.0 : -1.0;
    if (v.errand && !v.errand->arrived) v.errand->blocked += 1;
  }
  turn(v.yaw, heading_of(dx, dz), 6, dt);
}

}  // namespace

void walk_direct(Villager& v, const Place& place, Rng& rng, XZ p, double speed, double rate, double dt) {
  v.speed = speed;
  const XZ w = place.via(v.pos.x, v.pos.z, p.x, p.z);
  double dx = w.x - v.pos.x, dz = w.z - v.pos.z;
  if (v.sidestep > 0) {
    v.sidestep -= dt;
    const double ox = dx;
    dx = -dz;
    dz = ox;
  }
  const double dist = hdist(v.pos, p);
  double step = speed * dt;
  if (!std::isnan(dist) && dist < step) step = dist;
  double len = std::sqrt(dx * dx + dz * dz);
  if (!(len >= 1e-9)) len = 1e-9;
  const Vec3 moved = move(v, place, dx / len * step, dz / len * step);
  if (hdist(moved.x, moved.z, v.pos.x, v.pos.z) > step / 2 && v.sidestep <= 0) v.sidestep = 0.8 + 0.6 * rng.next();
  turn(v.yaw, heading_of(dx, dz), rate, dt);
}

void day_routine(Villager& v, const Home& home, const Place& place, Rng& rng, double dt) {
  const double d = hdist(v.pos, v.target);
  bool waited = false;
  if (v.errand && v.errand->fishing && v.errand->arrived) {
    if (v.wait > 0) {
      v.wait -= dt;
      v.speed = 0;
      v.beat_timer -= dt;
      if (!v.errand->returning) fish(v, *v.errand, rng, dt);
      waited = true;
    } else if (d < kReach) {
      reach(v, rng);
    } else {
      walk(v, place, rng, dt);
    }
  } else if (v.wait > 0) {
    v.wait -= dt;
    v.speed = 0;
    v.beat_timer -= dt;
    waited = true;
  } else if (d < kReach) {
    if (!v.errand) {
      // A wander point: stay a while, sometimes busy with something.
      v.wait = 2 + 6 * rng.next();
      v.busy = rng.next() < 0.5;
      if (v.busy) v.wait += 4;
    } else {
      reach(v, rng);
    }
  } else {
    walk(v, place, rng, dt);
  }
  if (waited) {
    stroke(v, rng);
    end_test(v, home, place, rng, dt);
  }
}

}  // namespace villagers::detail
