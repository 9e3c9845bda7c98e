/*
 * Simulates facing armies whose soldiers march to a place in a block, hold there, strike, fall and
 * march in again from behind. make plans the blocks with layout and creates a Soldier and a Figure
 * under the same index; step then moves each pair through its states and sets the matching clip.
 * No opponents are paired: strikes and falls come from a soldier's own timer and random stream.
 * That stream is carried in s.rng, so the number and order of draws are part of the result.
 */
#include "crowd/soldiers/battle.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "sim/js/math.hpp"

namespace soldiers::battle {

namespace {

// Trigonometry through the JavaScript engine's routines, so that a battle
// is the same on every platform (its golden digests are tested).
float sin32(float a) { return static_cast<float>(js::math::sin_v8(a)); }
float cos32(float a) { return static_cast<float>(js::math::cos_v8(a)); }
float atan2_32(float y, float x) { return static_cast<float>(js::math::atan2_v8(y, x)); }

// The angle from a to b, in (-pi, pi].
float wrapped(float a, float b) {
  // Sine and cosine drop whole turns: from 3 to -3 the difference is -6, and the result is about
  // 0.283, the short way round.
  const float d = b - a;
  return atan2_32(sin32(d), cos32(d));
}

// Turns `yaw` toward `target` by at most `most`.
float turn(float yaw, float target, float most) {
  // most must not be negative, or the clamp's bounds would cross; step ensures this by never using
  // a dt below 0.
  return yaw + std::clamp(wrapped(yaw, target), -most, most);
}

// A block's 20 files, 1.25 apart, span 23.75 and its 10 ranks, 1.5 apart, span 13.5. Spacings of
// 28 and 21 therefore leave gaps of 4.25 and 7.5 before the random shifts.
constexpr float kBlockWidth = 28;  // distance between block centres along the line
constexpr float kRowDepth = 21;    // distance between block rows
constexpr uint32_t kBlockSize = 200;
constexpr uint32_t kFiles = 20;

// The usual idle rate: 0.9 + u (1.1 - 0.9), the width in single precision.
float idle_rate(Stream& r) { return 0.9f + r.uniform() * 0.20000005f; }

}  // namespace

// The divisions round up. 3000 soldiers make 2 armies of 1500, each with 8 blocks, the last half
// full, in ceil(sqrt(12.8)) = 4 columns and 2 rows.
Layout layout(uint32_t n) noexcept {
  Layout l;
  l.armies = n >= 12000 ? 4 : 2;
  l.per = (n + l.armies - 1) / l.armies;
  l.blocks = (l.per + kBlockSize - 1) / kBlockSize;
  const float cols = std::ceil(std::sqrt(1.6f * static_cast<float>(l.blocks)));
  // A single block would ask for 2 columns and is held to 1. The upper bound stays at least 1, so
  // the clamp's range is valid even with no blocks.
  l.cols = std::clamp(static_cast<uint32_t>(cols), uint32_t{1}, std::max(l.blocks, uint32_t{1}));
  l.rows = l.blocks == 0 ? 0 : (l.blocks + l.cols - 1) / l.cols;
  return l;
}

std::pair<float, float> Battle::start_point(const Soldier& s, float back) const noexcept {
  const Army& a = armies_[s.army];
  // (rx, rz) is the army's direction turned by a quarter, so side runs along the line while depth
  // runs backwards from the front.
  const float rx = -a.dir_z, rz = a.dir_x;
  const bool search = ground_.has_water();
  float m = back;
  for (;;) {
    const float depth = s.depth + m;
    const float x = a.x - depth * a.dir_x + s.side * rx;
    const float z = a.z - depth * a.dir_z + s.side * rz;
    // The distance only shrinks, by 4 a try, from at most 70 plus the
    // march-in depth: a few dozen tries at most.
    if (!search || m <= 0 || ground_.dry(x, z)) return {x, z};
    // Each wet spot moves the try 4 closer to the soldier's place. From back = 30 the tries go 26,
    // 22 and so on to 2, then -2, which is taken whether dry or not.
    m -= 4;
  }
}

std::optional<Battle> Battle::make(int64_t count, int64_t seed, std::size_t variant_count, Ground ground, float x,
                                   float z, float facing) {
  if (count <= 0) return std::nullopt;
  const auto n = static_cast<uint32_t>(std::min(count, kMaxSoldiers));
  const auto seed32 = static_cast<uint32_t>(static_cast<uint64_t>(seed));  // modulo 2^32
  // Variant numbers are 8-bit: a table of 256 or more entries offers 256.
  const auto variants = static_cast<uint32_t>(std::clamp<std::size_t>(variant_count, 1, 256));
  const Layout l = layout(n);

  Battle b;
  b.ground_ = std::move(ground);
  const float fx = -sin32(facing), fz = -cos32(facing);
  const float w = kBlockWidth * static_cast<float>(l.cols) + 10;
  if (l.armies == 4) {
    // The side axis flips with the direction, so offsets of opposite sign put army 0 face to face
    // with army 1, and army 2 with army 3.
    b.armies_ = {Army{x, z, fx, fz, -w / 2}, Army{x, z, -fx, -fz, w / 2}, Army{x, z, fx, fz, w / 2},
                 Army{x, z, -fx, -fz, -w / 2}};
    // With 4 columns w is 122, so the army centres lie 61 out and each reaches 56 further: 117,
    // which is 28 * 4 + 5.
    b.line_half_ = kBlockWidth * static_cast<float>(l.cols) + 5;
  } else {
    b.armies_ = {Army{x, z, fx, fz, 0}, Army{x, z, -fx, -fz, 0}};
    b.line_half_ = 14 * static_cast<float>(l.cols);
  }
  // Negating both parts undoes the signs in fx and fz, so army 0 gets facing back, brought into
  // one turn.
  for (const Army& a : b.armies_) b.army_yaw_.push_back(atan2_32(-a.dir_x, -a.dir_z));
  b.figures_.reserve(n);
  b.soldiers_.reserve(n);

  uint32_t serial = 0;
  for (uint32_t ai = 0; ai < l.armies; ++ai) {
    const Army& army = b.armies_[ai];
    uint32_t made = 0;
    for (uint32_t j = 0; j < l.blocks; ++j) {
      const uint32_t col = j % l.cols, row = j / l.cols;
      const bool first_row = row == 0;
      const bool archers = row == l.rows - 1 && l.rows >= 2;
      const uint8_t weapon = archers ? kBow : (col % 2 == 0 ? kClub : kSpear);
      const float block_depth = static_cast<float>(row) * kRowDepth + 0.8f;
      const float block_side =
          army.offset + (static_cast<float>(col) - static_cast<float>(l.cols - 1) / 2) * kBlockWidth;
      // per is rounded up, so the total has to be checked too: 3001 soldiers give armies of 1501
      // and 1500.
      for (uint32_t k = 0; k < kBlockSize && made < l.per && serial < n; ++k, ++made, ++serial) {
        const auto rank = static_cast<float>(k / kFiles);
        const auto file = static_cast<float>(k % kFiles);
        // The stream depends only on the seed and the serial number. An added or moved draw below
        // changes the values that follow it for each soldier.
        Stream r{seed_soldier(seed32, serial)};
        Soldier s;
        s.army = static_cast<uint8_t>(ai);
        s.side = block_side + (file - 9.5f) * 1.25f + (r.uniform() * 0.4f - 0.2f);
        s.depth = block_depth + rank * 1.5f + (r.uniform() * 0.4f - 0.15f);
        s.timer = r.uniform() * 1.5f;
        s.walk = 1.3f + r.uniform() * 0.4000001f;
        s.run = 4.4f + r.uniform();
        s.yaw_offset = r.uniform() * 0.24f - 0.12f;
        Figure f;
        f.variant = static_cast<uint8_t>(r.next() % variants);
        // Separate variables fix the order of the draws; as arguments of one call they could be
        // evaluated in any order.
        const uint32_t la = r.next() % 6, lb = r.next() % 6, lc = r.next() % 5;
        f.look = pack_look(ai, la, lb, lc);
        f.scale = 0.95f + r.uniform() * 0.099999964f;
        float t = 0, rate = 0, back = 0;
        if (first_row) {
          t = r.uniform() * 10;
          rate = idle_rate(r);
        } else {
          t = r.uniform() * 2;
          back = r.uniform() * 10 + static_cast<float>(row) * 12 + 25;
          rate = s.walk / 1.5f;
        }
        s.rng = r.s;
        s.state = first_row ? kHolding : kMarching;
        // The first 40 of a block are its two foremost ranks of 20.
        s.front = first_row && k < 40;
        s.archer = archers;

        const float rx = -army.dir_z, rz = army.dir_x;
        float px = army.x - s.depth * army.dir_x + s.side * rx;
        float pz = army.z - s.depth * army.dir_z + s.side * rz;
        b.soldiers_.push_back(s);
        // start_point reads armies_ and ground_, so both must be set before this loop.
        if (!first_row) std::tie(px, pz) = b.start_point(s, back);
        f.x = px;
        f.z = pz;
        f.y = b.ground_.height(px, pz);
        f.yaw = b.army_yaw_[ai] + s.yaw_offset;
        f.weapon = weapon;
        const uint8_t clip = first_row ? kIdle : kWalk;
        f.anim = anim::Anim{t, rate, t, rate, 0, clip, clip};
        b.figures_.push_back(f);
      }
    }
  }
  return b;
}

void Battle::step(const anim::Clips& clips, std::span<const uint8_t> variants, float dt) noexcept {
  // The negated test also turns a NaN dt into 0.
  if (!(dt > 0)) dt = 0;
  const std::size_t n = std::min(soldiers_.size(), figures_.size());
  for (std::size_t i = 0; i < n; ++i) {
    Soldier& s = soldiers_[i];
    Figure& f = figures_[i];
    const Army& a = armies_[s.army];
    const float army_yaw = army_yaw_[s.army];
    Stream r{s.rng};
    if (s.state == kMarching) {
      const float px = a.x - s.depth * a.dir_x + s.side * -a.dir_z;
      const float pz = a.z - s.depth * a.dir_z + s.side * a.dir_x;
      const float dx = px - f.x, dz = pz - f.z;
      const float d = std::sqrt(dx * dx + dz * dz);
      // Arriving at this distance also keeps the divisions by d below away from 0.
      if (d < 0.15f) {
        s.state = kHolding;
        s.timer = 0.2f + r.uniform() * 1.3f;
        const float t = r.uniform() * 10;
        const float rate = idle_rate(r);
        if (f.anim.clip != kIdle) f.anim.switch_to(kIdle, t);
        f.anim.rate = rate;
      } else {
        const float speed = d < 22 && s.front ? s.run : s.walk;
        // Limiting the move to d prevents overshooting: at speed 4.4 and dt 0.1 a soldier 0.3 away
        // moves 0.3, not 0.44, and arrives on the next step.
        const float move = std::min(speed * dt, d);
        f.x += dx / d * move;
        f.z += dz / d * move;
        f.y = ground_.height(f.x, f.z);
        f.yaw = turn(f.yaw, atan2_32(-dx, -dz), 5 * dt);
        // Drawn on each marching step, even when the clip stays, so the number of draws does not
        // depend on the animation.
        const float t = r.uniform() * 2;
        // Walking speeds end near 1.7 and running starts at 4.4, so 3 tells them apart.
        if (speed > 3) {
          if (f.anim.clip != kRun) f.anim.switch_to(kRun, t);
          f.anim.rate = speed / 5;
        } else {
          if (f.anim.clip != kWalk) f.anim.switch_to(kWalk, t);
          f.anim.rate = speed / 1.5f;
        }
      }
    } else if (s.state == kHolding) {
      f.yaw = turn(f.yaw, army_yaw + s.yaw_offset, 3 * dt);
      if (s.front || s.archer) {
        s.timer -= dt;
        const uint8_t kind = body_kind(variants.data(), variants.size(), f.variant);
        if (f.anim.clip == kAttack && f.anim.time >= clips.attack_duration(kind, f.weapon)) {
          const float t = r.uniform() * 10;
          const float rate = idle_rate(r);
          f.anim.switch_to(kIdle, t);
          f.anim.rate = rate;
        }
        if (s.timer <= 0) {
          const float rate = 0.92f + r.uniform() * 0.16000003f;
          f.anim.switch_to(kAttack, 0);
          f.anim.rate = rate;
          s.timer = s.archer ? 2.2f + r.uniform() * 1.3999999f : 1.0f + r.uniform() * 0.79999995f;
        }
        const float p = s.archer ? 0.002f : 0.02f;
        // p is a chance per second: at dt = 1/60 a front soldier falls with a chance of about
        // 0.00033 a step, which means holding for some 50 seconds on average. With dt 0 nobody
        // falls.
        if (p * dt > r.uniform()) {
          s.state = kFallen;
          s.timer = 0;
          const float rate = idle_rate(r);
          if (f.anim.clip != kFall) f.anim.switch_to(kFall, 0);
          f.anim.rate = rate;
        }
      }
    } else {
      s.timer += dt;
      // From 9 to 11 seconds the body goes down by about 0.7 before it is moved away.
      if (s.timer > 9) f.y -= 0.35f * dt;  // the body sinks
      if (s.timer > 11) {
        const float back = 45 + r.uniform() * 25;
        const auto [x, z] = start_point(s, back);
        f.x = x;
        f.z = z;
        f.y = ground_.height(x, z);
        f.yaw = army_yaw + s.yaw_offset;
        s.state = kMarching;
        const float t = r.uniform() * 2;
        const float rate = s.walk / 1.5f;
        // The whole state is replaced instead of using switch_to, so the soldier does not fade out
        // of the fall at the new spot.
        f.anim = anim::Anim{t, rate, t, rate, 0, kWalk, kWalk};
      }
    }
    // r is a copy; a path that skipped this line would repeat the same draws on the next step.
    s.rng = r.s;
  }
  for (Figure& f : figures_) f.anim.advance(dt);
}

std::array<uint32_t, 3> Battle::states() const noexcept {
  std::array<uint32_t, 3> out{};
  for (const Soldier& s : soldiers_) {
    if (s.state < out.size()) ++out[s.state];
  }
  return out;
}

}  // namespace soldiers::battle
