/*
 * Turns each frame's entity rows into animated soldier figures. A frame runs in a fixed order: a
 * new frame number, a put for each accepted entity, the queued strikes, then the closing step,
 * which drops the rows whose number was not refreshed. Figures and entries are parallel arrays,
 * and a map from key to index serves both. The closing step compares positions with those it
 * stored last time, and the smoothed speed that results picks the clip.
 */
#include "crowd/soldiers/feed.hpp"

#include <algorithm>
#include <cmath>

#include "crowd/people/keyed_rows.hpp"
#include "crowd/people/looks.hpp"
#include "sim/js/math.hpp"

namespace soldiers::feed {

// A hash of 1234567 leaves 4567 and gives 4.567, so that soldiers with different keys mostly do
// not idle in unison.
float phase_of(std::string_view key) noexcept {
  return static_cast<float>(people::fnv(key) % 10000u) / 1000.0f;
}

NameLook name_look(std::string_view name) noexcept {
  // The same numbers as the default body choices of a person named so.
  const people::Choices c = people::default_look(name);
  // Filled by position: style and beard land in d and e, which stay out of the packed look and
  // only steer the variant choice in `soldier`.
  return NameLook{c.skin, c.hair, c.trousers, c.style, c.beard, c.body};
}

std::pair<uint8_t, uint16_t> soldier(std::string_view name, int64_t realm, std::span<const uint8_t> variants) noexcept {
  const NameLook l = name_look(name);
  const std::size_t count = std::min<std::size_t>(variants.size(), 256);
  // The first two candidates are all the choice can reach.
  int first = -1, second = -1;
  for (std::size_t i = 0; i < count && second < 0; ++i) {
    if (variants[i] != l.k) continue;
    (first < 0 ? first : second) = static_cast<int>(i);
  }
  uint8_t variant = 0;
  if (first >= 0) {
    // With the table 0, 1, 0, 1 and body kind 1, first is 1 and second is 3: a d of 4 picks
    // variant 3, a d of 5 picks variant 1. Without a second match the first is used, and without a
    // first variant 0 stays.
    const bool alternate = (l.k == 1 && l.d < 5) || (l.k == 0 && l.e != 1);
    variant = static_cast<uint8_t>(alternate && second >= 0 ? second : first);
  }
  return {variant, pack_look(static_cast<uint32_t>(realm & 15), l.a, l.b, l.c)};
}

int64_t Feed::index_of(std::string_view key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? -1 : int64_t{it->second};
}

void Feed::put(std::string_view key, const Pose& pose) {
  if (const auto it = index_.find(key); it != index_.end()) {
    Figure& f = figures_[it->second];
    Entry& e = entries_[it->second];
    f.x = pose.x;
    f.y = pose.y;
    f.z = pose.z;
    f.yaw = pose.yaw;
    f.look = pose.look;
    f.variant = pose.variant;
    f.weapon = pose.weapon;
    e.seen = frame_;
    // Only a change of the flag touches the clip, so putting a dead soldier again every frame does
    // not restart its fall.
    if (pose.dead != e.dead) {
      e.dead = pose.dead;
      if (pose.dead) {
        if (f.anim.clip != kFall) f.anim.switch_to(kFall, 0);
      } else {
        if (f.anim.clip != kIdle) f.anim.switch_to(kIdle, e.phase);
      }
      f.anim.rate = 1;
    }
    return;
  }
  const float phase = phase_of(key);
  Figure f;
  f.x = pose.x;
  f.y = pose.y;
  f.z = pose.z;
  f.yaw = pose.yaw;
  f.scale = 1;
  // A soldier first seen dead enters 30 seconds into the fall instead of falling again from the
  // start; one that dies while known starts the fall at 0 above.
  const float t = pose.dead ? 30.0f : phase;
  const uint8_t clip = pose.dead ? kFall : kIdle;
  f.anim = anim::Anim{t, 1, t, 1, 0, clip, clip};
  f.look = pose.look;
  f.variant = pose.variant;
  f.weapon = pose.weapon;
  Entry e;
  e.key = std::string(key);
  e.seen = frame_;
  // Starting from the pose itself makes the first closing step measure no movement, so a new
  // soldier does not appear to run in from the origin.
  e.prev_x = pose.x;
  e.prev_y = pose.y;
  e.prev_z = pose.z;
  e.phase = phase;
  e.dead = pose.dead;
  // The size before the two pushes is the index of the new row. The key must be copied into the
  // map before the entry is moved away.
  index_.emplace(e.key, static_cast<uint32_t>(figures_.size()));
  figures_.push_back(f);
  entries_.push_back(std::move(e));
}

// The key is looked up only when the strike comes due, so it need not have a figure yet, and a
// strike whose soldier is gone by then does nothing.
void Feed::attack(std::string_view key, float delay) {
  if (queue_.size() >= kMaxQueued) return;
  Pending& p = queue_.push();
  p.key.assign(key);
  // Comparisons with NaN are false, so a NaN delay would never come due and would keep its place
  // in the queue.
  p.delay = std::isnan(delay) ? 0.0f : delay;
}

uint32_t Feed::dead() const noexcept {
  return static_cast<uint32_t>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.dead; }));
}

void Feed::drop_unseen() { people::drop_unseen_rows(entries_, figures_, index_, frame_); }

