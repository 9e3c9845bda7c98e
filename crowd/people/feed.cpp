/*
 * Turns each frame's body records into animated persons. Rows live in persons_ and entries_ at the
 * same index, and index_ maps a key to that index; a put fills the row and stamps it with the
 * frame number. At the end of the frame, rows with an older stamp go first, then due strikes and
 * hits run, then each remaining row is observed and stepped. The frame number must advance before
 * the puts, or rows that were not put still carry a matching stamp and stay.
 */
#include "crowd/people/feed.hpp"

#include <cmath>

#include "crowd/people/keyed_rows.hpp"
#include "crowd/people/looks.hpp"

namespace people {

void Feed::put(std::string_view key, const Record& record) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    const auto index = static_cast<uint32_t>(persons_.size());
    persons_.push_back(Person::make(fnv(key), record.state, record.sub_state, record.kind));
    Entry& e = entries_.emplace_back();
    e.key.assign(key);
    // Starting at the put position makes the first displacement zero, so a new body does not begin
    // with a burst of speed.
    e.prev_x = record.x;
    e.prev_y = record.y;
    e.prev_z = record.z;
    it = index_.emplace(e.key, index).first;
  }
  // Taken only after the push_back above, which may move the whole vector.
  Person& p = persons_[it->second];
  p.x = record.x;
  p.y = record.y;
  p.z = record.z;
  p.yaw = record.yaw;
  p.scale = record.scale;
  p.kind = record.kind;
  p.look = record.look;
  p.guard = record.guard;
  if (record.variant != p.variant) {
    p.variant = record.variant;
    p.drawing = 0;
  }
  // The sub-state counts only between two working records; otherwise a new value is ignored until
  // the state itself changes.
  const bool changed =
      record.state != p.state || (record.state == kWorking && p.state == kWorking && record.sub_state != p.sub_state);
  if (changed) {
    if (record.state == kDown) {
      p.down_time = 0;
      p.strike_on = 0;
    } else {
      // p.state still holds the old state here, so this counts leaving kDown.
      if (p.state == kDown) ++p.revives;
      if (record.state == kWorking) p.state_time = 0;
    }
    p.prev_row_a = p.row_a;
    p.prev_row_b = p.row_b;
    p.prev_weight = p.weight;
    p.fade = 1;
    p.state = record.state;
    p.sub_state = record.sub_state;
  }
  entries_[it->second].seen = frame_;
}

int64_t Feed::index_of(std::string_view key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? -1 : static_cast<int64_t>(it->second);
}

const Person* Feed::get(std::string_view key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &persons_[it->second];
}

// The pointer holds until a put adds a row or end drops one, since either can move persons.
Person* Feed::get_mut(std::string_view key) {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &persons_[it->second];
}

void Feed::hit(std::string_view key, float dx, float dz, uint32_t flags, float delay, float amount) {
  if (!(delay > 0)) {
    if (Person* p = get_mut(key)) apply_hit(*p, dx, dz, flags, amount);
    return;
  }
  // Only delayed hits count against the limit; an immediate one has already been applied.
  if (hits_.size() >= kMaxQueued) return;
  PendingHit& h = hits_.push();
  h.key.assign(key);
  h.delay = delay;
  h.dx = dx;
  h.dz = dz;
  h.amount = amount;
  h.flags = flags;
}

void Feed::strike(std::string_view key, uint8_t clip, float delay, float seconds) {
  if (strikes_.size() >= kMaxQueued) return;
  PendingStrike& s = strikes_.push();
  s.key.assign(key);
  // A NaN would never compare as due and would hold its queue slot for good.
  s.delay = std::isnan(delay) ? 0.0f : delay;
  s.clip = clip;
  s.seconds = seconds;
}

void Feed::draw(std::string_view key, uint8_t on) {
  if (Person* p = get_mut(key)) p->drawing = on;
}

void Feed::apply_hit(Person& p, float dx, float dz, uint32_t flags, float amount) {
  if (p.state == kRiding) flags |= recoil::kRiding;
  if (p.state != kNormal && p.state != kCarrying) flags |= recoil::kDown;
  recoil::Vec2 local{};
  if (p.human()) {
    const float c = std::cos(p.yaw);
    const float s = std::sin(p.yaw);
    // Turns the world direction into the body's own axes: at yaw 0 it is unchanged, at a quarter
    // turn (1, 0) becomes (0, 1). Bodies that are not human keep a zero local direction.
    local = {c * dx - s * dz, c * dz + s * dx};
  }
  p.recoil.hit(local, {dx, dz}, flags, p.hash, amount);
  p.since_strike = 0;
}

