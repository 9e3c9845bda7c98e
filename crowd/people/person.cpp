/*
 * Animates one person of the crowd by turning its state, gait and speed into two texture rows, a
 * blend weight and an overlay. A step first moves the clocks and the eased weights, then lets the
 * human or animal pose code write the rows from them, and last lays the crossfade and the overlay
 * on top. The gait is an input here: gait_for only proposes one and stores nothing. body_bend
 * reads the strike progress and the full_body flag that step leaves behind, so it belongs after
 * the step.
 */
#include "crowd/people/person.hpp"

#include <algorithm>
#include <cmath>

namespace people {

namespace {

float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

float smoothstep(float x) {
  const float t = clampf(x, 0.0f, 1.0f);
  return (3.0f - 2.0f * t) * t * t;
}

// A weight moved toward `goal` at `rate` per second over dt.
float approach(float w, float goal, float rate, float dt) { return w + (1.0f - std::exp(-rate * dt)) * (goal - w); }

// x mod m made non-negative.
float wrap(float x, float m) {
  float r = std::fmod(x, m);
  if (r < 0) r += m;
  return r;
}

constexpr GaitSpeeds kGaitSpeeds[5] = {{1.7f, 9.0f}, {1.3f, 7.0f}, {1.4f, 9.0f}, {1.4f, 9.0f}, {1.4f, 8.0f}};

// The blend of an animal's walk and run at `speed`: 0 walking, 1 running.
float run_share(float speed, GaitSpeeds g) { return smoothstep((speed - 1.6f * g.walk) / (0.6f * g.run - 1.6f * g.walk)); }

// A human's clip of the own variant when present, else of variant 0 when
// present, else null.
const ClipInfo* plain_or_null(const PeopleClips& clips, uint8_t k, uint8_t v, uint8_t c) {
  if (const ClipInfo& own = clips.base(k, v, c); own.present()) return &own;
  if (const ClipInfo& plain = clips.base(k, 0, c); plain.present()) return &plain;
  return nullptr;
}

// The fallback is returned without a check that it is present.
const ClipInfo& plain_or(const PeopleClips& clips, uint8_t k, uint8_t v, uint8_t c, const ClipInfo& fallback) {
  const ClipInfo* p = plain_or_null(clips, k, v, c);
  return p != nullptr ? *p : fallback;
}

const ClipInfo& plain(const PeopleClips& clips, uint8_t k, uint8_t v, uint8_t c) {
  return plain_or(clips, k, v, c, clips.base(k, v, c));
}

}  // namespace

// The unsigned subtraction and the modulo keep the index within the five rows for whatever kind is
// passed; kind 2 gives row 0 and kind 6 row 4.
GaitSpeeds gait_speeds(uint8_t kind) noexcept { return kGaitSpeeds[(kind - 2u) % 5u]; }

// The phase keeps people with different hashes out of lockstep: hash 12345 starts its clocks at
// 2.345 s. since_strike starts far above the 6 s limit in step, so a new person does not take the
// ready stance.
Person Person::make(uint32_t hash, uint8_t state, uint8_t sub_state, uint8_t kind) noexcept {
  Person p;
  p.hash = hash;
  const float phase = static_cast<float>(hash % 10000) / 1000.0f;
  p.clock = p.walk_time = p.run_time = p.state_time = phase;
  p.down_time = state == kDown ? 30.0f : 0.0f;
  p.since_strike = 1000;
  p.scale = 1;
  p.state = state;
  p.sub_state = sub_state;
  p.kind = kind;
  return p;
}

void Person::step(const PeopleClips& clips, float dt, float now) noexcept {
  // Limits the kind for the clips.base lookups; looped, strike and overlay are given the unlimited
  // kind.
  const uint8_t k = std::min<uint8_t>(kind, kKinds - 1);
  // 1, 2: clocks, the gait clocks at the gait's rate.
  clock += dt;
  if (human()) {
    // Leg clocks follow the speed within limits, so the steps keep pace with the ground. At speed
    // 1.5 the walk clock runs in real time, and standing still it runs at 0.6.
    walk_time += dt * clampf(speed / 1.5f, 0.6f, 1.8f);
    run_time += dt * clampf(speed / 5.0f, 0.75f, 1.7f);
  } else {
    const GaitSpeeds g = gait_speeds(kind);
    const float q = run_share(speed, g);
    const float walk_rate = clampf(speed / g.walk, 0.5f, 1.6f + 0.4f * q);
    const float run_rate = clampf(speed / g.run, 0.6f, 1.4f);
    const float walk_len = clips.base(k, 0, 1).seconds;
    const float run_len = clips.base(k, 0, 2).seconds;
    // The phase is read from walk_time alone and run_time is overwritten from it. With clips of
    // 1.0 s and 0.5 s, q 0.5 and both rates 1, the phase gains 0.5 + 1.0 = 1.5 cycles per second.
    // The length checks keep the divisions away from zero.
    if (q > 0 && q < 1 && walk_len > 0.01f && run_len > 0.01f) {
      // Between walk and run both clips share one phase, so the feet agree.
      float phase = wrap(walk_time / walk_len, 1.0f);
      phase += ((1.0f - q) * walk_rate / walk_len + q * run_rate / run_len) * dt;
      walk_time = walk_len * phase;
      run_time = run_len * phase;
    } else {
      walk_time += dt * walk_rate;
      run_time += dt * run_rate;
    }
  }
  // 3 to 6.
  state_time += dt;
  // An animal at rest looks about for the first 3.5 s of a period of 8 to 14 s; the hash sets the
  // period and its offset, so a herd does not move as one. Above speed 0.05 the weight rises too.
  // A full change takes 1.1 s.
  if (!human() && state != kDown) {
    const float period = static_cast<float>(hash % 7) + 8.0f;
    const float p = wrap(now + static_cast<float>(hash % 101), period);
    if (clampf((speed - 0.05f) / 0.3f, 0.0f, 1.0f) > 0 || p < 3.5f) {
      look_about = std::min(look_about + dt / 1.1f, 1.0f);
    } else {
      look_about = std::max(look_about - dt / 1.1f, 0.0f);
    }
  }
  if (state == kDown) down_time += dt;
  fade = std::max(fade - 4.0f * dt, 0.0f);
  // 7: the strike runs its length.
  if (strike_on) {
    // Progress is a fraction of the strike's length: 0.05 s of a 0.5 s strike adds 0.1. The step
    // that reaches 1 clears strike_on, and the rest of that step already treats the strike as
    // over.
    strike_progress += dt / strike_length;
    strike_on = strike_progress < 1.0f ? 1 : 0;
  }
  const bool striking = strike_on != 0;
  // 8, 9: held poses.
  if (state == kDown || variant != 3) {
    aim = approach(aim, 0, 5, dt);
  } else if (drawing) {
    aim = approach(aim, 1, 12, dt);
  } else if (striking) {
    aim = strike_clip == 6 ? approach(aim, 1, 12, dt) : approach(aim, 0, 5, dt);
  } else {
    aim = approach(aim, 0, 5, dt);
  }
  guard_weight = approach(guard_weight, state != kDown && guard ? 1.0f : 0.0f, 14, dt);
  // 10, 11.
  recoil.step(dt);
  since_strike += dt;
  // A human in the normal state keeps the ready stance for 6 s after a strike or hit. It comes
  // quickly and fades at a quarter of that rate.
  if (since_strike < 6 && state == kNormal) {
    stance = human() ? approach(stance, 1, 6, dt) : approach(stance, 0, 1.5f, dt);
  } else {
    stance = approach(stance, 0, 1.5f, dt);
  }
  // 12, 13: the base pose and the crossfade from the last one.
  if (human()) {
    base_pose(clips);
  } else {
    animal_pose(clips);
  }
  // Must follow the pose code, whose row_b and weight it replaces. Only two rows can be blended,
  // so during the fade the new row_a mixes with the old one, whose share drops from 1 to 0. A
  // prev_row_a of 0 means there is nothing to fade from.
  if (fade > 0 && prev_row_a > 0) {
    row_b = prev_row_a;
    weight = smoothstep(fade);
  }
  // 14, 15: the overlay and what it says about the body.
  overlay_pose(clips);
  full_body = 0;
  if (human() && striking) {
    const std::optional<ClipInfo> o = clips.strike(kind, variant, strike_clip);
    full_body = o && o->full_body == FullBody::kYes ? 1 : 0;
  }
  planted = state == kNormal && full_body && speed < 1.0f ? 1 : 0;
}

// Each path writes row_a, row_b and the weight, which is the share of row_b. Special states return
// early; the normal state and unknown ones go on to the gait. Direct lookups use the variant
// limited to 0 to 3, while looped takes it whole.
void Person::base_pose(const PeopleClips& clips) {
  const uint8_t k = std::min<uint8_t>(kind, kKinds - 1);
  const uint8_t v = variant & 3;
  auto looked = [&](uint8_t c) -> const ClipInfo& { return clips.looped(kind, variant, c); };
  auto single = [&](const ClipInfo& c, float t) {
    row_a = row_b = c.row(t);
    weight = 0;
  };
  switch (state) {
    case kCrouching:
      row_a = plain(clips, k, v, 4).row(clock);
      row_b = plain(clips, k, v, 5).row(walk_time);
      weight = clampf(speed / 0.8f, 0, 1);
      return;
    case kRiding:
      // Both branches meet at speed 2 on the same row of clip 7, first as row_b at full weight and
      // then as row_a, so the pose does not jump there.
      if (speed < 2) {
        row_a = plain(clips, k, v, 6).row(state_time);
        row_b = plain(clips, k, v, 7).row(state_time);
        weight = clampf(speed / 2.0f, 0, 1);
      } else {
        row_a = plain(clips, k, v, 7).row(state_time);
        row_b = plain(clips, k, v, 8).row(state_time);
        weight = clampf((speed - 2.0f) / 6.0f, 0, 1);
      }
      return;
    case kGliding:
      single(plain(clips, k, v, 9), state_time);
      return;
    case kClimbing:
      single(plain(clips, k, v, 10), state_time);
      return;
    case kDown: {
      static constexpr uint8_t kLying[3] = {3, 26, 27};
      // The hash keeps the choice steady for one person: hash 50 gives 50 / 7 = 7, 7 % 3 = 1, clip
      // 26.
      single(looked(kLying[(hash / 7) % 3]), down_time);
      return;
    }
    case kSeated:
      single(plain_or(clips, k, v, 11, clips.base(k, v, 0)), clock);
      return;
    case kCarrying:
      row_a = plain_or(clips, k, v, 13, clips.base(k, v, 0)).row(clock);
      row_b = plain_or(clips, k, v, 12, clips.base(k, v, 1)).row(walk_time);
      weight = clampf(speed / 0.8f, 0, 1);
      return;
    case kWorking:
      // Sub-state 0 plays clip 14 and 22 plays clip 36; 23 wraps round to clip 0. The result stays
      // within 0 to 36.
      single(looked(static_cast<uint8_t>((static_cast<unsigned>(sub_state) + 14) % 256 % 37)), state_time);
      return;
    case kPosed:
      single(plain_or(clips, k, v, 25, clips.base(k, v, 4)), clock);
      return;
    case kBoating: {
      // Seated clip 11 of variant 0, or else the idle clip, stands in for whichever boating clip
      // is absent.
      const ClipInfo& seated = clips.base(k, 0, 11);
      const ClipInfo& rest = seated.present() ? seated : clips.base(k, v, 0);
      row_a = plain_or(clips, k, v, 30, rest).row(clock);
      row_b = plain_or(clips, k, v, 29, rest).row(state_time);
      weight = clampf((speed - 0.5f) / 0.8f, 0, 1);
      return;
    }
    default:
      break;  // the normal state (and any unknown one) by gait
  }
  const ClipInfo& idle = looked(stance > 0.5f ? 28 : 0);
  switch (gait) {
    case kStepLeft:
    case kStepRight:
    case kBackwards:
      row_a = idle.row(clock);
      // Gaits 1 to 3 map to clips 31 to 33.
      row_b = looked(static_cast<uint8_t>(30 + gait)).row(walk_time);
      weight = clampf(speed / 0.8f, 0, 1);
      return;
    case kAirborne:
      single(looked(34), state_time);
      return;
    case kSwimming:
      row_a = looked(36).row(clock);
      row_b = looked(35).row(state_time);
      weight = clampf(speed / 0.7f, 0, 1);
      return;
    default:
      break;
  }
  // Standing blends into walking up to speed 0.8, and walking into running from 2.2 to 3.8. Speed
  // 0.4 gives half walk, 3.0 half run. At 0.8 the walk row passes from row_b at full weight to
  // row_a, without a jump.
  const float still = clampf(1.0f - speed / 0.8f, 0, 1);
  const float run = clampf((speed - 2.2f) / 1.6f, 0, 1);
  if (still > 0) {
    const float moving = (1.0f - run) * (1.0f - still);
    // Idle, ready stance and walk would need three rows. The stance is therefore blended only when
    // there is practically no movement; otherwise idle has switched over at stance 0.5.
    if (stance > 0.01f && stance < 0.99f && moving < 0.01f) {
      // Standing while the ready stance comes or goes.
      row_a = looked(0).row(clock);
      row_b = looked(28).row(clock);
      weight = stance;
    } else {
      row_a = idle.row(clock);
      row_b = looked(1).row(walk_time);
      weight = moving;
    }
  } else {
    row_a = looked(1).row(walk_time);
    row_b = looked(2).row(run_time);
    weight = run;
  }
}

// Animals use variant 0 only. Below speed 0.05 they blend rest with looking about, up to 0.35 they
// blend into the walk, and above that walk and run mix by run_share.
void Person::animal_pose(const PeopleClips& clips) {
  const uint8_t k = std::min<uint8_t>(kind, kKinds - 1);
  auto clip = [&](uint8_t c) -> const ClipInfo& { return clips.base(k, 0, c); };
  if (state == kDown) {
    row_a = row_b = clip(3).row(down_time);
    weight = 0;
    return;
  }
  const uint8_t rest = kind == 6 ? 0 : 4;  // the wolf idles, the others graze
  const float m = clampf((speed - 0.05f) / 0.3f, 0, 1);
  if (m >= 1) {
    row_a = clip(1).row(walk_time);
    row_b = clip(2).row(run_time);
    weight = run_share(speed, gait_speeds(kind));
  } else if (m > 0) {
    // One of the two rows is taken by the walk, so the resting side has to be either clip 5 or the
    // rest clip.
    row_a = clip(look_about > 0.5f ? 5 : rest).row(clock);
    row_b = clip(1).row(walk_time);
    weight = m;
  } else {
    row_a = clip(rest).row(clock);
    row_b = clip(5).row(clock);
    weight = smoothstep(look_about);
  }
}

void Person::overlay_pose(const PeopleClips& clips) {
  overlay_row = 0;
  overlay_weight = 0;
  if (!human() || state == kDown) return;
  if (strike_on == 1) {
    if (const std::optional<ClipInfo> o = clips.strike(kind, variant, strike_clip)) {
      const float p = strike_progress;
      // Progress spans the first to the last frame: start 100 with 11 frames gives row 105 at half
      // way. The max keeps an empty clip on its start row.
      overlay_row = o->start + std::max(o->frames - 1.0f, 0.0f) * clampf(p, 0, 1);
      // The weight rises over the first 10 % and falls over the last 15 %, so progress 0.05 gives
      // 0.5. Clip 6 stays at full weight.
      overlay_weight = strike_clip == 6 ? 1.0f
                                        : std::min(std::max(p / 0.1f, 0.0f), 1.0f) *
                                              std::min(std::max((1.0f - p) / 0.15f, 0.0f), 1.0f);
    }
    // Returns even when the strike has no clip, so held poses never show during a strike.
    return;
  }
  auto held = [&](uint8_t c, float w) {
    if (const std::optional<ClipInfo> o = clips.overlay(kind, variant, c)) {
      // A held pose is the first row of its clip and does not advance.
      overlay_row = o->start;
      overlay_weight = w;
    }
  };
  if (aim > 0.01f) {
    held(5, aim);
  } else if (guard_weight > 0.01f) {
    held(7, guard_weight);
  }
}

uint8_t Person::gait_for(const GroundSample& sample) const noexcept {
  if (!human()) return kMoving;
  if (sample.present) {
    // Swimming needs water more than 1.4 deep and the person more than 0.8 below its surface.
    // Without a ground sample neither swimming nor airborne is proposed.
    if (sample.water - sample.ground > 1.4f && sample.water - 0.8f > y) return kSwimming;
    // Going airborne takes a weight above 0.6, staying so only one above 0.25, which stops flicker
    // between the two.
    if (airborne > (gait == kAirborne ? 0.25f : 0.6f)) return kAirborne;
  }
  // When slow, the direction is not consulted and the gait stays, except that airborne and
  // swimming end.
  if (speed < 0.5f) return gait == kAirborne || gait == kSwimming ? uint8_t{kMoving} : gait;
  const float a = std::atan2(side_speed, forward_speed) * 57.29578f;
  const float b = std::fabs(a);
  // Each gait holds over a wider angle than the one that starts it. At 60 degrees to the right a
  // moving person keeps moving, since it holds below 70, while one coming out of swimming starts a
  // step to the right, which begins above 55.
  switch (gait) {
    case kMoving:
      if (b < 70) return gait;
      break;
    case kStepLeft:
      if (b > 40 && b < 140 && a < 0) return gait;
      break;
    case kStepRight:
      if (b > 40 && b < 140 && a > 0) return gait;
      break;
    case kBackwards:
      if (b > 110) return gait;
      break;
    default:
      break;
  }
  if (b > 55 && b < 125) return a < 0 ? kStepLeft : kStepRight;
  if (b >= 125) return kBackwards;
  return kMoving;
}

std::optional<recoil::Bend> Person::body_bend() const noexcept {
  if (!human()) return std::nullopt;
  // No swing is added for a clip marked full-body, nor when down or riding; a running recoil still
  // shows.
  if (strike_on != 1 || state == kDown || state == kRiding || full_body) {
    if (recoil.active) return recoil.bend();
    return std::nullopt;
  }
  recoil::Bend b = recoil::swing(strike_clip, state == kNormal && speed < 1.0f, strike_progress);
  if (recoil.active) b += recoil.bend();
  return b;
}

}  // namespace people