void Feed::start_strike(std::string_view key, const anim::Clips& clips, std::span<const uint8_t> variants) {
  const auto it = index_.find(key);
  if (it == index_.end()) return;
  Figure& f = figures_[it->second];
  if (entries_[it->second].dead) return;
  const float attack = clips.attack_duration(body_kind(variants.data(), variants.size(), f.variant), f.weapon);
  // For an attack lasting 1 second, a new strike at 0.5 is ignored and one at 0.7 starts the clip
  // over.
  if (f.anim.clip == kAttack && f.anim.time < 0.6f * attack) return;  // still early in a strike
  f.anim.switch_to(kAttack, 0);
  f.anim.rate = 1;
}

namespace {

// Run, walk or idle after the smoothed speed, from a finished strike or a
// movement clip; a clip not left keeps its time, and only a changed clip
// starts at the phase.
void follow_speed(anim::Anim& a, float speed, float phase) {
  if (speed > 3) {
    if (a.clip != kRun) a.switch_to(kRun, phase);
    // The playback rate follows the ground speed: 5 plays the run at its normal rate, 4 at 0.8.
    a.rate = speed / 5;
  } else if (speed > 0.3f) {
    if (a.clip != kWalk) a.switch_to(kWalk, phase);
    // The floor keeps a slow walk moving: a speed of 0.4 plays at 0.6 / 1.5 = 0.4, not at 0.27.
    a.rate = std::max(speed, 0.6f) / 1.5f;
  } else if (a.clip == kWalk || a.clip == kRun || a.clip == kAttack) {
    a.switch_to(kIdle, phase);
    a.rate = 1;
  }
}

}  // namespace

void Feed::end(const anim::Clips& clips, std::span<const uint8_t> variants, float dt) {
  if (!(dt > 0)) dt = 0;
  // Dropping comes first so that a strike due now finds no row for a soldier that has left.
  drop_unseen();

  queue_.drain(
      [dt](Pending& p) {
        // A strike queued this frame is already counted down here: a delay of 0.05 with a dt of
        // 0.1 starts at once.
        p.delay -= dt;
        return p.delay <= 0;
      },
      [&](const Pending& p) { start_strike(p.key, clips, variants); });

  // The share of the way to the new speed taken this frame (a time
  // constant of 0.12 s).
  const float ease = 1.0f - static_cast<float>(js::math::exp_v8(-dt / 0.12f));
  for (std::size_t i = 0; i < figures_.size(); ++i) {
    Figure& f = figures_[i];
    Entry& e = entries_[i];
    const float dx = f.x - e.prev_x, dz = f.z - e.prev_z;
    const float d = std::sqrt(dx * dx + dz * dz);
    // Written as a negation so that a NaN distance also lands here.
    if (!(d <= 8)) {
      e.speed = 0;  // a jump (or a position that is not a number)
    } else if (dt > 0) {
      // From rest, 0.1 units in 0.02 seconds is a raw speed of 5, but the share is about 0.15, so
      // the speed becomes about 0.77 and the soldier walks before it runs.
      e.speed += (d / dt - e.speed) * ease;
    }
    // Stored after a jump too, so the next frame measures from the new place.
    e.prev_x = f.x;
    e.prev_y = f.y;
    e.prev_z = f.z;
    anim::Anim& a = f.anim;
    // A strike holds its clip until its duration has passed, and a fall holds until `put` sees the
    // soldier alive again.
    const bool follows_speed =
        a.clip == kAttack
            ? a.time >= clips.attack_duration(body_kind(variants.data(), variants.size(), f.variant), f.weapon)
            : a.clip != kFall;
    if (follows_speed) follow_speed(a, e.speed, e.phase);
    a.advance(dt);
  }
}

namespace {

uint8_t weapon_of(std::string_view details) {
  if (details == "club") return kClub;
  if (details == "spear") return kSpear;
  return kBow;  // "bow" and any other text
}

bool is_weapon_word(std::string_view details) {
  return details == "club" || details == "spear" || details == "bow";
}

}  // namespace

void intake(Feed& feed, const Frame& frame, const anim::Clips& clips, std::span<const uint8_t> variants, float dt,
            float delay, std::vector<uint8_t>& taken) {
  std::size_t n = static_cast<std::size_t>(std::max<int64_t>(frame.count, 0));
  // The shortest list sets the number of entities read, and ten transform floats cover only two.
  // The realms are left out because a missing one has a fallback below.
  n = std::min({n, frame.keys.size(), frame.kinds.size(), frame.flags.size(), frame.names.size(),
                frame.details.size(), frame.xforms.size() / 4});
  taken.assign(n, 0);
  // Must come before the puts, which stamp their rows with this number; `end` keeps only rows that
  // carry it.
  feed.next_frame();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view key = frame.keys[i];
    const std::string_view details = frame.details[i];
    const int32_t kind = frame.kinds[i];
    const int32_t flags = frame.flags[i];
    const bool soldierly = (kind == 0 && is_weapon_word(details)) ||
                           (kind == 1 && (key.starts_with("unit:") || key.starts_with("bot:")));
    if (!soldierly || (flags & kInsideFlag) != 0) continue;
    taken[i] = 1;
    // A realm that is missing or negative becomes 12.
    const int64_t realm = i < frame.realms.size() && frame.realms[i] >= 0 ? frame.realms[i] : 12;
    const auto [variant, look] = soldier(frame.names[i], realm, variants);
    const float* x = frame.xforms.data() + 4 * i;
    feed.put(key, Pose{x[0], x[1], x[2], x[3], look, weapon_of(details), variant, (flags & kDeadFlag) != 0});
  }
  for (const std::string& key : frame.swings) feed.attack(key, delay);
  for (const std::string& key : frame.draws) feed.attack(key, delay);
  const float step = dt > 0 ? std::min(dt, 0.1f) : 0.0f;  // NaN counts as 0
  feed.end(clips, variants, step);
}

}  // namespace soldiers::feed