void Feed::apply_strike(Person& p, uint8_t clip, float seconds) {
  if (p.state == kDown) return;
  switch (clip) {
    case 0:
    case 4:
    case 9:
    case 10:
      ++p.strikes;
      p.since_strike = 0;
      break;
    case 1:
    case 2:
      // Every other blow is the back swing.
      if (((p.hash + p.strikes) & 1) != 0) clip = 9;
      ++p.strikes;
      p.since_strike = 0;
      break;
    case 6:
      p.drawing = 0;  // the bow is loosed
      break;
    default:
      break;
  }
  p.strike_on = 1;
  p.strike_progress = 0;
  p.strike_clip = clip;
  p.strike_length = seconds >= 0.1f ? seconds : 0.1f;  // NaN too
}

void Feed::drop_unseen() { people::drop_unseen_rows(entries_, persons_, index_, frame_); }

void Feed::end(const PeopleClips& clips, GroundFn ground, float dt) {
  if (!(dt >= 0) || !std::isfinite(dt)) dt = 0;
  clock_ += dt;
  // Goes before the queues, so that events for a body that has left find no row and vanish. Row
  // numbers can change here.
  drop_unseen();
  strikes_.drain(
      [dt](PendingStrike& s) {
        s.delay -= dt;
        return s.delay <= 0;
      },
      [this](const PendingStrike& s) {
        if (Person* p = get_mut(s.key)) apply_strike(*p, s.clip, s.seconds);
      });
  hits_.drain(
      [dt](PendingHit& h) {
        h.delay -= dt;
        return h.delay <= 0;
      },
      [this](const PendingHit& h) {
        if (Person* p = get_mut(h.key)) apply_hit(*p, h.dx, h.dz, h.flags, h.amount);
      });
  // Smoothing with a time constant of 0.12 s whatever the frame rate: dt 0.016 gives about 0.125,
  // dt 0 gives 0.
  const float k = 1.0f - std::exp(-dt / 0.12f);
  const std::size_t n = std::min(persons_.size(), entries_.size());
  for (std::size_t i = 0; i < n; ++i) observe(i, clips, ground, dt, k);
}

void Feed::observe(std::size_t i, const PeopleClips& clips, GroundFn ground, float dt, float k) {
  Person& p = persons_[i];
  Entry& e = entries_[i];
  const float dx = p.x - e.prev_x;
  const float dy = p.y - e.prev_y;
  const float dz = p.z - e.prev_z;
  const float dist = std::hypot(dx, dz);
  // The distance is horizontal and per frame, so a long fall alone does not count as a jump.
  if (dist > 8) {
    // A teleport or a respawn, not motion.
    p.speed = p.side_speed = p.forward_speed = p.rise_speed = p.airborne = 0;
  } else if (dt > 0) {
    const float c = std::cos(p.yaw);
    const float s = std::sin(p.yaw);
    p.speed += k * (dist / dt - p.speed);
    p.side_speed += k * ((dx * c - dz * s) / dt - p.side_speed);
    // Forward is toward negative z at yaw 0, hence the minus sign: dz of -0.1 in 0.02 s pulls the
    // speed toward 5.
    p.forward_speed += k * (-(dx * s + dz * c) / dt - p.forward_speed);
    p.rise_speed += k * (dy / dt - p.rise_speed);
  }

  if (p.human() && p.state == kNormal) {
    GroundSample sample;
    // From kAirborne up, sampling goes on even for a still body, so its gait is still judged
    // against the ground.
    const bool wanted = p.speed > 0.3f || std::fabs(p.rise_speed) > 0.5f || p.gait >= kAirborne;
    if (ground && wanted) {
      // The cached sample serves until the body is more than 0.3 away, counted as |x| + |z|:
      // moving 0.2 and 0.15 samples again.
      if (!e.ground_present || std::fabs(e.ground_x - p.x) + std::fabs(e.ground_z - p.z) > 0.3f) {
        const auto [g, w] = ground(p.x, p.z);
        e.ground_present = 1;
        e.ground_x = p.x;
        e.ground_z = p.z;
        e.ground = g;
        e.water = w;
      }
      sample = {true, e.ground, e.water};
      const float rise = std::fabs(p.rise_speed);
      // Hysteresis: vertical speed must pass 2.6 to count as up, but only 0.6 once airborne is
      // above 0.5. This keeps slopes and steps from making the state flicker.
      const bool up = p.y > sample.ground + 0.45f && (rise > 2.6f || (rise > 0.6f && p.airborne > 0.5f));
      p.airborne += (1.0f - std::exp(-(up ? 16.0f : 9.0f) * dt)) * ((up ? 1.0f : 0.0f) - p.airborne);
    } else {
      p.airborne = 0;
    }
    const uint8_t gait = p.gait_for(sample);
    if (gait != p.gait) {
      p.prev_row_a = p.row_a;
      p.prev_row_b = p.row_b;
      p.prev_weight = p.weight;
      p.fade = 1;
      if (gait == kAirborne || gait == kSwimming) p.state_time = 0;
      p.gait = gait;
    }
  }
  // Stored after a teleport too, so the jump is discarded in one frame and motion resumes from the
  // new place.
  e.prev_x = p.x;
  e.prev_y = p.y;
  e.prev_z = p.z;
  p.step(clips, dt, clock_);
}

}  // namespace people
