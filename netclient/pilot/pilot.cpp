// The pilot's frame: facts into the walker, fixed steps, the paddle rhythm,
// the time counters, and the throttled move message.
#include "netclient/pilot/pilot.hpp"

#include <cmath>

#include "sim/walker/mounts.hpp"
#include "tables/tables.hpp"

namespace pilot {
namespace {

// One paddle cycle per 1.1 s, in steps of 1/60 s.
constexpr double kStrokeAdvance = Pilot::kStep / 1.1;
// A stroke starts when the cycle passes this point; a paddle resting below
// kRestPhase stays put when the player stops paddling.
constexpr double kStrokeStart = 0.15;
constexpr double kRestPhase = 0.02;

// NaN and the infinities have no form in JSON, so they go out as null.
json::Value number_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

bool positive_number(const json::Value* v) { return v != nullptr && v->is_number() && v->as_double() > 0; }

}  // namespace

Pilot::Pilot(double x, double y, double z, double yaw)
    : walker(x, y, z, yaw), prev_{x, y, z}, sent_pos_{x, y, z}, sent_yaw_(yaw) {}

Vec3f Pilot::advance(const InputFrame& input, const ::walker::Place& place, float dt) {
  // Rising edges gather here until a step uses them, because a short frame may run no step at all.
  // A button that stays down adds nothing after its first frame.
  pressed_ |= static_cast<uint8_t>(input.buttons & ~held_);
  held_ = input.buttons;

  // fminf takes the number when the other operand is NaN, so a NaN frame
  // time counts as a whole kMaxFrame; a negative one would step backwards.
  float frame = std::fmin(dt, kMaxFrame);
  if (frame < 0) frame = 0;
  acc_ += static_cast<double>(frame);

  // `walker.riding` still holds the last frame's state here, so this is true just in the frame of
  // mounting; it has to come before the assignment below.
  if (riding && !walker.riding) {
    walker.mount_yaw = mount_yaw && std::isfinite(*mount_yaw) ? *mount_yaw : walker.yaw;
  }
  walker.riding = riding;
  const mounts::HorseTraits traits = mounts::horse_traits(bond);
  walker.wade_limit = traits.wade_limit;
  walker.jump_mul = traits.jump_factor;
  const double class_factor = scout ? tables::tables().classes.CLASS_PERKS.scoutSpeed : 1.0;
  const double horse_factor = riding ? traits.speed_factor : 1.0;
  walker.speed_mul = class_factor * horse_factor * pace;
  walker.has_canoe = canoe;
  walker.has_glider = glider && !fighter;

  // Time short of a whole step stays in `acc_` for later frames. At 144 frames a second, two
  // frames (0.0139 s) run no step; the third (0.0208 s) runs one and leaves about 0.0042 s.
  while (acc_ >= kStep) {
    acc_ -= kStep;
    step(input, place);
  }
  return drawn();
}

void Pilot::step(const InputFrame& input, const ::walker::Place& place) {
  prev_ = walker.pos;
  ::walker::Input in;
  // The heading is passed on even when dead; the movement fields then keep their defaults.
  in.yaw = static_cast<double>(input.yaw);
  if (!dead) {
    in.right = static_cast<double>(input.right);
    in.forward = static_cast<double>(input.forward);
    in.run = stamina >= 2 && (held_ & kRun) != 0;
    in.jump = (pressed_ & kJump) != 0;
    in.crouch_toggle = (pressed_ & kCrouch) != 0;
    // `paddle` runs after the walker's update, so a stroke it starts reaches the walker one step
    // later.
    in.stroke = stroke_;
  }
  // A press acts on the first step after it, even when it was released
  // within the same frame.
  pressed_ = 0;
  walker.update(in, place, kStep);
  // Zero has no opposite, so `turn_side` could not alternate from it.
  if (stroke_side_ == 0) stroke_side_ = 1;
  paddle();

  if (walker.swimming) {
    swim_s_ += kStep;
  } else if (walker.boating) {
    boat_s_ += kStep;
  } else if (!walker.on_ground) {
    air_s_ += kStep;
  }
  if (walker.crouching) crouch_s_ += kStep;
}

void Pilot::paddle() {
  if (!walker.boating) {
    stroke_phase_ = 0;
    stroke_ = false;
    return;
  }
  if (walker.paddle_intent) {
    const double next = stroke_phase_ + kStrokeAdvance;
    // True for the single step that crosses the mark. The cycle grows by 1/66 a step, so from 0
    // the tenth step crosses it (0.136 to 0.152).
    stroke_ = stroke_phase_ < kStrokeStart && next >= kStrokeStart;
    if (next >= 1) {
      stroke_phase_ = next - 1;
      turn_side();
    } else {
      stroke_phase_ = next;
    }
    return;
  }
  // Not paddling: a stroke under way runs to its end, a resting paddle stays.
  stroke_ = false;
  // One step from rest gives 0.015, which stays put; two give 0.030, and that stroke runs on to
  // its end.
  if (stroke_phase_ < kRestPhase) return;
  const double next = stroke_phase_ + kStrokeAdvance;
  if (next >= 1) {
    // The remainder is dropped, unlike while paddling, so that the paddle comes to rest at 0.
    stroke_phase_ = 0;
    turn_side();
  } else {
    stroke_phase_ = next;
  }
}

void Pilot::turn_side() {
  // A turn sets the side; going straight, the sides alternate.
  stroke_side_ = walker.turn_dir != 0 ? static_cast<double>(walker.turn_dir) : -stroke_side_;
}

Vec3f Pilot::drawn() const {
  // Less than one step is left in `acc_` after `advance`, so t lies in [0, 1) and the drawn
  // position trails the walker by up to a step.
  const double t = acc_ / kStep;
  const ::walker::Vec3& p = walker.pos;
  return {static_cast<float>(prev_.x + (p.x - prev_.x) * t), static_cast<float>(prev_.y + (p.y - prev_.y) * t),
          static_cast<float>(prev_.z + (p.z - prev_.z) * t)};
}

std::optional<json::Value> Pilot::move_message(Clock::time_point now, double ground, double water) {
  if (dead) return std::nullopt;
  if (last_sent_ && now - *last_sent_ < kMoveInterval) return std::nullopt;
  const double yaw = walker.boating ? walker.hull_yaw : (walker.riding ? walker.mount_yaw : walker.yaw);
  const ::walker::Vec3 pos = walker.pos;
  const bool crouch = walker.crouching, glide = walker.gliding, climb = walker.climbing;
  // The comparison is with the last message sent, not the last frame, so slow drift adds up until
  // it is reported. Returning here leaves `last_sent_` alone, so a later change need not wait out
  // a new interval.
  if (last_sent_) {
    const double moved = std::abs(pos.x - sent_pos_.x) + std::abs(pos.y - sent_pos_.y) + std::abs(pos.z - sent_pos_.z);
    if (moved < kMinMove && std::abs(yaw - sent_yaw_) < kMinTurn && crouch == sent_crouch_ &&
        glide == sent_glide_ && climb == sent_climb_) {
      return std::nullopt;
    }
  }
  last_sent_ = now;
  // The walker's own height is kept, not the limited one sent, so that a clamped height does not
  // count as movement next time.
  sent_pos_ = pos;
  sent_yaw_ = yaw;
  sent_crouch_ = crouch;
  sent_glide_ = glide;
  sent_climb_ = climb;
  ++moves_;

  const double ceiling = glide ? tables::tables().survival.GLIDE.ceiling : kWalkCeiling;
  const double y = ::walker::sendable_y(pos.y, ground, water, ceiling);
  if (!(y == pos.y)) ++moves_clamped_;

  json::Object out;
  out.insert_or_assign("x", number_or_null(pos.x));
  out.insert_or_assign("y", number_or_null(y));
  out.insert_or_assign("z", number_or_null(pos.z));
  out.insert_or_assign("yaw", number_or_null(yaw));
  out.insert_or_assign("crouch", json::Value(crouch));
  if (glide) out.insert_or_assign("glide", json::Value(true));
  if (climb) out.insert_or_assign("climb", json::Value(true));
  return json::Value(std::move(out));
}

void Pilot::on_self(const json::Value& payload) {
  // A missing stamina or inventory leaves the old values, but an inventory without a canoe or
  // glider entry clears that flag.
  if (const json::Value* s = payload.find("stamina"); s != nullptr && s->is_number()) stamina = s->as_double();
  if (const json::Value* inv = payload.find("inventory")) {
    canoe = positive_number(inv->find("canoe"));
    glider = positive_number(inv->find("glider"));
  }
}

void Pilot::teleport(const ::walker::Place& place, double x, double y, double z, std::optional<double> yaw) {
  // Measured before the walker is moved, and horizontally: a purely vertical correction counts
  // too.
  if (std::hypot(walker.pos.x - x, walker.pos.z - z) < kSnapback) ++snapbacks_;
  walker.teleport(place, x, y, z, yaw);
  // Without this the next drawn frames would slide from the old place to the new one.
  prev_ = walker.pos;
  ++teleports_;
}

void Pilot::rejoin_at(double x, double y, double z) {
  walker.pos = {x, y, z};
  walker.vel = {0, 0, 0};
  prev_ = walker.pos;
  // With no last message, the next `move_message` skips both the interval and the change test,
  // unless the player is dead.
  last_sent_.reset();
  // A button still down after this counts as newly pressed in the next frame.
  held_ = 0;
  pressed_ = 0;
}

Stats Pilot::stats() const {
  Stats s;
  s.moves = moves_;
  s.teleports = teleports_;
  s.moves_clamped = moves_clamped_;
  s.snapbacks = snapbacks_;
  s.swim_s = swim_s_;
  s.boat_s = boat_s_;
  s.air_s = air_s_;
  s.crouch_s = crouch_s_;
  s.walked_m = walker.walked_m;
  s.pushes = walker.pushes;
  s.held_steps = walker.held_steps;
  return s;
}

}  // namespace pilot
